// zuvoscan: the verdict pipeline on the command line, for servers, scripts
// and benchmarks.
//
//   zuvoscan [--rules] [--sensitive] [--json] [--stats] [--engine DIR] PATH...
//
// Prints "PATH: LABEL" for each detection (or one JSON object per file with
// --json), "PATH: error: REASON" on standard error for each file that could
// not be read or judged, and a summary line. Exit code: 1 when anything was
// detected (a detection is the news a script must not miss, so it wins over
// errors), otherwise 2 when any file could not be read or judged or any
// other error occurred, otherwise 0.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/paths.h"
#include "engine/model/onnx_runtime.h"
#include "engine/model/pe_scanner.h"
#include "engine/rules/rule_scanner.h"
#include "engine/rules/yara_rules.h"
#include "platform/environment.h"
#include "platform/file_contents.h"
#include "platform/filesystem.h"
#include "platform/folder_walker.h"
#include "platform/heap.h"
#include "scan/scan_messages.h"
#include "scan/verdict_pipeline.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

constexpr char kUsage[] =
    "usage: zuvoscan [--rules] [--sensitive] [--json] [--stats] [--engine DIR] PATH...\n"
    "  --rules       also match the YARA rules when the model finds nothing\n"
    "  --sensitive   report model scores from 50 as Suspicious\n"
    "  --json        one JSON object per file: {\"path\", \"verdict\"} or {\"path\", \"error\"}\n"
    "  --explain     under each model detection, the features that raised its score most\n"
    "  --stats       engine load and per-stage times on standard error\n"
    "  --engine DIR  engine data folder holding Properties and Heuristic\n"
    "                (default: Engine beside this program)\n"
    "Exit code: 1 when something was detected (even if other files failed),\n"
    "else 2 when a file could not be read or judged, or on any other error,\n"
    "else 0.\n";

struct Options {
  bool rules = false;
  bool sensitive = false;
  bool json = false;
  bool explain = false;
  bool stats = false;
  std::string engine;
  std::vector<std::string> paths;
};

std::optional<Options> ParseArgs(const std::vector<std::string>& args) {
  Options o;
  o.engine = zuvo::JoinPath(zuvo::ParentPath(zuvo::platform::ExecutablePath()), "Engine");
  bool only_paths = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (only_paths || a.empty() || a[0] != '-') {
      o.paths.push_back(a);
    } else if (a == "--") {
      only_paths = true;
    } else if (a == "--rules") {
      o.rules = true;
    } else if (a == "--sensitive") {
      o.sensitive = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--explain") {
      o.explain = true;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "--engine" && i + 1 < args.size()) {
      o.engine = args[++i];
    } else {
      return std::nullopt;
    }
  }
  if (o.paths.empty()) return std::nullopt;
  return o;
}

struct Totals {
  size_t files = 0;
  size_t detected = 0;
  size_t errors = 0;
  uint64_t bytes = 0;
  Clock::duration prepare{};  // whole-file passes run with the content hash
  Clock::duration extract{};
  Clock::duration model{};
  Clock::duration rules{};
};

}  // namespace

