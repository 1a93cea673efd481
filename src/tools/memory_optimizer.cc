#include "tools/memory_optimizer.h"

#include <cctype>
#include <exception>

#include "processes/process_identity.h"
#include "tools/process_views.h"

namespace zuvo::tools {

bool InMemorySkipSet(std::string_view image_name) {
  static const std::set<std::string> kSkip = {
      "explorer.exe",    "winlogon.exe", "sihost.exe", "wininit.exe", "services.exe",
      "spoolsv.exe",     "dwm.exe",      "smss.exe",   "svchost.exe", "audiodg.exe",
      "fontdrvhost.exe", "csrss.exe",    "lsass.exe",  "taskmgr.exe"};
  std::string lower(image_name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kSkip.count(lower) > 0;
}

const Json& MemoryNotificationTexts() {
  static const Json texts = {
      {"title",
       {{"traditional_switch", "一鍵加速"},
        {"simplified_switch", "一键加速"},
        {"english_switch", "Memory Boost"},
        {"japanese_switch", "メモリ最適化"},
        {"korean_switch", "메모리 최적화"},
        {"french_switch", "Optimiser"},
        {"spanish_switch", "Optimizar"},
        {"hindi_switch", "मेमोरी बूस्ट"},
        {"arabic_switch", "تسريع"},
        {"russian_switch", "Ускорение"},
        {"slovenian_switch", "Optimizacija"}}},
      {"message",
       {{"traditional_switch", "已釋放 {optimized_count} 個背景進程的記憶體"},
        {"simplified_switch", "已释放 {optimized_count} 个后台进程的内存"},
        {"english_switch", "Freed memory for {optimized_count} background processes"},
        {"japanese_switch", "{optimized_count} 個のバックグラウンドプロセスのメモリを解放しました"},
        {"korean_switch", "{optimized_count}개 백그라운드 프로세스 메모리 확보"},
        {"french_switch", "Mémoire libérée pour {optimized_count} processus"},
        {"spanish_switch", "Memoria liberada para {optimized_count} procesos"},
        {"hindi_switch", "{optimized_count} पृष्ठभूमि प्रक्रियाओं के लिए मेमोरी मुक्त की गई"},
        {"arabic_switch", "تم تحرير الذاكرة لـ {optimized_count} من العمليات في الخلفية"},
        {"russian_switch", "Освобождена память {optimized_count} фоновых процессов"},
        {"slovenian_switch", "Sproščen pomnilnik za {optimized_count} procesov v ozadju"}}}};
  return texts;
}

MemoryOptimizer::MemoryOptimizer(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.list_pids) deps_.list_pids = get_process_list_pids;
  if (!deps_.image_name) {
    deps_.image_name = [](uint32_t pid) { return get_exe_info(pid).name; };
  }
}

MemoryOptimizer::~MemoryOptimizer() {
  Stop();
}

void MemoryOptimizer::optimize_memory() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  runs_.emplace_back([this] { RunOnce(); });
}

void MemoryOptimizer::Stop() {
  std::vector<std::thread> runs;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    runs.swap(runs_);
  }
  for (std::thread& run : runs) run.join();
}

int MemoryOptimizer::RunOnce() {
  try {
    uint32_t foreground = deps_.foreground ? deps_.foreground() : 0;
    int count = 0;
    for (uint32_t pid : deps_.list_pids()) {
      if (pid <= 4 || pid == deps_.own_pid || pid == foreground) continue;
      if (!InScope(deps_.scope, pid)) continue;
      std::optional<std::string> name = deps_.image_name(pid);
      if (name && InMemorySkipSet(*name)) continue;
      if (deps_.trim(pid)) ++count;
    }
    std::string number = std::to_string(count);
    std::string title = deps_.config.Loc(MemoryNotificationTexts()["title"]);
    std::string message = deps_.config.Loc(MemoryNotificationTexts()["message"]);
    static constexpr std::string_view kCount = "{optimized_count}";
    if (size_t at = message.find(kCount); at != std::string::npos) {
      message.replace(at, kCount.size(), number);
    }
    if (deps_.notify) deps_.notify(title, message);
    LogFields fields;
    fields.detail = "Optimized " + number + " processes";
    fields.operate = true;
    deps_.log.Write("INFO", "Memory Boost", fields);
    return count;
  } catch (const std::exception& e) {
    deps_.log.Warn("optimize_memory", e.what());
    return 0;
  }
}

}  // namespace zuvo::tools
