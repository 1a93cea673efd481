#include "engine/capabilities/code_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include "engine/capabilities/byte_masks.h"

namespace zuvo::engine {
namespace {

constexpr uint32_t kExecute = 0x20000000;
constexpr uint32_t kCode = 0x00000020;
constexpr size_t kMaxStackStrings = 4096;
constexpr size_t kMinStackString = 5;
// Compilers interleave other instructions with the stores of one string;
// this many bytes of others end it.
constexpr size_t kMaxStackGap = 16;
constexpr size_t kInsertionSortLimit = 64;

int32_t Rel32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}
uint64_t Le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// A stack slot operand at `p` (the ModRM byte): [rbp/ebp + disp] or
// [rsp/esp + disp], with an 8- or 32-bit displacement. Its length from the
// ModRM byte on, or 0 when it is not one.
struct StackSlot {
  int base = 0;  // 0: frame pointer, 1: stack pointer
  int32_t disp = 0;
  size_t length = 0;
};
StackSlot ReadStackSlot(const uint8_t* p, const uint8_t* end) {
  StackSlot slot;
  if (p >= end) return slot;
  const uint8_t mod = p[0] >> 6, rm = p[0] & 7;
  if (mod != 1 && mod != 2) return slot;
  size_t at = 1;
  if (rm == 4) {
    if (p + 1 >= end || p[1] != 0x24) return slot;
    slot.base = 1;
    at = 2;
  } else if (rm != 5) {
    return slot;
  }
  const size_t disp_size = mod == 1 ? 1 : 4;
  if (p + at + disp_size > end) return slot;
  slot.disp = mod == 1 ? static_cast<int8_t>(p[at]) : Rel32(p + at);
  slot.length = at + disp_size;
  return slot;
}

// Immediate stores to stack slots, gathered while they follow each other,
// then read back in address order as texts.
class StackStrings {
 public:
  explicit StackStrings(std::vector<std::string>* out) : out_(out) {}

  void Store(int base, int32_t disp, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      stores_.push_back({{base, disp + i}, static_cast<uint8_t>(value >> (8 * i))});
    }
    dirty_ = true;
  }
  void SetRegister(int reg, uint64_t value) {
    registers_[reg & 15] = {true, value};
    any_register_ = true;
    dirty_ = true;
  }
  // Whether a register holds a known value, which a store of a register
  // needs.
  bool AnyRegister() const { return any_register_; }
  bool Register(int reg, uint64_t* value) const {
    const auto& r = registers_[reg & 15];
    if (r.first) *value = r.second;
    return r.first;
  }
  void Flush() {
    if (!dirty_) return;
    dirty_ = false;
    registers_ = {};
    any_register_ = false;
    if (stores_.size() < kMinStackString) {
      stores_.clear();
      return;
    }
    // Slots in address order, the last store to each winning. The stores
    // of one string are few: an insertion sort (stable, and without the
    // allocation of std::stable_sort), unless a long run of them would make
    // it quadratic.
    auto by_slot = [](const Stored& a, const Stored& b) { return a.first < b.first; };
    if (stores_.size() > kInsertionSortLimit) {
      std::stable_sort(stores_.begin(), stores_.end(), by_slot);
    } else {
      for (size_t i = 1; i < stores_.size(); ++i) {
        const Stored stored = stores_[i];
        size_t j = i;
        for (; j > 0 && by_slot(stored, stores_[j - 1]); --j) stores_[j] = stores_[j - 1];
        stores_[j] = stored;
      }
    }
    bytes_.clear();
    for (const Stored& stored : stores_) {
      if (!bytes_.empty() && bytes_.back().first == stored.first) {
        bytes_.back().second = stored.second;
      } else {
        bytes_.push_back(stored);
      }
    }
    stores_.clear();
    if (bytes_.size() < kMinStackString) return;
    std::string text;
    std::pair<int, int32_t> expected{-1, 0};
    auto emit = [&] {
      if (text.size() >= kMinStackString && out_->size() < kMaxStackStrings) out_->push_back(text);
      text.clear();
    };
    for (const auto& [where, byte] : bytes_) {
      if (where != expected) emit();
      expected = {where.first, where.second + 1};
      if (byte == 0 || byte < 0x20 || byte > 0x7E) {
        emit();
        continue;
      }
      text.push_back(static_cast<char>(byte));
    }
    emit();
  }