int main(int argc, char** argv) {
  using namespace zuvo;
  // One file at a time, and then the process ends: the heap may stay at its
  // peak, and files up to 32 MiB are read in one copy instead of mapped.
  platform::KeepHeapForBatchWork();
  platform::FileContents::SetReadLimit(32u << 20);
  std::optional<Options> options = ParseArgs(platform::CommandLineArgs(argc, argv));
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const Options& o = *options;
  Totals totals;

  // Engines, loaded as the program loads them at start-up.
  Clock::time_point load_start = Clock::now();
  std::string runtime_error;
  if (!engine::EnsureOnnxRuntime(&runtime_error)) {
    std::fprintf(stderr, "zuvoscan: %s\n", runtime_error.c_str());
    return 2;
  }
  Clock::time_point runtime_loaded = Clock::now();
  engine::RuleScanner rules;
  if (o.rules) {
    if (!engine::YaraRules::Available()) {
      std::fputs("zuvoscan: this build has no YARA engine; --rules finds nothing\n", stderr);
    }
    rules.load_path(JoinPath(o.engine, "Heuristic"), nullptr);
    if (engine::YaraRules::Available() && !rules.has_rules()) {
      std::fprintf(stderr, "zuvoscan: no rules could be loaded from %s\n",
                   JoinPath(o.engine, "Heuristic").c_str());
      return 2;
    }
  }
  Clock::time_point rules_loaded = Clock::now();
  engine::PeScanner model([&totals](const std::string& path, const platform::FileContents* contents,
                                    const engine::WholeFileStats* whole_file) {
    Clock::time_point start = Clock::now();
    auto record = contents ? engine::ExtractFeatures(path, *contents, {}, whole_file)
                           : engine::ExtractFeatures(path);
    totals.extract += Clock::now() - start;
    return record;
  });
  engine::EngineStatus model_status = model.load_path(JoinPath(o.engine, "Properties"), nullptr);
  if (!model_status.available()) {
    std::fprintf(stderr, "zuvoscan: no model could be loaded from %s: %s\n",
                 JoinPath(o.engine, "Properties").c_str(), model_status.reason.c_str());
    return 2;
  }
  Clock::time_point loaded = Clock::now();
  if (std::string why; o.explain && !model.can_explain(&why))
    std::fprintf(stderr, "zuvoscan: detections come without reasons: %s\n", why.c_str());

  VerdictPipeline pipeline(
      [&o] {
        return VerdictPipeline::Switches{o.rules, o.sensitive};
      },
      {[&](const std::string& path, const platform::FileContents* contents,
           const engine::WholeFileStats* whole_file, bool enhanced) -> Verdict {
         Clock::time_point start = Clock::now();
         Verdict verdict = model.pe_scan(path, contents, whole_file, enhanced);
         totals.model += Clock::now() - start;
         return verdict;
       },
       [&](const std::string& path, const platform::FileContents* contents) -> Verdict {
         Clock::time_point start = Clock::now();
         Verdict verdict = rules.yara_scan(path, contents);
         totals.rules += Clock::now() - start;
         return verdict;
       },
       [&](const platform::FileContents& contents) {
         Clock::time_point start = Clock::now();
         auto whole_file = model.prepare(contents);
         totals.prepare += Clock::now() - start;
         return whole_file;
       }});

  auto report = [&](const std::string& path) {
    ++totals.files;
    totals.bytes += platform::FileSize(path).value_or(0);
    // Whether the file can be read is the pipeline's to say.
    Verdict verdict = pipeline.safe_scan_engine(path);
    if (verdict.detected()) ++totals.detected;
    if (verdict.error()) ++totals.errors;
    if (o.json) {
      Json line = {{"path", path}};
      if (verdict.error()) {
        line["error"] = verdict.reason();
      } else {
        line["verdict"] = verdict.detected() ? Json(verdict.label()) : Json(nullptr);
        if (o.explain && verdict.detected()) line["reasons"] = DetectionReasons(verdict);
      }
      std::printf("%s\n", line.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    } else if (verdict.detected()) {
      std::printf("%s: %s\n", path.c_str(), verdict.label().c_str());
      if (o.explain && verdict.explanation()) {
        for (const auto& reason : verdict.explanation()->reasons)
          std::printf("  %s\n", ReasonText(reason).c_str());
      }
    }
    if (verdict.error()) {
      std::fprintf(stderr, "%s: error: %s\n", path.c_str(), verdict.reason().c_str());
    }
  };

  Clock::time_point scan_start = Clock::now();
  for (const std::string& path : o.paths) {
    if (platform::IsDirectory(path)) {
      platform::FolderWalker walker(path);
      for (platform::WalkItem item; walker.Next(&item);) {
        if (item.error.empty()) {
          report(item.path);
          continue;
        }
        // A folder that could not be entered: its files were not scanned.
        ++totals.errors;
        if (o.json) {
          std::printf("%s\n",
                      DumpCompact(Json{{"path", item.path}, {"error", item.error}}).c_str());
        } else {
          std::fprintf(stderr, "%s: error: %s\n", item.path.c_str(), item.error.c_str());
        }
      }
    } else if (platform::PathExists(path)) {
      report(path);
    } else {
      ++totals.errors;
      if (o.json) {
        std::printf("%s\n",
                    Json({{"path", path}, {"error", "no such file or folder"}}).dump().c_str());
      } else {
        std::fprintf(stderr, "%s: no such file or folder\n", path.c_str());
      }
    }
  }
  double elapsed = Seconds(Clock::now() - scan_start);

  std::fprintf(o.json ? stderr : stdout, "zuvoscan: %zu files, %zu detected, %zu errors, %.3f s\n",
               totals.files, totals.detected, totals.errors, elapsed);
  if (o.stats) {
    double files = totals.files ? static_cast<double>(totals.files) : 1.0;
    std::fprintf(
        stderr,
        "zuvoscan: load %.1f ms (runtime %.1f ms, rules %.1f ms, model %.1f ms); %.1f files/s, "
        "%.1f MB/s; per file: "
        "features %.1f us (with the hash where it is taken in their pass), model run %.1f us, "
        "rules %.1f us\n",
        Seconds(loaded - load_start) * 1e3, Seconds(runtime_loaded - load_start) * 1e3,
        Seconds(rules_loaded - runtime_loaded) * 1e3, Seconds(loaded - rules_loaded) * 1e3,
        totals.files / (elapsed > 0 ? elapsed : 1),
        totals.bytes / 1e6 / (elapsed > 0 ? elapsed : 1),
        Seconds(totals.prepare + totals.extract) * 1e6 / files,
        Seconds(totals.model - totals.extract) * 1e6 / files, Seconds(totals.rules) * 1e6 / files);
  }
  std::fflush(stdout);
  if (totals.detected) return 1;
  return totals.errors ? 2 : 0;
}
