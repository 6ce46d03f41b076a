// Meshes for the multigrid tests and benchmarks, and the free-node system
// solved densely: the fixed point of the sweep, to compare solutions with.
#ifndef TESTS_MULTIGRID_MESH_H
#define TESTS_MULTIGRID_MESH_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "relax_reference.h"

// An nx x ny (x nz) grid, boundary nodes fixed at values that differ by
// field, interior nodes free at 0, coefficients from 0.5 to 2; the fixed
// nodes' rows are padded with 0. With `shuffle` the nodes are numbered at random.
inline Mesh grid_mesh(int nx, int ny, int nz, int fields, uint64_t seed, bool shuffle = false) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coefficient(0.5, 2.0), value(-1.0, 1.0);
  const int n = nx * ny * nz;
  std::vector<int> number(n);
  for (int i = 0; i < n; ++i) number[i] = i;
  if (shuffle) std::shuffle(number.begin(), number.end(), rng);
  Mesh m;
  m.nrows = m.nbrows = n;
  m.ncols = fields;
  m.K = nz > 1 ? 6 : 4;
  m.potential.assign(static_cast<size_t>(n) * fields, 0.0);
  m.coefficient.resize(n);
  m.node_flag.assign(n, -1.0);
  m.neighbours.assign(static_cast<size_t>(n) * m.K, 0.0);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const int g = x + nx * (y + ny * z), i = number[g];
        m.coefficient[i] = coefficient(rng);
        const bool boundary = x == 0 || y == 0 || x == nx - 1 || y == ny - 1 ||
                              (nz > 1 && (z == 0 || z == nz - 1));
        if (boundary) {
          m.node_flag[i] = 0.0;
          for (int f = 0; f < fields; ++f) m.potential[i + static_cast<size_t>(f) * n] = value(rng);
          continue;
        }
        const int step[6] = {-1, 1, -nx, nx, -nx * ny, nx * ny};
        for (int k = 0; k < m.K; ++k) m.neighbours[i + static_cast<size_t>(k) * n] = number[g + step[k]] + 1;
      }
  return m;
}

// Makes the neighbour relation one-sided at a share of the free nodes: one
// neighbour replaced by another of the node's neighbours (listed twice).
inline void break_symmetry(Mesh &m, double share, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> roll(0.0, 1.0);
  for (int i = 0; i < m.nnodes(); ++i)
    if (m.node_flag[i] == -1.0 && roll(rng) < share)
      m.neighbours[i] = m.neighbours[i + static_cast<size_t>(m.nbrows)];
}

// A 7 x 7 grid with a free node of zero total weight (it and its neighbours at c = 0).
inline Mesh zero_weight_grid() {
  Mesh m = grid_mesh(7, 7, 1, 1, 41);
  m.coefficient[8] = 0.0;
  for (int k = 0; k < 4; ++k) m.coefficient[static_cast<int>(m.neighbours[8 + k * 49]) - 1] = 0.0;
  return m;
}

// Whether free node i names no other node at a nonzero weight: the sweep
// keeps its value (when its total weight is positive), as if it were fixed.
inline bool keeps_its_value(const Mesh &m, int i) {
  double total = m.K * m.coefficient[i];
  bool coupled = false;
  for (int k = 0; k < m.K; ++k) {
    const int j = static_cast<int>(m.neighbours[i + static_cast<size_t>(k) * m.nbrows]) - 1;
    total += m.coefficient[j];
    coupled |= j != i && m.coefficient[i] + m.coefficient[j] != 0.0;
  }
  return !coupled && total > 0.0;
}

inline int listed(const Mesh &m, int i, int k) {
  return static_cast<int>(m.neighbours[i + static_cast<size_t>(k) * m.nbrows]) - 1;
}

// Free nodes that reach no fixed node along nonzero weights (a node that
// keeps its value counts as fixed), each with its weakly connected part
// among them: -1 for the others.
inline std::vector<int> floating_parts(const Mesh &m) {
  auto unknown = [&](int j) { return j < m.nnodes() && m.node_flag[j] == -1.0 && !keeps_its_value(m, j); };
  std::vector<char> reaches(m.nrows, 0);
  for (bool grew = true; grew;) {
    grew = false;
    for (int i = 0; i < m.nnodes(); ++i) {
      if (!unknown(i) || reaches[i]) continue;
      for (int k = 0; k < m.K; ++k) {
        const int j = listed(m, i, k);
        if (j != i && m.coefficient[i] + m.coefficient[j] != 0.0 && (!unknown(j) || reaches[j])) {
          reaches[i] = grew = true;
          break;
        }
      }
    }
  }
  std::vector<int> part(m.nrows, -1);
  int parts = 0;
  for (int seed = 0; seed < m.nnodes(); ++seed) {
    if (!unknown(seed) || reaches[seed] || part[seed] >= 0) continue;
    part[seed] = parts;
    for (bool grew = true; grew;) {  // small meshes: relax until the part stops growing
      grew = false;
      for (int i = 0; i < m.nnodes(); ++i)
        for (int k = 0; k < m.K && unknown(i) && !reaches[i]; ++k) {
          const int j = listed(m, i, k);
          if (m.coefficient[i] + m.coefficient[j] == 0.0 || j == i) continue;
          if (part[i] == parts && part[j] < 0) part[j] = parts, grew = true;
          if (part[j] == parts && part[i] < 0) part[i] = parts, grew = true;
        }
    }
    ++parts;
  }
  return part;
}

