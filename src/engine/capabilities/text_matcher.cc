/*
 * Finds every occurrence of a set of texts in one pass over a haystack, as an Aho-Corasick
 * automaton. The constructor maps bytes to small classes, builds a trie over them, turns it into a
 * complete transition table breadth first, and then derives `rows_`, which Find walks with one
 * lookup per byte. After construction Find only reads this state.
 */
#include "engine/capabilities/text_matcher.h"

#include <algorithm>
#include <cstdint>
#include <deque>

namespace zuvo::engine {
namespace {

uint8_t Fold(uint8_t c, bool fold_case) {
  return fold_case && c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c;
}

}  // namespace

TextMatcher::TextMatcher(const std::vector<std::string>& texts, bool fold_case)
    : texts_(texts.size()), fold_case_(fold_case) {
  for (const std::string& text : texts) {
    for (char ch : text) {
      uint8_t c = Fold(static_cast<uint8_t>(ch), fold_case);
      if (classes_[c] == 0) classes_[c] = static_cast<uint8_t>(alphabet_++);
      if (alphabet_ > 255) break;
    }
  }
  // Upper case shares the class of its lower case, so the haystack needs no folding of its own.
  if (fold_case) {
    for (int c = 'A'; c <= 'Z'; ++c) classes_[c] = classes_[c + 32];
  }
  // The trie, then the suffix links folded into a full transition table.
  next_.assign(alphabet_, -1);
  outputs_.emplace_back();
  for (size_t t = 0; t < texts.size(); ++t) {
    if (texts[t].empty()) continue;
    int32_t state = 0;
    for (char ch : texts[t]) {
      // An index, not a reference: the resize below may move `next_`.
      size_t slot = state * alphabet_ + ClassOf(static_cast<uint8_t>(ch));
      if (next_[slot] < 0) {
        next_[slot] = static_cast<int32_t>(outputs_.size());
        outputs_.emplace_back();
        next_.resize(next_.size() + alphabet_, -1);
      }
      state = next_[slot];
    }
    outputs_[state].push_back(static_cast<uint32_t>(t));
  }
  std::vector<int32_t> link(outputs_.size(), 0);
  std::deque<int32_t> queue;
  for (size_t c = 0; c < alphabet_; ++c) {
    int32_t& child = next_[c];
    if (child < 0 || c == 0) {
      child = 0;
    } else {
      link[child] = 0;
      queue.push_back(child);
    }
  }
  // Breadth first, because a link leads to a shallower state whose row and outputs must already be
  // complete. With "she" and "he", the state for "she" links to "he" and inherits its output.
  while (!queue.empty()) {
    int32_t state = queue.front();
    queue.pop_front();
    const auto& inherited = outputs_[link[state]];
    outputs_[state].insert(outputs_[state].end(), inherited.begin(), inherited.end());
    for (size_t c = 0; c < alphabet_; ++c) {
      int32_t& child = next_[state * alphabet_ + c];
      int32_t fallback = next_[link[state] * alphabet_ + c];
      // Class 0 occurs in no trie edge, so it leads back to the root.
      if (child < 0 || c == 0) {
        child = c == 0 ? 0 : fallback;
      } else {
        link[child] = fallback;
        queue.push_back(child);
      }
    }
  }
  // The same table by row offset, a state where texts end marked by
  // complement, so that the search loop neither multiplies nor looks at the
  // output lists of states without any.
  rows_.resize(next_.size());
  for (size_t slot = 0; slot < next_.size(); ++slot) {
    const int32_t target = next_[slot];
    const int32_t row = target * static_cast<int32_t>(alphabet_);
    // With 4 classes, state 3 has row 12, stored as -13 if texts end there.
    rows_[slot] = outputs_[target].empty() ? row : ~row;
  }
  // Stays SIZE_MAX when all texts are empty, which makes Find return at once.
  shortest_ = SIZE_MAX;
  for (const std::string& text : texts) {
    if (!text.empty()) shortest_ = std::min(shortest_, text.size());
  }
}

void TextMatcher::Find(std::string_view haystack,
                       const std::function<void(size_t, size_t)>& found) const {
  if (texts_ == 0 || haystack.size() < shortest_) return;
  const int32_t* next = rows_.data();
  int32_t row = 0;
  for (size_t i = 0; i < haystack.size(); ++i) {
    const int32_t entry = next[row + ClassOf(static_cast<uint8_t>(haystack[i]))];
    if (entry >= 0) {
      row = entry;
      continue;
    }
    row = ~entry;
    // Reports the text's index and the offset just past its end; overlapping matches are all
    // reported, the longest first.
    for (uint32_t text : outputs_[row / alphabet_]) found(text, i + 1);
  }
}

}  // namespace zuvo::engine
