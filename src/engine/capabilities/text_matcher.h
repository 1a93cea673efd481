// Finds many short texts inside longer ones in one pass (Aho-Corasick over
// the few characters the texts use), so that a file's strings are searched
// for every rule text at once.
//
// Threading: immutable after construction; Find may run on many threads.
#ifndef ZUVO_ENGINE_CAPABILITIES_TEXT_MATCHER_H_
#define ZUVO_ENGINE_CAPABILITIES_TEXT_MATCHER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::engine {

class TextMatcher {
 public:
  // With `fold_case`, ASCII letters of both the texts and what is searched
  // compare without regard to case.
  TextMatcher(const std::vector<std::string>& texts, bool fold_case);

  // Calls `found(index, end)` for every occurrence of a text in `haystack`
  // (index into the constructor's list; `end` one past its last character).
  void Find(std::string_view haystack,
            const std::function<void(size_t index, size_t end)>& found) const;

  bool empty() const { return texts_ == 0; }

 private:
  uint8_t ClassOf(uint8_t c) const { return classes_[c]; }

  size_t texts_ = 0;
  bool fold_case_ = false;
  std::array<uint8_t, 256> classes_{};  // 0: a character no text holds
  size_t alphabet_ = 1;
  std::vector<int32_t> next_;  // state * alphabet_ + class -> state
  // state * alphabet_ + class -> the next state's row (state * alphabet_),
  // complemented when texts end there.
  std::vector<int32_t> rows_;
  size_t shortest_ = 0;  // no text is shorter
  // The texts that end at each state, through its suffix links as well.
  std::vector<std::vector<uint32_t>> outputs_;
};

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_CAPABILITIES_TEXT_MATCHER_H_
