#include "mg_hierarchy.h"

#include <algorithm>
#include <cmath>

namespace mg {

namespace {

// The quality of aggregate {i, j} of a symmetric M-matrix (Napov and Notay's
// bound for pairwise aggregation): near 1 for a strong coupling that carries
// most of both rows, large for a weak one.
double pair_quality(double aii, double si, double ri, double ajj, double sj, double rj,
                    double aij) {
  const double inner = 1.0 / (1.0 / (aii + si + 2.0 * aij) + 1.0 / (ajj + sj + 2.0 * aij));
  const double outer = 1.0 / (1.0 / ri + 1.0 / rj);
  return (-aij + inner) / (-aij + outer);
}

}  // namespace

int32_t pair_nodes(const Matrix &a, double max_quality, std::vector<int32_t> &aggregate) {
  // s: the row's off-diagonal weight; r: its excess over it (0 where none).
  std::vector<double> s(a.n), r(a.n);
  for (int32_t i = 0; i < a.n; ++i) {
    double sum = 0.0;
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) sum = sum - a.value[e];
    s[i] = sum;
    r[i] = std::max(0.0, a.diagonal[i] - sum);
  }
  aggregate.assign(a.n, -1);
  int32_t ncoarse = 0;
  for (int32_t i = 0; i < a.n; ++i) {
    if (aggregate[i] >= 0) continue;
    int32_t partner = -1;
    double best = max_quality;
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
      const int32_t j = a.column[e];
      if (aggregate[j] >= 0 || !(a.value[e] < 0.0)) continue;
      const double q =
          pair_quality(a.diagonal[i], s[i], r[i], a.diagonal[j], s[j], r[j], a.value[e]);
      if (q < best) {
        best = q;
        partner = j;
      }
    }
    aggregate[i] = ncoarse;
    if (partner >= 0) aggregate[partner] = ncoarse;
    ++ncoarse;
  }
  return ncoarse;
}

Matrix galerkin(const Matrix &a, const std::vector<int32_t> &aggregate, int32_t ncoarse) {
  // Members of each aggregate in ascending order.
  std::vector<int32_t> first(ncoarse + 1, 0), member(a.n);
  for (int32_t i = 0; i < a.n; ++i) ++first[aggregate[i] + 1];
  for (int32_t c = 0; c < ncoarse; ++c) first[c + 1] += first[c];
  {
    std::vector<int32_t> next(first.begin(), first.end() - 1);
    for (int32_t i = 0; i < a.n; ++i) member[next[aggregate[i]]++] = i;
  }
  Matrix c;
  c.n = ncoarse;
  c.diagonal.assign(ncoarse, 0.0);
  c.start.reserve(ncoarse + 1);
  std::vector<int32_t> slot(ncoarse, -1);
  for (int32_t I = 0; I < ncoarse; ++I) {
    const size_t row_first = c.column.size();
    double diagonal = 0.0;
    for (int32_t m = first[I]; m < first[I + 1]; ++m) {
      const int32_t i = member[m];
      diagonal = diagonal + a.diagonal[i];
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
        const int32_t J = aggregate[a.column[e]];
        if (J == I) {
          diagonal = diagonal + a.value[e];
        } else if (slot[J] < 0) {
          slot[J] = static_cast<int32_t>(c.column.size());
          c.column.push_back(J);
          c.value.push_back(a.value[e]);
        } else {
          c.value[slot[J]] = c.value[slot[J]] + a.value[e];
        }
      }
    }
    for (size_t e = row_first; e < c.column.size(); ++e) slot[c.column[e]] = -1;
    c.diagonal[I] = diagonal;
    c.start.push_back(static_cast<int32_t>(c.column.size()));
  }
  return c;
}

bool coarsen(const Matrix &a, bool symmetric, std::vector<int32_t> &aggregate, int32_t &ncoarse,
             Matrix &coarse) {
  constexpr double kMaxQuality = 10.0;
  // Non-symmetric matrices are matched by their symmetric part's couplings.
  const Matrix symmetric_part = symmetric ? Matrix() : symmetrised(a);
  const Matrix &strength = symmetric ? a : symmetric_part;
  std::vector<int32_t> first_pairs, second_pairs;
  const int32_t npairs = pair_nodes(strength, kMaxQuality, first_pairs);
  const Matrix paired = galerkin(strength, first_pairs, npairs);
  ncoarse = pair_nodes(paired, kMaxQuality, second_pairs);
  // Coarsening by less than a factor 1.5 makes the cycle's cost grow level by level.
  if (3 * static_cast<int64_t>(ncoarse) > 2 * static_cast<int64_t>(a.n)) return false;
  aggregate.resize(a.n);
  for (int32_t i = 0; i < a.n; ++i) aggregate[i] = second_pairs[first_pairs[i]];
  coarse = galerkin(a, aggregate, ncoarse);
  return true;
}

bool DenseLu::factor(const Matrix &a) {
  n = a.n;
  const size_t N = n;
  lu.assign(N * N, 0.0);
  pivot.resize(n);
  column.resize(n);
  std::vector<double> row_scale(n);
  for (int32_t i = 0; i < n; ++i) {
    lu[i * N + i] = a.diagonal[i];
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) lu[i * N + a.column[e]] = a.value[e];
    row_scale[i] = std::fabs(a.diagonal[i]);
  }
  for (size_t k = 0; k < N; ++k) {
    size_t best = k;
    for (size_t i = k + 1; i < N; ++i)
      if (std::fabs(lu[i * N + k]) > std::fabs(lu[best * N + k])) best = i;
    pivot[k] = static_cast<int32_t>(best);
    if (best != k) {
      std::swap_ranges(lu.begin() + k * N, lu.begin() + (k + 1) * N, lu.begin() + best * N);
      std::swap(row_scale[k], row_scale[best]);
    }
    const double p = lu[k * N + k];
    // A pivot at rounding level of its row: the level is singular in effect.
    if (!(std::fabs(p) > 1e-13 * row_scale[k])) return false;
    for (size_t i = k + 1; i < N; ++i) {
      const double l = lu[i * N + k] / p;
      lu[i * N + k] = l;
      for (size_t j = k + 1; j < N; ++j) lu[i * N + j] = lu[i * N + j] - l * lu[k * N + j];
    }
  }
  return true;
}

void DenseLu::solve(int32_t fields, const double *r, double *x) {
  const size_t N = n, F = fields;
  for (size_t f = 0; f < F; ++f) {
    for (size_t i = 0; i < N; ++i) column[i] = r[i * F + f];
    for (size_t k = 0; k < N; ++k) std::swap(column[k], column[pivot[k]]);
    for (size_t i = 1; i < N; ++i) {
      double sum = column[i];
      for (size_t j = 0; j < i; ++j) sum = sum - lu[i * N + j] * column[j];
      column[i] = sum;
    }
    for (size_t i = N; i-- > 0;) {
      double sum = column[i];
      for (size_t j = i + 1; j < N; ++j) sum = sum - lu[i * N + j] * column[j];
      column[i] = sum / lu[i * N + i];
    }
    for (size_t i = 0; i < N; ++i) x[i * F + f] = column[i];
  }
}

size_t Hierarchy::bytes() const {
  size_t total = sizeof(double) * coarsest.lu.capacity();
  for (const Level &level : levels)
    total += level.a.bytes() + sizeof(int32_t) * level.aggregate.capacity();
  return total;
}

}  // namespace mg