 private:
  std::vector<std::string>* out_;
  // Stores since the last flush, in program order, then by slot.
  using Stored = std::pair<std::pair<int, int32_t>, uint8_t>;
  std::vector<Stored> stores_;
  std::vector<Stored> bytes_;
  std::array<std::pair<bool, uint64_t>, 16> registers_{};
  bool any_register_ = false;
  bool dirty_ = false;
};

// The first bytes of the instructions looked at: most code bytes are none
// of them and cost one table lookup.
constexpr std::array<uint8_t, 256> LeadBytes() {
  std::array<uint8_t, 256> lead{};
  for (int b : {0x66, 0xC6, 0xC7, 0x89}) lead[b] |= 1;        // stack stores
  for (int b = 0x40; b <= 0x4F; ++b) lead[b] |= 1 | 2;        // REX prefixes
  for (int b = 0xB8; b <= 0xBF; ++b) lead[b] |= 1;            // mov reg, imm
  for (int b : {0xFF, 0x8B, 0x8D, 0xA1, 0x68}) lead[b] |= 2;  // memory operands
  return lead;
}
constexpr std::array<uint8_t, 256> kLead = LeadBytes();

// The length of a recognised immediate store or register load at `p`, or 0.
size_t StackStore(const uint8_t* p, const uint8_t* end, bool plus, StackStrings* strings) {
  size_t at = 0;
  uint8_t rex = 0;
  bool word = false;
  if (p[0] == 0x66) {
    word = true;
    at = 1;
  }
  if (plus && p + at < end && (p[at] & 0xF0) == 0x40) rex = p[at++];
  if (p + at + 1 >= end) return 0;
  const uint8_t op = p[at];
  if ((op == 0xC6 || op == 0xC7) && ((p[at + 1] >> 3) & 7) == 0) {
    StackSlot slot = ReadStackSlot(p + at + 1, end);
    if (!slot.length) return 0;
    const int imm = op == 0xC6 ? 1 : word ? 2 : 4;
    const size_t length = at + 1 + slot.length + imm;
    if (p + length > end) return 0;
    uint64_t value = Le(p + at + 1 + slot.length, imm);
    int bytes = imm;
    if ((rex & 0x08) && op == 0xC7) {  // a quadword store of a sign-extended dword
      if (value & 0x80000000u) value |= 0xFFFFFFFF00000000ull;
      bytes = 8;
    }
    strings->Store(slot.base, slot.disp, value, bytes);
    return length;
  }
  if (op >= 0xB8 && op <= 0xBF && !word) {  // mov reg, imm32 / movabs reg, imm64
    const int imm = (rex & 0x08) ? 8 : 4;
    if (p + at + 1 + imm > end) return 0;
    strings->SetRegister((op - 0xB8) | ((rex & 1) << 3), Le(p + at + 1, imm));
    return at + 1 + imm;
  }
  if (op == 0x89 && !word) {  // mov [slot], reg
    StackSlot slot = ReadStackSlot(p + at + 1, end);
    uint64_t value = 0;
    const int reg = ((p[at + 1] >> 3) & 7) | ((rex & 4) << 1);
    if (!slot.length || !strings->Register(reg, &value)) return 0;
    strings->Store(slot.base, slot.disp, value, (rex & 0x08) ? 8 : 4);
    return at + 1 + slot.length;
  }
  return 0;
}

