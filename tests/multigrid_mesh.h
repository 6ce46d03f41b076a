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

// A side x side grid_mesh whose coefficients are 10^u, u uniform in
// [-decades, decades].
inline Mesh log_uniform_grid(int side, int fields, double decades, uint64_t seed) {
  Mesh m = grid_mesh(side, side, 1, fields, seed);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> exponent(-decades, decades);
  for (double &c : m.coefficient) c = std::pow(10.0, exponent(rng));
  return m;
}

// Coefficient `value` at a random `share` of the nodes: inclusions of a
// material far more conductive than the rest.
inline Mesh with_inclusions(Mesh m, double share, double value, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> roll(0.0, 1.0);
  for (double &c : m.coefficient)
    if (roll(rng) < share) c = value;
  return m;
}

// Coefficient `value` on count x count separate squares of side `side`, set
// evenly over an nx x ny grid numbered naturally.
inline Mesh with_squares(Mesh m, int nx, int ny, int count, int side, double value) {
  for (int a = 0; a < count; ++a)
    for (int b = 0; b < count; ++b)
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          const int gx = (2 * a + 1) * nx / (2 * count) - side / 2 + x;
          const int gy = (2 * b + 1) * ny / (2 * count) - side / 2 + y;
          m.coefficient[gx + nx * gy] = value;
        }
  return m;
}

// Coefficients 10^u, u uniform in [-decades, decades].
inline Mesh with_log_uniform(Mesh m, double decades, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-decades, decades);
  for (double &c : m.coefficient) c = std::pow(10.0, u(rng));
  return m;
}

// Fixes the free nodes whose lists never lead to a fixed node (a part
// whose potential the equations leave open).
inline void fix_unreached(Mesh &m) {
  const int n = m.nnodes();
  std::vector<std::vector<int>> listed_by(n);
  std::vector<int> queue;
  std::vector<char> reached(n, 0);
  for (int i = 0; i < n; ++i) {
    if (m.node_flag[i] != -1.0) {
      reached[i] = 1;
      queue.push_back(i);
      continue;
    }
    for (int k = 0; k < m.K; ++k) {
      const int j = static_cast<int>(m.neighbours[i + static_cast<size_t>(k) * m.nbrows]) - 1;
      if (j >= n) reached[i] = 1, queue.push_back(i);
      else if (j != i) listed_by[j].push_back(i);
    }
  }
  for (size_t head = 0; head < queue.size(); ++head)
    for (const int i : listed_by[queue[head]])
      if (!reached[i]) reached[i] = 1, queue.push_back(i);
  for (int i = 0; i < n; ++i)
    if (!reached[i]) m.node_flag[i] = 0.0;
}

// Random points in the unit square, those within `free_radius` of its centre
// free; each free point lists its k nearest others one way, k from k_min to
// k_max at random, its row padded with itself up to k_max columns. Fixed
// points hold values that differ by field.
inline Mesh nearest_mesh(int npoints, int k_min, int k_max, double free_radius, int fields,
                         uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0), value(-1.0, 1.0);
  std::uniform_int_distribution<int> count(k_min, k_max);
  std::vector<double> px(npoints), py(npoints);
  for (int i = 0; i < npoints; ++i) px[i] = coordinate(rng), py[i] = coordinate(rng);
  // Buckets of about two points for the search.
  const int side = std::max(1, static_cast<int>(std::sqrt(npoints / 2.0)));
  std::vector<std::vector<int>> bucket(static_cast<size_t>(side) * side);
  auto cell = [&](double v) { return std::min(side - 1, static_cast<int>(v * side)); };
  for (int i = 0; i < npoints; ++i) bucket[cell(px[i]) + side * cell(py[i])].push_back(i);
  Mesh m;
  m.nrows = m.nbrows = npoints;
  m.ncols = fields;
  m.K = k_max;
  m.potential.assign(static_cast<size_t>(npoints) * fields, 0.0);
  m.coefficient.assign(npoints, 1.0);
  m.node_flag.assign(npoints, 0.0);
  m.neighbours.assign(static_cast<size_t>(npoints) * k_max, 0.0);
  std::vector<std::pair<double, int>> near;
  for (int i = 0; i < npoints; ++i) {
    const double dx = px[i] - 0.5, dy = py[i] - 0.5;
    if (dx * dx + dy * dy >= free_radius * free_radius) {
      for (int f = 0; f < fields; ++f) m.potential[i + static_cast<size_t>(f) * npoints] = value(rng);
      continue;
    }
    m.node_flag[i] = -1.0;
    const int k = count(rng);
    for (int reach = 1;; ++reach) {
      near.clear();
      const int cx = cell(px[i]), cy = cell(py[i]);
      for (int y = std::max(0, cy - reach); y <= std::min(side - 1, cy + reach); ++y)
        for (int x = std::max(0, cx - reach); x <= std::min(side - 1, cx + reach); ++x)
          for (const int j : bucket[x + side * y])
            if (j != i) {
              const double ex = px[j] - px[i], ey = py[j] - py[i];
              near.push_back({ex * ex + ey * ey, j});
            }
      // Complete once the k-th nearest lies within the searched square.
      if (static_cast<int>(near.size()) < k) continue;
      std::partial_sort(near.begin(), near.begin() + k, near.end());
      if (near[k - 1].first <= std::pow(static_cast<double>(reach) / side, 2)) break;
    }
    for (int c = 0; c < k_max; ++c)
      m.neighbours[i + static_cast<size_t>(c) * npoints] = (c < k ? near[c].second : i) + 1;
  }
  fix_unreached(m);
  return m;
}

