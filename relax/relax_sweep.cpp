// For each free node i = 0 ... N-1 in turn, in place (Gauss-Seidel), in every column c:
//   u(i,c) = sum_k (c_i + c_j(k)) u(j(k),c) / (K c_i + sum_k c_j(k)),  j(k) = neighbour k of i.
#include <algorithm>
#include <cmath>

#include "relax.h"

namespace {

// Gathers the coefficients and current potentials of node i's neighbours.
void gather_neighbours(const RelaxProblem &p, RelaxScratch &s, int32_t i) {
  for (int32_t k = 0; k < p.K; ++k) {
    const int32_t j = neighbour_row(p, i, k);
    s.neighbour_coeff[k] = p.coefficient[j];
    for (int32_t c = 0; c < p.ncols; ++c)
      s.neighbour_rows[k][c] = p.potential[j + static_cast<int64_t>(c) * p.nrows];
  }
}

// Weighted mean of the gathered rows, left in row_sum, in the fixed order of
// operations: products rounded one by one, summed from 0.0 in ascending k,
// divided by W = K * c_i + sum of neighbour coefficients.
void weighted_mean(const RelaxProblem &p, RelaxScratch &s, double c_i) {
  double coeff_sum = 0.0;
  for (int32_t k = 0; k < p.K; ++k) {
    s.edge_weight[k] = s.neighbour_coeff[k] + c_i;
    coeff_sum = coeff_sum + s.neighbour_coeff[k];
  }
  const double total_weight = static_cast<double>(p.K) * c_i + coeff_sum;
  for (int32_t k = 0; k < p.K; ++k)
    for (int32_t c = 0; c < p.ncols; ++c)
      s.neighbour_rows[k][c] = s.edge_weight[k] * s.neighbour_rows[k][c];
  for (int32_t c = 0; c < p.ncols; ++c) {
    double sum = s.row_sum[c];
    for (int32_t k = 0; k < p.K; ++k) sum = sum + s.neighbour_rows[k][c];
    s.row_sum[c] = sum / total_weight;
  }
}

// The over-relaxed value from the node's value u before the update and its
// Gauss-Seidel value g, each operation rounded as written. An infinite or
// NaN u takes g, so that an infinite start value does not stay NaN forever.
double over_relaxed(double u, double g, double omega) {
  if (!std::isfinite(u)) return g;
  return u + omega * (g - u);
}

}  // namespace

void relax_sweep(const RelaxProblem &p, RelaxScratch &s, double omega) {
  for (int32_t i = 0; i < p.nnodes; ++i) {
    if (p.node_flag[i] != kFreeNode) continue;
    std::fill(s.row_sum, s.row_sum + p.ncols, 0.0);
    gather_neighbours(p, s, i);
    weighted_mean(p, s, p.coefficient[i]);
    for (int32_t c = 0; c < p.ncols; ++c) {
      double &u = p.potential[i + static_cast<int64_t>(c) * p.nrows];
      u = omega == 1.0 ? s.row_sum[c] : over_relaxed(u, s.row_sum[c], omega);
    }
  }
}