// Whether an instruction the scan reads may start at p[0], by its first
// three bytes: a stack store or register load (`stores`), or a call, jump,
// load or address of memory. A superset of where StackStore and the operand
// patterns of ScanCode find something; every other position is one the byte
// loop only steps over. (MayStart16 computes the same for 16 positions.)
[[maybe_unused]] bool MayStart(const uint8_t* p, bool plus, bool stores) {
  auto rex = [](uint8_t b) { return (b & 0xF0) == 0x40; };
  auto slot = [](uint8_t m) {
    return (m & 0x06) == 0x04 && ((m & 0xC0) == 0x40 || (m & 0xC0) == 0x80);
  };
  auto slot_reg0 = [&](uint8_t m) { return slot(m) && (m & 0x38) == 0; };
  auto store_at = [&](const uint8_t* q) {
    return (q[0] & 0xF8) == 0xB8 || ((q[0] & 0xFE) == 0xC6 && slot_reg0(q[1])) ||
           (q[0] == 0x89 && slot(q[1]));
  };
  const bool rip = (p[2] & 0xC7) == 0x05;
  if (p[0] == 0xFF && (p[1] == 0x15 || p[1] == 0x25)) return true;
  if (plus) {
    if ((p[0] & 0xF8) == 0x48 && (p[1] == 0x8B || p[1] == 0x8D) && rip) return true;
  } else {
    if ((p[0] == 0x8B || p[0] == 0x8D) && (p[1] & 0xC7) == 0x05) return true;
    if (p[0] == 0xA1 || p[0] == 0x68) return true;
  }
  if (!stores) return false;
  // After an operand-size prefix only a store of an immediate word counts.
  auto word_store_at = [&](const uint8_t* q) { return (q[0] & 0xFE) == 0xC6 && slot_reg0(q[1]); };
  if (p[0] == 0x66) return word_store_at(p + 1) || (plus && rex(p[1]) && word_store_at(p + 2));
  return store_at(p) || (plus && rex(p[0]) && store_at(p + 1));
}

// Whether p[0] starts a store of a register to a stack slot (mov [slot],
// reg), which can find something only while a register's value is known;
// such a position is no other candidate.
[[maybe_unused]] bool RegisterStore(const uint8_t* p, bool plus) {
  auto slot = [](uint8_t m) {
    return (m & 0x06) == 0x04 && ((m & 0xC0) == 0x40 || (m & 0xC0) == 0x80);
  };
  return (p[0] == 0x89 && slot(p[1])) ||
         (plus && (p[0] & 0xF0) == 0x40 && p[1] == 0x89 && slot(p[2]));
}

#if defined(__SSSE3__)
// MayStart and RegisterStore for the 16 positions at p, from the 19 bytes
// there.
struct Starts16 {
  uint32_t any = 0;
  uint32_t register_stores = 0;
};
Starts16 MayStart16(const uint8_t* p, bool plus, bool stores) {
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
  const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
  auto eq = [](__m128i v, int c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c))); };
  auto bits_eq = [&](__m128i v, int mask, int c) {
    return eq(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(mask))), c);
  };
  auto any = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
  auto both = [](__m128i a, __m128i b) { return _mm_and_si128(a, b); };
  auto slot = [&](__m128i m) {
    return both(bits_eq(m, 0x06, 0x04), any(bits_eq(m, 0xC0, 0x40), bits_eq(m, 0xC0, 0x80)));
  };
  auto slot_reg0 = [&](__m128i m) { return both(slot(m), bits_eq(m, 0x38, 0)); };
  auto store_at = [&](__m128i q0, __m128i q1) {
    return any(bits_eq(q0, 0xF8, 0xB8),
               any(both(bits_eq(q0, 0xFE, 0xC6), slot_reg0(q1)), both(eq(q0, 0x89), slot(q1))));
  };
  __m128i hit = both(eq(b0, 0xFF), any(eq(b1, 0x15), eq(b1, 0x25)));
  if (plus) {
    hit = any(hit, both(bits_eq(b0, 0xF8, 0x48),
                        both(any(eq(b1, 0x8B), eq(b1, 0x8D)), bits_eq(b2, 0xC7, 0x05))));
  } else {
    hit = any(hit, both(any(eq(b0, 0x8B), eq(b0, 0x8D)), bits_eq(b1, 0xC7, 0x05)));
    hit = any(hit, any(eq(b0, 0xA1), eq(b0, 0x68)));
  }
  Starts16 starts;
  if (stores) {
    auto word_store_at = [&](__m128i q0, __m128i q1) {
      return both(bits_eq(q0, 0xFE, 0xC6), slot_reg0(q1));
    };
    __m128i word = word_store_at(b1, b2);
    if (plus) word = any(word, both(bits_eq(b1, 0xF0, 0x40), word_store_at(b2, b3)));
    hit = any(hit, any(both(eq(b0, 0x66), word), store_at(b0, b1)));
    __m128i register_stores = both(eq(b0, 0x89), slot(b1));
    if (plus) {
      hit = any(hit, both(bits_eq(b0, 0xF0, 0x40), store_at(b1, b2)));
      register_stores =
          any(register_stores, both(bits_eq(b0, 0xF0, 0x40), both(eq(b1, 0x89), slot(b2))));
    }
    starts.register_stores = static_cast<uint32_t>(_mm_movemask_epi8(register_stores));
  }
  starts.any = static_cast<uint32_t>(_mm_movemask_epi8(hit));
  return starts;
}
#endif