// A grid with `copies` free nodes hanging off it one way in chains of
// `length`, each node naming only the one before it (the first a node of
// the grid): every chain node is a part of its own.
inline Mesh grid_with_chains(int side, int copies, int length) {
  Mesh m = grid_mesh(side, side, 1, 1, 68);
  const int grid = m.nrows, n = grid + copies;
  std::vector<double> neighbours(static_cast<size_t>(n) * m.K, 0.0);
  for (int k = 0; k < m.K; ++k)
    std::copy_n(m.neighbours.begin() + static_cast<size_t>(k) * grid, grid,
                neighbours.begin() + static_cast<size_t>(k) * n);
  for (int c = 0; c < copies; ++c) {
    const int i = grid + c;
    const int before = c % length == 0 ? side + 1 + (c / length) % (side - 2) : i - 1;
    neighbours[i] = before + 1;
    for (int k = 1; k < m.K; ++k) neighbours[i + static_cast<size_t>(k) * n] = i + 1;
  }
  m.nrows = m.nbrows = n;
  m.neighbours = std::move(neighbours);
  m.potential.resize(n, 0.0);
  m.coefficient.resize(n, 1.0);
  m.node_flag.resize(n, -1.0);
  return m;
}

// Meshes side by side, the rows of each numbered after the previous ones'
// (every mesh with as many neighbour columns, rows and nodes alike).
inline Mesh side_by_side(const std::vector<Mesh> &parts) {
  Mesh m;
  m.ncols = parts.front().ncols;
  m.K = parts.front().K;
  for (const Mesh &p : parts) m.nrows += p.nrows;
  m.nbrows = m.nrows;
  m.potential.assign(static_cast<size_t>(m.nrows) * m.ncols, 0.0);
  m.neighbours.assign(static_cast<size_t>(m.nrows) * m.K, 0.0);
  int first = 0;
  for (const Mesh &p : parts) {
    for (int i = 0; i < p.nrows; ++i) {
      for (int f = 0; f < m.ncols; ++f)
        m.potential[first + i + static_cast<size_t>(f) * m.nrows] = p.potential[i + static_cast<size_t>(f) * p.nrows];
      for (int k = 0; k < m.K; ++k) {
        const double j = p.neighbours[i + static_cast<size_t>(k) * p.nbrows];
        m.neighbours[first + i + static_cast<size_t>(k) * m.nrows] = j > 0 ? j + first : 0.0;
      }
    }
    m.coefficient.insert(m.coefficient.end(), p.coefficient.begin(), p.coefficient.end());
    m.node_flag.insert(m.node_flag.end(), p.node_flag.begin(), p.node_flag.end());
    first += p.nrows;
  }
  return m;
}

// A chain of n nodes, the first fixed at `value`, each free one listing the
// one before and the one after (the last lists itself instead).
inline Mesh chain_mesh(int n, double value) {
  Mesh m = line_mesh(n);
  m.potential.assign(n, 0.0);
  m.potential.front() = value;
  m.node_flag.back() = -1.0;
  m.neighbours[n - 1] = n - 1;
  m.neighbours[2 * n - 1] = n;
  return m;
}

