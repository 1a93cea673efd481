/*
 * Turns scan results and verdicts into two parallel forms: JSON messages made of a key and params,
 * and plain English strings. The verdict side reads the explanation behind a verdict, which may be
 * absent, and walks its capabilities, rules and reasons in that order for both forms. One-line
 * formatters supply the English, ExplanationLines gathers their output and DetectionDetail joins
 * it after the label. The functions keep no state and can be called in any order.
 */
#include "scan/scan_messages.h"

#include <cstdio>
#include <string>

namespace zuvo {

Json ScanSummaryMessage(const ScanSummary& s) {
  // The counts go in as numbers, but stopped goes in as the string "true" or "false", so a reader
  // must compare text: "false" is a non-empty string.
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
  // Zero counts add no clause: with unscanned 2 and skipped 0 the text ends at ", 2 files could
  // not be scanned".
  if (s.unscanned > 0) detail += ", " + std::to_string(s.unscanned) + " files could not be scanned";
  if (s.skipped > 0) {
    detail += ", " + std::to_string(s.skipped) + " files skipped by the executable-files setting";
  }
  return detail;
}

Json ScanCancelMessage() {
  // An explicit empty object keeps the key-and-params shape of the other messages.
  return Json{{"key", "scan.outcome.cancelled"}, {"params", Json::object()}};
}

Json DeleteSummaryMessage(int64_t remaining, int64_t deleted) {
  return Json{{"key", "scan.delete_summary"},
              {"params", {{"remaining", remaining}, {"deleted", deleted}}}};
}

// Nothing is sorted here: within a group, entries keep the order the explanation holds them in.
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
    // These entries carry no "key" or "text", unlike the two groups above, so a reader has to tell
    // the groups apart by their fields.
    reasons.push_back({{"feature", r.feature},
                       {"value", r.value},
                       {"contribution", r.contribution},
                       {"meaning", r.meaning}});
  }
  return reasons;
}

std::string ReasonText(const engine::Explanation::Reason& reason) {
  char numbers[64];
  // Value 1 and contribution 0.84 give " = 1 (+0.84)"; the plus flag shows the sign of raises too.
  // Output longer than the buffer is cut, not overrun.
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
  // The colon comes with the first match, so a rule with none ends at "matched".
  for (size_t i = 0; i < match.matched.size(); ++i) text += (i ? ", " : ": ") + match.matched[i];
  return text;
}

std::vector<std::string> ExplanationLines(const engine::Verdict& verdict) {
  std::vector<std::string> lines;
  const engine::Explanation* why = verdict.explanation();
  if (!why) return lines;
  // Same group order as DetectionReasons; change both together.
  for (const auto& c : why->capabilities) lines.push_back(CapabilityText(c));
  for (const auto& r : why->rules) lines.push_back(RuleMatchText(r));
  for (const auto& r : why->reasons) lines.push_back(ReasonText(r));
  return lines;
}

std::string DetectionDetail(const engine::Verdict& verdict) {
  std::string detail = verdict.label();
  std::vector<std::string> lines = ExplanationLines(verdict);
  // Without reasons the label stands alone, with no dangling "; reasons: ".
  if (lines.empty()) return detail;
  detail += "; reasons: ";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) detail += "; ";
    detail += lines[i];
  }
  return detail;
}

}  // namespace zuvo
