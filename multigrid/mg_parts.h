// The strongly connected parts of a level's graph (an edge from row i to
// row j for each nonzero coupling a(i, j)).
//
// A row depends on the rows it couples to. The parts are numbered so that a
// part depends only on itself and on lower-numbered parts: the matrix in
// that order is block lower triangular, and solving the parts one after
// another, each with its own factorisation, solves the whole level. A
// one-way mesh (each node naming its nearest nodes, say) falls into many
// small parts; a symmetric matrix's parts are its connected parts; a plain
// grid is one part.
#ifndef MULTIGRID_MG_PARTS_H
#define MULTIGRID_MG_PARTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mg_matrix.h"

namespace mg {

struct StrongParts {
  int32_t count = 0;
  std::vector<int32_t> of;  // each row's part
  int32_t largest = 0;      // rows of the largest part
};

StrongParts strong_parts(const Matrix &a, Poll *poll = nullptr);

// The rows part by part, each part's ascending; empty where there is one part.
std::vector<int32_t> dependency_order(const StrongParts &parts);

}  // namespace mg

#endif
