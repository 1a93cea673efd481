// The texts a scan shows when it ends, in the eleven page languages. The
// page picks the one of its language, so each is sent as the whole map.
#ifndef ZUVO_SCAN_SCAN_MESSAGES_H_
#define ZUVO_SCAN_SCAN_MESSAGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/verdict.h"

namespace zuvo {

// "Found {count} viruses, scanned {scanned} files, time {elapsed}s" and the
// same in each language; when `unscanned` files could not be read or
// judged, each text goes on with ", {unscanned} files could not be scanned"
// in its language.
Json ScanSummaryMessages(int64_t count, int64_t scanned, int64_t elapsed, int64_t unscanned = 0);
// "Scan cancelled": a file or folder dialog closed without a choice.
Json ScanCancelMessages();
// "Remaining {remaining} viruses, deleted {deleted} files."
Json DeleteSummaryMessages(int64_t remaining, int64_t deleted);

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