// The mesh with its floating parts fixed at the mean of their finite start
// values, per field (0 where none is finite): what the multigrid gives them.
inline Mesh with_floating_fixed(const Mesh &m) {
  const std::vector<int> part = floating_parts(m);
  const int parts = 1 + *std::max_element(part.begin(), part.end());
  Mesh out = m;
  for (int f = 0; f < m.ncols; ++f) {
    std::vector<double> sum(parts, 0.0);
    std::vector<int> count(parts, 0);
    const double *u = m.potential.data() + static_cast<size_t>(f) * m.nrows;
    for (int i = 0; i < m.nrows; ++i)
      if (part[i] >= 0 && std::isfinite(u[i])) sum[part[i]] += u[i], ++count[part[i]];
    for (int i = 0; i < m.nrows; ++i)
      if (part[i] >= 0) out.potential[i + static_cast<size_t>(f) * m.nrows] = count[part[i]] ? sum[part[i]] / count[part[i]] : 0.0;
  }
  for (int i = 0; i < m.nrows; ++i)
    if (part[i] >= 0) out.node_flag[i] = 0.0;
  return out;
}

// The fixed point of the sweep by Gaussian elimination with partial pivoting:
// (W - self weights) u_i - sum_free (c_i + c_j) u_j = sum_fixed (c_i + c_j) u_j,
// floating parts at their mean start values.
inline std::vector<double> dense_fixed_point(const Mesh &mesh) {
  const Mesh m = with_floating_fixed(mesh);
  std::vector<int> index(m.nrows, -1), free_rows;
  for (int i = 0; i < m.nnodes(); ++i)
    if (m.node_flag[i] == -1.0 && !keeps_its_value(m, i)) {
      index[i] = static_cast<int>(free_rows.size());
      free_rows.push_back(i);
    }
  const size_t n = free_rows.size(), F = m.ncols, w = n + F;
  std::vector<double> a(n * w, 0.0);
  for (size_t r = 0; r < n; ++r) {
    const int i = free_rows[r];
    for (int k = 0; k < m.K; ++k) {
      const int j = static_cast<int>(m.neighbours[i + static_cast<size_t>(k) * m.nbrows]) - 1;
      const double weight = m.coefficient[i] + m.coefficient[j];
      a[r * w + r] += weight;
      if (j == i) a[r * w + r] -= weight;
      else if (index[j] >= 0) a[r * w + index[j]] -= weight;
      else
        for (size_t f = 0; f < F; ++f) a[r * w + n + f] += weight * m.potential[j + f * m.nrows];
    }
  }
  // Rows and columns scaled by powers of two to a diagonal near 1, so that
  // coefficients of 1e-300 and 1e300 in one mesh eliminate without underflow.
  std::vector<double> s(n);
  for (size_t r = 0; r < n; ++r) s[r] = std::ldexp(1.0, -std::ilogb(a[r * w + r]) / 2);
  for (size_t r = 0; r < n; ++r) {
    for (size_t c = 0; c < n; ++c) a[r * w + c] = s[r] * a[r * w + c] * s[c];
    for (size_t f = 0; f < F; ++f) a[r * w + n + f] *= s[r];
  }
  for (size_t k = 0; k < n; ++k) {
    size_t p = k;
    for (size_t r = k + 1; r < n; ++r)
      if (std::fabs(a[r * w + k]) > std::fabs(a[p * w + k])) p = r;
    for (size_t c = 0; c < w; ++c) std::swap(a[k * w + c], a[p * w + c]);
    for (size_t r = k + 1; r < n; ++r) {
      const double l = a[r * w + k] / a[k * w + k];
      for (size_t c = k; c < w; ++c) a[r * w + c] -= l * a[k * w + c];
    }
  }
  std::vector<double> u = m.potential;
  for (size_t f = 0; f < F; ++f)
    for (size_t r = n; r-- > 0;) {
      double sum = a[r * w + n + f];
      for (size_t c = r + 1; c < n; ++c) sum -= a[r * w + c] * (u[free_rows[c] + f * m.nrows] / s[c]);
      u[free_rows[r] + f * m.nrows] = s[r] * (sum / a[r * w + r]);
    }
  return u;
}

inline double max_difference(const std::vector<double> &a, const std::vector<double> &b) {
  double largest = 0.0;
  for (size_t e = 0; e < a.size(); ++e) largest = std::max(largest, std::fabs(a[e] - b[e]));
  return largest;
}

#endif
