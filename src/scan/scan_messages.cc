#include "scan/scan_messages.h"

#include <cstdio>
#include <string>

namespace zuvo {

Json ScanSummaryMessage(const ScanSummary& s) {
  return Json{{"key", "scan.summary"},
              {"params",
               {{"count", s.count},
                {"judged", s.judged},
                {"elapsed", s.elapsed},
                {"unscanned", s.unscanned},
                {"skipped", s.skipped},
                {"stopped", s.stopped ? "true" : "false"}}}};
}

std::string ScanSummaryDetail(const ScanSummary& s) {
  std::string detail = "Found " + std::to_string(s.count) + " viruses, scanned " +
                       std::to_string(s.judged) + " files, time " + std::to_string(s.elapsed) + "s";
  if (s.unscanned > 0) detail += ", " + std::to_string(s.unscanned) + " files could not be scanned";
  if (s.skipped > 0) {
    detail += ", " + std::to_string(s.skipped) + " files skipped by the executable-files setting";
  }
  return detail;
}

Json ScanCancelMessage() {
  return Json{{"key", "scan.outcome.cancelled"}, {"params", Json::object()}};
}

Json DeleteSummaryMessage(int64_t remaining, int64_t deleted) {
  return Json{{"key", "scan.delete_summary"},
              {"params", {{"remaining", remaining}, {"deleted", deleted}}}};
}

Json DetectionReasons(const engine::Verdict& verdict) {
  Json reasons = Json::array();
  if (const engine::Explanation* why = verdict.explanation()) {
    for (const auto& r : why->reasons) {
      reasons.push_back({{"feature", r.feature},
                         {"value", r.value},
                         {"contribution", r.contribution},
                         {"meaning", r.meaning}});
    }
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

std::string DetectionDetail(const engine::Verdict& verdict) {
  std::string detail = verdict.label();
  const engine::Explanation* why = verdict.explanation();
  if (!why || why->reasons.empty()) return detail;
  detail += "; reasons: ";
  for (size_t i = 0; i < why->reasons.size(); ++i) {
    if (i) detail += "; ";
    detail += ReasonText(why->reasons[i]);
  }
  return detail;
}

}  // namespace zuvo
