#include "scan/scan_messages.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace zuvo {
namespace {

using Table = std::vector<std::pair<const char*, const char*>>;

std::string Fill(std::string text, const std::vector<std::pair<std::string, int64_t>>& values) {
  for (const auto& [name, value] : values) {
    std::string mark = "{" + name + "}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      std::string number = std::to_string(value);
      text.replace(at, mark.size(), number);
      at += number.size();
    }
  }
  return text;
}

Json Build(const Table& table, const std::vector<std::pair<std::string, int64_t>>& values) {
  Json out = Json::object();
  for (const auto& [key, text] : table) out[key] = Fill(text, values);
  return out;
}

}  // namespace

Json ScanSummaryMessages(int64_t count, int64_t scanned, int64_t elapsed, int64_t unscanned) {
  static const Table kTexts = {
      {"traditional_switch", "發現 {count} 個病毒，掃描 {scanned} 個檔案，耗時 {elapsed} 秒"},
      {"simplified_switch", "发现 {count} 个病毒，扫描 {scanned} 个文件，耗时 {elapsed} 秒"},
      {"english_switch", "Found {count} viruses, scanned {scanned} files, time {elapsed}s"},
      {"japanese_switch",
       "{count} 個のウイルスを発見し、{scanned} 個のファイルをスキャンしました（所要時間 {elapsed} "
       "秒）"},
      {"korean_switch", "바이러스 {count}개 발견, 파일 {scanned}개 검사, 소요 시간 {elapsed}초"},
      {"french_switch", "{count} virus trouvés, {scanned} fichiers analysés, temps {elapsed}s"},
      {"spanish_switch",
       "Se encontraron {count} virus, {scanned} archivos escaneados, tiempo {elapsed}s"},
      {"hindi_switch", "{count} वायरस मिले, {scanned} फ़ाइलें स्कैन की गईं, समय {elapsed}s"},
      {"arabic_switch",
       "تم العثور على {count} فيروسات، تم فحص {scanned} ملفات، الوقت {elapsed} ثانية"},
      {"russian_switch", "Найдено {count} вирусов, проверено {scanned} файлов, время {elapsed}с"},
      {"slovenian_switch",
       "Najdenih {count} virusov, skeniranih {scanned} datotek, čas {elapsed}s"},
  };
  // Said only when it happened, so the usual summary reads as it always has.
  static const Table kUnscanned = {
      {"traditional_switch", "，{unscanned} 個檔案無法掃描"},
      {"simplified_switch", "，{unscanned} 个文件无法扫描"},
      {"english_switch", ", {unscanned} files could not be scanned"},
      {"japanese_switch", "。{unscanned} 個のファイルをスキャンできませんでした"},
      {"korean_switch", ", 파일 {unscanned}개 검사 실패"},
      {"french_switch", ", {unscanned} fichiers n'ont pas pu être analysés"},
      {"spanish_switch", ", {unscanned} archivos no se pudieron escanear"},
      {"hindi_switch", ", {unscanned} फ़ाइलें स्कैन नहीं की जा सकीं"},
      {"arabic_switch", "، تعذر فحص {unscanned} ملفات"},
      {"russian_switch", ", не удалось проверить {unscanned} файлов"},
      {"slovenian_switch", ", {unscanned} datotek ni bilo mogoče skenirati"},
  };
  Json out = Build(kTexts, {{"count", count}, {"scanned", scanned}, {"elapsed", elapsed}});
  if (unscanned > 0) {
    Json extra = Build(kUnscanned, {{"unscanned", unscanned}});
    for (auto& [key, text] : out.items())
      text = text.get<std::string>() + extra[key].get<std::string>();
  }
  return out;
}

Json ScanCancelMessages() {
  static const Table kTexts = {
      {"traditional_switch", "已取消掃描"},
      {"simplified_switch", "已取消扫描"},
      {"english_switch", "Scan cancelled"},
      {"japanese_switch", "スキャンがキャンセルされました"},
      {"korean_switch", "스캔이 취소되었습니다"},
      {"french_switch", "Analyse annulée"},
      {"spanish_switch", "Escaneo cancelado"},
      {"hindi_switch", "स्कैन रद्द कर दिया गया"},
      {"arabic_switch", "تم إلغاء الفحص"},
      {"russian_switch", "Сканирование отменено"},
      {"slovenian_switch", "Skeniranje preklicano"},
  };
  return Build(kTexts, {});
}

