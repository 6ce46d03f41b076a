#include <cmath>

#include "problem.h"

namespace {

// Whether entry e went from finite to non-finite.
bool turned(const RelaxProblem &p, const double *start, int64_t e) {
  return std::isfinite(start[e]) && !std::isfinite(p.potential[e]);
}

}  // namespace

// Fields first, column by column as the data lie, each left at its first
// hit: a solve that went well costs one pass over both arrays.
NonFiniteCount count_turned_non_finite(const RelaxProblem &p, const double *start) {
  NonFiniteCount count = {0, 0};
  if (p.nnodes == 0) return count;  // also no pass over 2^31 - 1 empty columns
  for (int32_t c = 0; c < p.ncols; ++c) {
    const int64_t column = static_cast<int64_t>(c) * p.nrows;
    for (int32_t i = 0; i < p.nnodes; ++i)
      if (p.node_flag[i] == kFreeNode && turned(p, start, column + i)) {
        ++count.fields;
        break;
      }
  }
  if (count.fields == 0) return count;
  for (int32_t i = 0; i < p.nnodes; ++i) {
    if (p.node_flag[i] != kFreeNode) continue;
    for (int32_t c = 0; c < p.ncols; ++c)
      if (turned(p, start, i + static_cast<int64_t>(c) * p.nrows)) {
        ++count.nodes;
        break;
      }
  }
  return count;
}
