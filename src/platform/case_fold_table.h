// The generated table behind FoldCaseUtf8 (case_fold_table.cc, written by
// scripts/gen_case_fold_table.py). Only case_fold.cc and its test use it.
#ifndef ZUVO_PLATFORM_CASE_FOLD_TABLE_H_
#define ZUVO_PLATFORM_CASE_FOLD_TABLE_H_

#include <cstddef>
#include <cstdint>

namespace zuvo::platform {

// Code points first, first + stride, ... up to last fold to themselves plus
// `delta`. Runs are sorted by `first` and never overlap.
struct FoldRun {
  uint16_t first;
  uint16_t last;
  int32_t delta;
  uint8_t stride;
};

extern const FoldRun kFoldRuns[];
extern const size_t kFoldRunCount;

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_CASE_FOLD_TABLE_H_
