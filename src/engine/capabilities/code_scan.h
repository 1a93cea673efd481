// Cheap facts from the machine code of an image, read by instruction
// patterns rather than a full disassembly: which import-table slots the code
// calls or loads, which addresses it takes (string references), and the
// strings it builds on the stack with immediate moves.
//
// Threading: plain functions over the caller's data.
#ifndef ZUVO_ENGINE_CAPABILITIES_CODE_SCAN_H_
#define ZUVO_ENGINE_CAPABILITIES_CODE_SCAN_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/capabilities/capabilities.h"
#include "engine/pe/pe_image.h"

namespace zuvo::engine {

// The code bytes read per image, over all executable sections: the cost of
// a scan stays bounded whatever the file.
inline constexpr uint64_t kMaxCodeBytes = 8u << 20;
// Call sites kept per slot.
inline constexpr size_t kMaxCallSites = 8;

// The RVAs the caller asks about, each list sorted: the scan records only
// these, which spares it the bookkeeping of every global the code reads.
struct CodeTargets {
  std::vector<uint32_t> slots;      // import slots
  std::vector<uint32_t> addresses;  // strings whose address may be taken
};

struct CodeFacts {
  // The wanted slots that calls, jumps or loads read, including those
  // reached through a jump thunk, each with where the first few calls and
  // loads of it are (a thunk's own jump is not one).
  std::unordered_map<uint32_t, std::vector<uint32_t>> used_slots;
  // The wanted addresses the code takes (lea, push or mov of an immediate).
  std::unordered_set<uint32_t> taken_addresses;
  // Texts assembled from immediate moves to consecutive stack slots.
  std::vector<std::string> stack_strings;
  // Entropy of the executable sections' bytes (0 to 8) and their size.
  double code_entropy = 0;
  uint64_t code_bytes = 0;
};

// `want_stack_strings`: also assemble stack strings (dearer; only worth it
// when the image can resolve functions at run time).
// `counts`, when set, gives the byte counts of a file range (see
// CapabilityRules::Analyze).
CodeFacts ScanCode(const pe::Image& image, bool want_stack_strings, const CodeTargets& targets,
                   const CapabilityRules::RangeCounts& counts);

// The RVA of a file offset, or nullopt when no section maps it.
std::optional<uint32_t> OffsetToRva(const pe::Image& image, uint64_t offset);

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_CAPABILITIES_CODE_SCAN_H_
