/*
 * Carves one heap block into the solver's scratch rows, which stay valid only while the returned
 * block lives.
 */
#include <algorithm>

#include "relax.h"

ScratchBlock allocate_relax_scratch(int32_t ncols, RelaxScratch &scratch) {
  const size_t row = static_cast<size_t>(ncols);
  const size_t rows = kMaxNeighbours + 1;  // neighbour rows, then row_sum
  // Zero columns still request one double: malloc(0) may return null, which means failure here.
  const size_t bytes = sizeof(double) * std::max<size_t>(1, rows * row);
  ScratchBlock block(static_cast<double *>(relax_scratch_malloc(bytes)));
  if (!block) return block;
  for (int k = 0; k < kMaxNeighbours; ++k) scratch.neighbour_rows[k] = block.get() + k * row;
  scratch.row_sum = block.get() + kMaxNeighbours * row;
  std::fill(scratch.row_sum, scratch.row_sum + row, 0.0);
  return block;
}