// Walks forward through the positions below `limit` where MayStart holds,
// one 64-byte mask at a time (`size` bytes exist, at least three past limit).
class CandidateCursor {
 public:
  CandidateCursor(const uint8_t* p, size_t size, size_t limit, bool plus, bool stores)
      : p_(p), size_(size), limit_(limit), plus_(plus), stores_(stores) {}

  // The first candidate at or after `from`, or limit, leaving out the
  // stores of a register unless `registers` (some register's value is
  // known); `from` never goes back before the block of the last call.
  size_t Next(size_t from, bool registers) {
    while (from < limit_) {
      const size_t base = from & ~size_t{63};
      if (base != base_) Load(base);
      const uint64_t mask = registers ? mask_ : mask_ & ~register_stores_;
      const uint64_t rest = mask >> (from - base);
      if (rest) return from + std::countr_zero(rest);
      from = base + 64;
    }
    return limit_;
  }

 private:
  void Load(size_t base) {
    base_ = base;
    const uint8_t* block = p_ + base;
    uint8_t padded[80] = {};
    if (base + 80 > size_) {
      std::memcpy(padded, block, std::min<size_t>(size_ - base, sizeof padded));
      block = padded;
    }
    mask_ = register_stores_ = 0;
#if defined(__SSSE3__)
    for (int i = 0; i < 4; ++i) {
      const Starts16 starts = MayStart16(block + 16 * i, plus_, stores_);
      mask_ |= uint64_t{starts.any} << (16 * i);
      register_stores_ |= uint64_t{starts.register_stores} << (16 * i);
    }
#else
    for (int i = 0; i < 64; ++i) {
      mask_ |= uint64_t{MayStart(block + i, plus_, stores_)} << i;
      register_stores_ |= uint64_t{stores_ && RegisterStore(block + i, plus_)} << i;
    }
#endif
    if (limit_ - base < 64) mask_ &= (uint64_t{1} << (limit_ - base)) - 1;
  }

  const uint8_t* p_;
  size_t size_, limit_;
  bool plus_, stores_;
  size_t base_ = SIZE_MAX;
  uint64_t mask_ = 0;
  uint64_t register_stores_ = 0;  // a subset of mask_
};

