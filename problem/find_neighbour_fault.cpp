/*
 * Walks the free nodes in ascending order, testing each one's own coefficient and then its
 * neighbour entries, and stops at the first fault.
 */
#include "problem.h"

namespace {

bool names_a_row(double number, int32_t nrows) {
  // The bound is nrows + 1 because neighbour_row truncates: with 5 rows, 5.9 passes as row 4,
  // while 0.9 and 6.0 fail.
  return number >= 1.0 && number < static_cast<double>(nrows) + 1.0;  // false for NaN
}

}  // namespace

bool find_neighbour_fault(const RelaxProblem &p, size_t coefficient_count,
                          NeighbourFault &fault) {
  for (int32_t i = 0; i < p.nnodes; ++i) {
    if (p.node_flag[i] != kFreeNode) continue;
    if (static_cast<size_t>(i) >= coefficient_count) {
      fault = {NeighbourFault::NodeWithoutCoefficient, i, 0, 0.0};
      return true;
    }
    for (int32_t k = 0; k < p.K; ++k) {
      const double number = p.neighbours[i + static_cast<int64_t>(k) * p.nbrows];
      if (!names_a_row(number, p.nrows)) {
        fault = {NeighbourFault::NumberOutOfRange, i, k, number};
        return true;
      }
      if (static_cast<size_t>(neighbour_row(p, i, k)) >= coefficient_count) {
        fault = {NeighbourFault::NeighbourWithoutCoefficient, i, k, number};
        return true;
      }
    }
  }
  return false;
}