// `count` copies of a mesh side by side, each part's fixed values its own.
inline Mesh copies(const Mesh &part, int count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<Mesh> parts(count, part);
  for (Mesh &p : parts)
    for (int i = 0; i < p.nnodes(); ++i)
      if (p.node_flag[i] != -1.0)
        for (int f = 0; f < p.ncols; ++f) p.potential[i + static_cast<size_t>(f) * p.nrows] = value(rng);
  return side_by_side(parts);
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

// Makes a share of a grid's links one way: free node i lists itself in
// place of neighbour j, where both keep three links that way (i to others,
// others to j), so that every free node still reaches and is reached.
inline void drop_links_one_way(Mesh &m, double share, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> roll(0.0, 1.0);
  const size_t n = m.nnodes();
  std::vector<int> out(n, 0), in(n, 0);
  auto free = [&](size_t i) { return m.node_flag[i] == -1.0; };
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < m.K && free(i); ++k) {
      const size_t j = static_cast<size_t>(m.neighbours[i + k * static_cast<size_t>(m.nbrows)]) - 1;
      if (j != i) ++out[i], ++in[j];
    }
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < m.K && free(i); ++k) {
      double &listed = m.neighbours[i + k * static_cast<size_t>(m.nbrows)];
      const size_t j = static_cast<size_t>(listed) - 1;
      if (j == i || !(roll(rng) < share)) continue;
      if (out[i] <= 3 || (free(j) && in[j] <= 3)) continue;
      --out[i], --in[j];
      listed = static_cast<double>(i + 1);
    }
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
// floating parts at their mean start values; refined twice with residuals in
// long double, so that the reference stays far more exact than the bounds
// it checks where the coefficients jump by 1e6 (elimination alone is only as
// exact as the condition number allows).
inline std::vector<double> dense_fixed_point(const Mesh &mesh) {
  const Mesh m = with_floating_fixed(mesh);
  std::vector<int> index(m.nrows, -1), free_rows;
  for (int i = 0; i < m.nnodes(); ++i)
    if (m.node_flag[i] == -1.0 && !keeps_its_value(m, i)) {
      index[i] = static_cast<int>(free_rows.size());
      free_rows.push_back(i);
    }
  const size_t n = free_rows.size(), F = m.ncols, w = n + F;
  // The diagonal is the sweep's total weight as it rounds it, less the
  // weights of self-listings; the fixed neighbours' terms are summed in long
  // double as well as in double.
  std::vector<double> a(n * w, 0.0);
  std::vector<long double> b(n * F, 0.0L);
  for (size_t r = 0; r < n; ++r) {
    const int i = free_rows[r];
    auto neighbour = [&](int k) {
      return static_cast<int>(m.neighbours[i + static_cast<size_t>(k) * m.nbrows]) - 1;
    };
    double coeff_sum = 0.0;
    for (int k = 0; k < m.K; ++k) coeff_sum = coeff_sum + m.coefficient[neighbour(k)];
    a[r * w + r] = static_cast<double>(m.K) * m.coefficient[i] + coeff_sum;
    for (int k = 0; k < m.K; ++k) {
      const int j = neighbour(k);
      const double weight = m.coefficient[i] + m.coefficient[j];
      if (j == i) a[r * w + r] -= weight;
      else if (index[j] >= 0) a[r * w + index[j]] -= weight;
      else
        for (size_t f = 0; f < F; ++f) {
          a[r * w + n + f] += weight * m.potential[j + f * m.nrows];
          b[r * F + f] += static_cast<long double>(weight) * m.potential[j + f * m.nrows];
        }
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
  // A mesh's rows hold a few entries: a row with no entry in column k keeps
  // its values, and only the pivot row's nonzero entries change the others.
  const std::vector<double> scaled = a;
  // The multipliers are kept where they eliminate, and each step's pivot row.
  std::vector<size_t> pivot_columns, pivot_row(n);
  for (size_t k = 0; k < n; ++k) {
    size_t p = k;
    for (size_t r = k + 1; r < n; ++r)
      if (std::fabs(a[r * w + k]) > std::fabs(a[p * w + k])) p = r;
    pivot_row[k] = p;
    for (size_t c = 0; c < w; ++c) std::swap(a[k * w + c], a[p * w + c]);
    pivot_columns.clear();
    for (size_t c = k + 1; c < w; ++c)
      if (a[k * w + c] != 0.0) pivot_columns.push_back(c);
    for (size_t r = k + 1; r < n; ++r) {
      if (a[r * w + k] == 0.0) continue;
      const double l = a[r * w + k] / a[k * w + k];
      for (const size_t c : pivot_columns) a[r * w + c] -= l * a[k * w + c];
      a[r * w + k] = l;
    }
  }
  // y = (scaled system)^-1 rhs through the factors, rhs in place: the rows
  // swapped as the multipliers were, then the two triangles.
  auto solve = [&](std::vector<double> &rhs) {
    for (size_t k = 0; k < n; ++k) std::swap(rhs[k], rhs[pivot_row[k]]);
    for (size_t k = 0; k < n; ++k) {
      for (size_t r = k + 1; r < n; ++r)
        if (a[r * w + k] != 0.0) rhs[r] -= a[r * w + k] * rhs[k];
    }
    for (size_t r = n; r-- > 0;) {
      double sum = rhs[r];
      for (size_t c = r + 1; c < n; ++c) sum -= a[r * w + c] * rhs[c];
      rhs[r] = sum / a[r * w + r];
    }
  };
  std::vector<double> u = m.potential, y(n), residual(n);
  for (size_t f = 0; f < F; ++f) {
    for (size_t r = 0; r < n; ++r) y[r] = scaled[r * w + n + f];
    solve(y);
    for (int refinement = 0; refinement < 2; ++refinement) {
      for (size_t r = 0; r < n; ++r) {
        long double sum = s[r] * b[r * F + f];
        for (size_t c = 0; c < n; ++c)
          if (scaled[r * w + c] != 0.0) sum -= static_cast<long double>(scaled[r * w + c]) * y[c];
        residual[r] = static_cast<double>(sum);
      }
      solve(residual);
      for (size_t r = 0; r < n; ++r) y[r] += residual[r];
    }
    for (size_t r = 0; r < n; ++r) u[free_rows[r] + f * m.nrows] = s[r] * y[r];
  }
  return u;
}

inline double max_difference(const std::vector<double> &a, const std::vector<double> &b) {
  double largest = 0.0;
  for (size_t e = 0; e < a.size(); ++e) largest = std::max(largest, std::fabs(a[e] - b[e]));
  return largest;
}

#endif
