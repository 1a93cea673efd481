// What a scan tells the page and the log when it ends: catalogue messages
// (a key and its values, put into words by the page in its language) and the
// log's own English detail; and why a file was detected.
#ifndef ZUVO_SCAN_SCAN_MESSAGES_H_
#define ZUVO_SCAN_SCAN_MESSAGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/verdict.h"

namespace zuvo {

// What a scan came to: detections, files judged, files passed over by the
// executable-files setting, files that could not be read or judged, and
// whether it was stopped before its end.
struct ScanSummary {
  int64_t count = 0;
  int64_t judged = 0;
  int64_t elapsed = 0;  // whole seconds
  int64_t unscanned = 0;
  int64_t skipped = 0;
  bool stopped = false;
};

// The page's message of a scan's end, a catalogue key with its values:
// {"key": "scan.summary", "params": {...}}.
Json ScanSummaryMessage(const ScanSummary& summary);
// The log's words for it: "Found {count} viruses, scanned {judged} files,
// time {elapsed}s", then ", {unscanned} files could not be scanned" and
// ", {skipped} files skipped by the executable-files setting" when they
// happened.
std::string ScanSummaryDetail(const ScanSummary& summary);
// "Scan cancelled": a file or folder dialog closed without a choice.
Json ScanCancelMessage();
// What is left after deleting the results, and what was deleted.
Json DeleteSummaryMessage(int64_t remaining, int64_t deleted);

// Why a file was detected, for the page and for scripts: an array of, first,
// what it can do {"capability", "key", "params": {"evidence", "count"},
// "text", "contribution"} (a page message key and its values, and the
// English text), then the rules that matched {"rule", "key", "params":
// {"rule", "matched"}, "text"}, then the other features {"feature",
// "value", "contribution", "meaning"}, each group largest raise first;
// empty when the verdict carries no explanation.
Json DetectionReasons(const engine::Verdict& verdict);
// "Api_VirtualAllocEx = 1 (+0.84): whether it imports the function
// VirtualAllocEx".
std::string ReasonText(const engine::Explanation::Reason& reason);
// "records keystrokes: SetWindowsHookExA, GetAsyncKeyState (+1.20)".
std::string CapabilityText(const engine::Explanation::Capability& capability);
// "rule Eicar_TestFile_100 matched: $eicar".
std::string RuleMatchText(const engine::Explanation::RuleMatch& match);
// Every reason of a verdict in English, one per line, in the order above.
std::vector<std::string> ExplanationLines(const engine::Verdict& verdict);
// What the log keeps of a detection: its label, then its reasons when it has
// any: "General:WinPE/Malware.97!ml; reasons: A = 1 (+0.84): ...; B = 0 ...".
std::string DetectionDetail(const engine::Verdict& verdict);

}  // namespace zuvo

#endif  // ZUVO_SCAN_SCAN_MESSAGES_H_