// Adds the byte counts of p[0, n) to `histogram`, over four tables so that
// a run of one value does not wait on its own increments.
void CountBytes(const uint8_t* p, size_t n, std::array<uint64_t, 256>& histogram) {
  std::array<std::array<uint32_t, 256>, 4> t{};
  size_t i = 0;
  // Sections are bounded by kMaxCodeBytes, far below a 32-bit count.
  for (; i + 4 <= n; i += 4) {
    ++t[0][p[i]];
    ++t[1][p[i + 1]];
    ++t[2][p[i + 2]];
    ++t[3][p[i + 3]];
  }
  for (; i < n; ++i) ++t[0][p[i]];
  for (int b = 0; b < 256; ++b) histogram[b] += uint64_t{t[0][b]} + t[1][b] + t[2][b] + t[3][b];
}

// Whether `rva` is among the sorted `wanted`.
bool Wanted(const std::vector<uint32_t>& wanted, uint32_t rva) {
  return !wanted.empty() && rva >= wanted.front() && rva <= wanted.back() &&
         std::binary_search(wanted.begin(), wanted.end(), rva);
}

void AddSite(CodeFacts* facts, uint32_t slot, uint32_t site) {
  std::vector<uint32_t>& sites = facts->used_slots[slot];
  if (sites.size() < kMaxCallSites) sites.push_back(site);
}

}  // namespace

std::optional<uint32_t> OffsetToRva(const pe::Image& image, uint64_t offset) {
  for (const pe::Section& s : image.sections()) {
    if (offset >= s.PointerToRawData && offset - s.PointerToRawData < s.SizeOfRawData &&
        offset - s.PointerToRawData < std::max(s.VirtualSize, s.SizeOfRawData)) {
      return static_cast<uint32_t>(s.VirtualAddress + (offset - s.PointerToRawData));
    }
  }
  return std::nullopt;
}

