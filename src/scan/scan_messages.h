// The texts a scan shows when it ends, in the eleven page languages. The
// page picks the one of its language, so each is sent as the whole map.
#ifndef ZUVO_SCAN_SCAN_MESSAGES_H_
#define ZUVO_SCAN_SCAN_MESSAGES_H_

#include <cstdint>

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

// Why the model detected a file, for the page and for scripts: an array of
// {"feature", "value", "contribution", "meaning"}, the largest raise first;
// empty when the verdict carries no explanation.
Json DetectionReasons(const engine::Verdict& verdict);
// "Api_VirtualAllocEx = 1 (+0.84): whether it imports the function
// VirtualAllocEx".
std::string ReasonText(const engine::Explanation::Reason& reason);
// What the log keeps of a detection: its label, then its reasons when it has
// any: "General:WinPE/Malware.97!ml; reasons: A = 1 (+0.84): ...; B = 0 ...".
std::string DetectionDetail(const engine::Verdict& verdict);

}  // namespace zuvo

#endif  // ZUVO_SCAN_SCAN_MESSAGES_H_