Json DeleteSummaryMessages(int64_t remaining, int64_t deleted) {
  static const Table kTexts = {
      {"traditional_switch", "剩餘 {remaining} 個病毒，已刪除 {deleted} 個檔案。"},
      {"simplified_switch", "剩余 {remaining} 个病毒，已删除 {deleted} 个文件。"},
      {"english_switch", "Remaining {remaining} viruses, deleted {deleted} files."},
      {"japanese_switch", "残りのウイルス {remaining} 個、削除されたファイル {deleted} 個。"},
      {"korean_switch", "남은 바이러스 {remaining}개, 삭제된 파일 {deleted}개."},
      {"french_switch", "Virus restants : {remaining}, fichiers supprimés : {deleted}."},
      {"spanish_switch", "Virus restantes: {remaining}, archivos eliminados: {deleted}."},
      {"hindi_switch", "शेष वायरस {remaining}, हटाए गए फ़ाइलें {deleted}."},
      {"arabic_switch", "الفيروسات المتبقية {remaining}، تم حذف {deleted} ملفات."},
      {"russian_switch", "Осталось вирусов: {remaining}, удалено файлов: {deleted}."},
      {"slovenian_switch", "Preostalih virusov: {remaining}, izbrisanih datotek: {deleted}."},
  };
  return Build(kTexts, {{"remaining", remaining}, {"deleted", deleted}});
}

Json DetectionReasons(const engine::Verdict& verdict) {
  Json reasons = Json::array();
  const engine::Explanation* why = verdict.explanation();
  if (!why) return reasons;
  // What the file can do first, as the page's message keys; then the rules
  // that matched; then the strongest other features.
  for (const auto& c : why->capabilities) {
    std::string evidence;
    for (size_t i = 0; i < c.evidence.size(); ++i) evidence += (i ? ", " : "") + c.evidence[i];
    reasons.push_back({{"capability", c.id},
                       {"key", c.message},
                       {"params", {{"evidence", evidence}, {"count", c.count}}},
                       {"text", c.text},
                       {"contribution", c.contribution}});
  }
  for (const auto& r : why->rules) {
    std::string matched;
    for (size_t i = 0; i < r.matched.size(); ++i) matched += (i ? ", " : "") + r.matched[i];
    reasons.push_back({{"rule", r.rule},
                       {"key", "reason.rule"},
                       {"params", {{"rule", r.rule}, {"matched", matched}}},
                       {"text", RuleMatchText(r)}});
  }
  for (const auto& r : why->reasons) {
    reasons.push_back({{"feature", r.feature},
                       {"value", r.value},
                       {"contribution", r.contribution},
                       {"meaning", r.meaning}});
  }
  return reasons;
}

std::string ReasonText(const engine::Explanation::Reason& reason) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " = %.6g (%+.2f)", reason.value, reason.contribution);
  std::string text = reason.feature + numbers;
  if (!reason.meaning.empty()) text += ": " + reason.meaning;
  return text;
}

std::string CapabilityText(const engine::Explanation::Capability& capability) {
  char number[32];
  std::snprintf(number, sizeof number, " (%+.2f)", capability.contribution);
  return capability.text + number;
}

std::string RuleMatchText(const engine::Explanation::RuleMatch& match) {
  std::string text = "rule " + match.rule + " matched";
  for (size_t i = 0; i < match.matched.size(); ++i) text += (i ? ", " : ": ") + match.matched[i];
  return text;
}

std::vector<std::string> ExplanationLines(const engine::Verdict& verdict) {
  std::vector<std::string> lines;
  const engine::Explanation* why = verdict.explanation();
  if (!why) return lines;
  for (const auto& c : why->capabilities) lines.push_back(CapabilityText(c));
  for (const auto& r : why->rules) lines.push_back(RuleMatchText(r));
  for (const auto& r : why->reasons) lines.push_back(ReasonText(r));
  return lines;
}

std::string DetectionDetail(const engine::Verdict& verdict) {
  std::string detail = verdict.label();
  std::vector<std::string> lines = ExplanationLines(verdict);
  if (lines.empty()) return detail;
  detail += "; reasons: ";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) detail += "; ";
    detail += lines[i];
  }
  return detail;
}

}  // namespace zuvo