CodeFacts ScanCode(const pe::Image& image, bool want_stack_strings, const CodeTargets& targets,
                   const CapabilityRules::RangeCounts& counts) {
  CodeFacts facts;
  const bool plus = image.is_pe32_plus();
  const uint64_t image_base = image.optional_header() ? image.optional_header()->ImageBase : 0;
  const uint64_t image_size = image.optional_header() ? image.optional_header()->SizeOfImage : 0;
  auto absolute = [&](uint32_t va) -> std::optional<uint32_t> {
    if (va < image_base || va - image_base >= image_size) return std::nullopt;
    return static_cast<uint32_t>(va - image_base);
  };
  std::unordered_map<uint32_t, uint32_t> thunks;  // jump thunk RVA -> slot RVA
  std::array<uint64_t, 256> histogram{};
  uint64_t budget = kMaxCodeBytes;
  struct Range {
    const uint8_t* data;
    size_t size;
    uint32_t rva;
  };
  std::vector<Range> ranges;
  for (const pe::Section& section : image.sections()) {
    if (!(section.Characteristics & (kExecute | kCode)) || budget == 0) continue;
    pe::Bytes data = image.SectionData(section);
    size_t size = static_cast<size_t>(std::min<uint64_t>(data.size(), budget));
    budget -= size;
    ranges.push_back({data.data(), size, section.VirtualAddress});
  }
  StackStrings strings(&facts.stack_strings);
  // Bytes looked at since the last stack store: more than kMaxStackGap of
  // them end the string being built.
  size_t gap = 0;
  auto count_gap = [&](size_t bytes) {
    if (!want_stack_strings) return;
    gap += bytes;
    if (gap > kMaxStackGap) {
      strings.Flush();
      gap %= kMaxStackGap + 1;
    }
  };
  for (const Range& range : ranges) {
    const uint8_t* begin = range.data;
    const uint8_t* end = begin + range.size;
    facts.code_bytes += range.size;
    if (counts) {
      const std::array<uint64_t, 256> counted = counts(begin - image.file().data(), range.size);
      for (int b = 0; b < 256; ++b) histogram[b] += counted[b];
    } else {
      CountBytes(begin, range.size, histogram);
    }
    // Instructions start where six bytes remain.
    const size_t limit = range.size >= 6 ? range.size - 5 : 0;
    CandidateCursor cursor(begin, range.size, limit, plus, want_stack_strings);
    for (size_t at = 0; at < limit;) {
      const size_t next = cursor.Next(at, strings.AnyRegister());
      count_gap(next - at);
      if (next >= limit) break;
      const uint8_t* p = begin + next;
      const uint32_t rva = range.rva + static_cast<uint32_t>(next);
      if (want_stack_strings && (kLead[*p] & 1)) {
        if (size_t length = StackStore(p, end, plus, &strings)) {
          at = next + length;
          gap = 0;
          continue;
        }
      }
      count_gap(1);
      at = next + 1;
      const uint8_t b0 = p[0], b1 = p[1];
      if (b0 == 0xFF && (b1 == 0x15 || b1 == 0x25)) {  // call/jmp [mem]
        std::optional<uint32_t> slot = plus ? std::optional<uint32_t>(rva + 6 + Rel32(p + 2))
                                            : absolute(static_cast<uint32_t>(Le(p + 2, 4)));
        if (slot && Wanted(targets.slots, *slot)) {
          if (b1 == 0x25) {
            facts.used_slots[*slot];
            thunks.emplace(rva, *slot);
          } else {
            AddSite(&facts, *slot, rva);
          }
        }
      } else if (plus && (b0 & 0xF8) == 0x48 && (b1 == 0x8B || b1 == 0x8D) && p + 7 <= end &&
                 (p[2] & 0xC7) == 0x05) {  // mov/lea reg, [rip + rel32]
        uint32_t target = rva + 7 + Rel32(p + 3);
        if (b1 == 0x8B) {
          if (Wanted(targets.slots, target)) AddSite(&facts, target, rva);
        } else if (Wanted(targets.addresses, target)) {
          facts.taken_addresses.insert(target);
        }
      } else if (!plus && (b0 == 0x8B || b0 == 0x8D) && (b1 & 0xC7) == 0x05) {
        if (auto target = absolute(static_cast<uint32_t>(Le(p + 2, 4)))) {
          if (b0 == 0x8B) {
            if (Wanted(targets.slots, *target)) AddSite(&facts, *target, rva);
          } else if (Wanted(targets.addresses, *target)) {
            facts.taken_addresses.insert(*target);
          }
        }
      } else if (!plus && (b0 == 0xA1 || b0 == 0x68)) {  // mov eax, [abs] / push imm32
        if (auto target = absolute(static_cast<uint32_t>(Le(p + 1, 4)))) {
          if (b0 == 0xA1) {
            if (Wanted(targets.slots, *target)) AddSite(&facts, *target, rva);
          } else if (Wanted(targets.addresses, *target)) {
            facts.taken_addresses.insert(*target);
          }
        }
      }
    }
    strings.Flush();
  }
  // Calls through jump thunks (how import libraries reach functions that
  // were not declared for import).
  if (!thunks.empty()) {
    uint32_t lowest = UINT32_MAX, highest = 0;
    for (const auto& [thunk, slot] : thunks) {
      lowest = std::min(lowest, thunk);
      highest = std::max(highest, thunk);
    }
    ByteSet call;
    call.Add(0xE8);
    for (const Range& range : ranges) {
      if (range.size < 5) continue;
      ByteSetCursor cursor(call, range.data, range.size - 4);
      for (size_t i = cursor.Next(0); i + 5 <= range.size; i = cursor.Next(i + 1)) {
        uint32_t target = range.rva + static_cast<uint32_t>(i) + 5 + Rel32(range.data + i + 1);
        if (target < lowest || target > highest) continue;
        auto thunk = thunks.find(target);
        if (thunk != thunks.end()) {
          AddSite(&facts, thunk->second, range.rva + static_cast<uint32_t>(i));
        }
      }
    }
  }
  if (facts.code_bytes) {
    double entropy = 0;
    for (uint64_t count : histogram) {
      if (!count) continue;
      double share = static_cast<double>(count) / static_cast<double>(facts.code_bytes);
      entropy -= share * std::log2(share);
    }
    facts.code_entropy = entropy;
  }
  return facts;
}

}  // namespace zuvo::engine
