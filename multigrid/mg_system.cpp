#include "mg_system.h"

#include "mg_exact.h"
#include "mg_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace mg {

namespace {

bool is_free(const RelaxProblem &p, int32_t row) {
  return row < p.nnodes && p.node_flag[row] == kFreeNode;
}

double total_weight(const RelaxProblem &p, int32_t i);
double edge_weight(const RelaxProblem &p, int32_t i, int32_t j);

// A free node that names only itself, or neighbours at weight 0, with a
// positive total weight: the sweep keeps its value (up to rounding), and so
// does the solve, which leaves it out of the system and treats it as fixed.
bool holds_its_value(const RelaxProblem &p, int32_t i) {
  for (int32_t k = 0; k < p.K; ++k) {
    const int32_t j = neighbour_row(p, i, k);
    if (j != i && edge_weight(p, i, j) != 0.0) return false;
  }
  const double w = total_weight(p, i);
  return w > 0.0 && std::isfinite(w);
}

// A row whose value the solve finds.
bool is_unknown(const RelaxProblem &p, int32_t row) {
  return is_free(p, row) && !holds_its_value(p, row);
}

// The sweep's total weight W of free node i: K c_i + the neighbours' sum from 0.0.
double total_weight(const RelaxProblem &p, int32_t i) {
  double coeff_sum = 0.0;
  for (int32_t k = 0; k < p.K; ++k) coeff_sum = coeff_sum + p.coefficient[neighbour_row(p, i, k)];
  return static_cast<double>(p.K) * p.coefficient[i] + coeff_sum;
}

double edge_weight(const RelaxProblem &p, int32_t i, int32_t j) {
  return p.coefficient[j] + p.coefficient[i];
}

// Row a of the unscaled matrix, appended; whether a fixed neighbour weighs it.
Unsuited append_row(const RelaxProblem &p, const std::vector<int32_t> &index_of, int32_t i,
                    Matrix &m, char &weighed_by_fixed) {
  const int32_t first = static_cast<int32_t>(m.column.size());
  double diagonal = total_weight(p, i);
  for (int32_t k = 0; k < p.K; ++k) {
    const int32_t j = neighbour_row(p, i, k);
    const double w = edge_weight(p, i, j);
    if (!std::isfinite(w) || w < 0.0) return Unsuited::BadWeight;
    if (j == i) {
      diagonal = diagonal - w;
    } else if (j >= p.nnodes || index_of[j] < 0) {
      if (w != 0.0) weighed_by_fixed = 1;
    } else if (w != 0.0) {
      const int32_t b = index_of[j];
      auto e = std::find(m.column.begin() + first, m.column.end(), b);
      if (e == m.column.end()) {
        m.column.push_back(b);
        m.value.push_back(-w);
      } else {
        double &v = m.value[e - m.column.begin()];
        v = v - w;
      }
    }
  }
  if (!std::isfinite(diagonal) || diagonal < 0.0) return Unsuited::BadWeight;
  if (diagonal == 0.0) return Unsuited::ZeroWeight;
  m.diagonal.push_back(diagonal);
  m.start.push_back(static_cast<int32_t>(m.column.size()));
  return Unsuited::None;
}

template <class Vector>
Vector reordered(const Vector &v, const std::vector<int32_t> &order) {
  Vector out(order.size());
  for (size_t r = 0; r < order.size(); ++r) out[r] = v[order[r]];
  return out;
}

}  // namespace

namespace {

// The matrix of the free nodes that index_of numbers, renumbered where that
// numbering is far from local, scaled and prepared; whether a fixed neighbour
// (or a left-out one) weighs each row.
Unsuited assemble(const RelaxProblem &p, const std::vector<int32_t> &index_of, FreeSystem &s,
                  std::vector<char> &weighed_by_fixed, Poll *poll, const Workers &w) {
  const int32_t n = static_cast<int32_t>(s.row_of.size());
  weighed_by_fixed.assign(n, 0);
  // Each chunk of rows on its own, joined in order; the first row that
  // cannot be solved, in order, says why.
  std::vector<Matrix> chunks = chunks_with_room(
      n, [&](int32_t first, int32_t last) { return static_cast<size_t>(last - first) * p.K; });
  std::vector<Unsuited> why_not(chunks.size(), Unsuited::None);
  for_row_chunks(w, n, poll, [&](int32_t chunk, int32_t first, int32_t last) {
    Matrix &rows = chunks[chunk];
    for (int32_t a = first; a < last && why_not[chunk] == Unsuited::None; ++a)
      why_not[chunk] = append_row(p, index_of, s.row_of[a], rows, weighed_by_fixed[a]);
  });
  for (const Unsuited why : why_not)
    if (why != Unsuited::None) return why;
  Matrix &m = s.matrix;
  m = joined_rows(chunks, w);
  // Renumbered first, so that the passes below run through memory in order.
  const std::vector<int32_t> order = local_order(m, poll);
  if (!order.empty()) {
    m = permuted(m, order, poll);
    s.row_of = reordered(s.row_of, order);
    weighed_by_fixed = reordered(weighed_by_fixed, order);
  }
  s.scale.resize(m.n);
  for (int32_t a = 0; a < m.n; ++a) s.scale[a] = power_of_two_scale(m.diagonal[a]);
  scale_symmetrically(m, s.scale, poll, w);
  m.prepare(poll, w);
  s.symmetric = is_symmetric(m, poll, w);
  // One-way couplings: the strongly connected parts in dependency order, so
  // that Gauss-Seidel takes each part after the parts it reads.
  if (!s.symmetric) {
    const std::vector<int32_t> by_parts = dependency_order(strong_parts(m, poll));
    if (!by_parts.empty()) {
      m = permuted(m, by_parts, poll);
      m.prepare(poll, w);
      s.row_of = reordered(s.row_of, by_parts);
      s.scale = reordered(s.scale, by_parts);
      weighed_by_fixed = reordered(weighed_by_fixed, by_parts);
    }
  }
  return Unsuited::None;
}

// Numbers the weakly connected parts of the rows not `reached` (couplings
// either way; such rows couple to no reached row) and takes them out of the
// unknowns.
void leave_out_floating(const Matrix &a, const std::vector<char> &reached,
                        std::vector<int32_t> &index_of, FreeSystem &s) {
  std::vector<int32_t> root(a.n);
  for (int32_t i = 0; i < a.n; ++i) root[i] = i;
  auto find = [&](int32_t i) {
    while (root[i] != i) i = root[i] = root[root[i]];
    return i;
  };
  for (int32_t i = 0; i < a.n; ++i)
    if (!reached[i])
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
        const int32_t u = find(i), v = find(a.column[e]);
        if (u != v) root[std::max(u, v)] = std::min(u, v);
      }
  std::vector<int32_t> part_of_root(a.n, -1), kept;
  for (int32_t i = 0; i < a.n; ++i) {
    const int32_t row = s.row_of[i];
    if (reached[i]) {
      index_of[row] = static_cast<int32_t>(kept.size());
      kept.push_back(row);
      continue;
    }
    int32_t &part = part_of_root[find(i)];
    if (part < 0) part = s.floating_parts++;
    index_of[row] = -1;
    s.floating.push_back(row);
    s.floating_part.push_back(part);
  }
  s.row_of = std::move(kept);
}

}  // namespace

Unsuited build_free_system(const RelaxProblem &p, FreeSystem &s, Poll *poll, const Workers &w) {
  // Each node tested once (the test reads its neighbours, far apart in a
  // mesh numbered at random): index_of holds 0 for the unknowns until numbered.
  std::vector<int32_t> index_of(p.nnodes, -1);
  for_row_chunks(w, p.nnodes, poll, [&](int32_t, int32_t first, int32_t last) {
    for (int32_t i = first; i < last; ++i)
      if (is_unknown(p, i)) index_of[i] = 0;
  });
  s.row_of.reserve(std::count(index_of.begin(), index_of.end(), 0));
  for (int32_t i = 0; i < p.nnodes; ++i) {
    if (index_of[i] < 0) continue;
    index_of[i] = static_cast<int32_t>(s.row_of.size());
    s.row_of.push_back(i);
  }
  if (s.row_of.empty()) return Unsuited::NoFreeNode;
  std::vector<char> weighed_by_fixed;
  Unsuited why = assemble(p, index_of, s, weighed_by_fixed, poll, w);
  if (why != Unsuited::None) return why;
  const std::vector<char> reached =
      rows_reaching_fixed_nodes(s.matrix, s.symmetric, weighed_by_fixed, poll);
  if (std::find(reached.begin(), reached.end(), 0) != reached.end()) {
    leave_out_floating(s.matrix, reached, index_of, s);
    why = assemble(p, index_of, s, weighed_by_fixed, poll, w);
    if (why != Unsuited::None) return why;
  }
  return Unsuited::None;
}

void write_floating(const RelaxProblem &p, const FreeSystem &s) {
  for (int32_t f = 0; f < p.ncols; ++f) {
    std::vector<double> sum(s.floating_parts, 0.0);
    std::vector<int32_t> count(s.floating_parts, 0);
    double *x = p.potential + static_cast<size_t>(f) * p.nrows;
    for (size_t k = 0; k < s.floating.size(); ++k)
      if (std::isfinite(x[s.floating[k]])) {
        sum[s.floating_part[k]] = sum[s.floating_part[k]] + x[s.floating[k]];
        ++count[s.floating_part[k]];
      }
    for (size_t k = 0; k < s.floating.size(); ++k) {
      const int32_t part = s.floating_part[k];
      x[s.floating[k]] = count[part] > 0 ? sum[part] / count[part] : 0.0;
    }
  }
}

namespace {

// Calls each(j) for the rows that row i reads as fixed values.
template <class Each>
void for_fixed_neighbours(const RelaxProblem &p, const std::vector<char> &solved, int32_t i,
                          Each each) {
  for (int32_t k = 0; k < p.K; ++k) {
    const int32_t j = neighbour_row(p, i, k);
    if (j >= p.nnodes || !solved[j]) each(j);
  }
}

std::vector<char> solved_rows(const RelaxProblem &p, const FreeSystem &s) {
  std::vector<char> solved(p.nnodes, 0);
  for (const int32_t i : s.row_of) solved[i] = 1;
  return solved;
}

// 2^-E for the largest value m = f 2^E (f in [0.5, 1)); 1 for 0.
double field_scale_of(double largest) {
  if (!(largest > 0.0)) return 1.0;
  int exponent;
  std::frexp(largest, &exponent);
  return std::ldexp(1.0, -std::max(exponent, -1021));
}

}  // namespace

void scale_fields(const RelaxProblem &p, FreeSystem &s) {
  const std::vector<char> solved = solved_rows(p, s);
  std::vector<double> largest(p.ncols, 0.0);
  auto take = [&](int32_t row) {
    for (int32_t f = 0; f < p.ncols; ++f) {
      const double v = std::fabs(p.potential[row + static_cast<size_t>(f) * p.nrows]);
      if (std::isfinite(v)) largest[f] = std::max(largest[f], v);
    }
  };
  for (const int32_t i : s.row_of) {
    take(i);
    for_fixed_neighbours(p, solved, i, take);
  }
  s.field_scale.resize(p.ncols);
  for (int32_t f = 0; f < p.ncols; ++f) s.field_scale[f] = field_scale_of(largest[f]);
}

void start_and_residual(const RelaxProblem &p, const FreeSystem &s, const Matrix &matrix,
                        double *y, RightHandSide &b, double *r, Poll *poll, const Workers &w) {
  const size_t F = p.ncols;
  const std::vector<char> solved = solved_rows(p, s);
  const double rounding = compensated_rounding(p.K);
  for_row_chunks(w, matrix.n, poll, [&](int32_t, int32_t first, int32_t last) {
    std::vector<CompensatedSum> sums(F);
    for (int32_t a = first; a < last; ++a) {
      const int32_t i = s.row_of[a];
      const double sa = s.scale[a];
      for (size_t f = 0; f < F; ++f) {
        const double x0 = s.field_scale[f] * p.potential[i + f * p.nrows];
        y[a * F + f] = std::isfinite(x0) ? x0 / sa : 0.0;
        sums[f] = CompensatedSum();
      }
      // The iteration starts from the plain sum, the bound reads the compensated one.
      for (size_t f = 0; f < F; ++f) r[a * F + f] = 0.0;
      for_fixed_neighbours(p, solved, i, [&](int32_t j) {
        const double weight = sa * edge_weight(p, i, j);
        for (size_t f = 0; f < F; ++f) {
          const double x = s.field_scale[f] * p.potential[j + f * p.nrows];
          r[a * F + f] = r[a * F + f] + weight * x;
          sums[f].add_product(weight, x);
        }
      });
      for (size_t f = 0; f < F; ++f) {
        const Pair sum = two_sum(sums[f].sum, sums[f].error);
        b.high[a * F + f] = sum.high;
        b.low[a * F + f] = sum.low;
        b.rounding[a * F + f] = rounding * sums[f].size;
      }
    }
  });
  residual(w, matrix, p.ncols, r, y, r);
}

void write_potential(const RelaxProblem &p, const FreeSystem &s, const double *y,
                     const Workers &w) {
  const size_t F = p.ncols;
  for_row_chunks(w, static_cast<int32_t>(s.row_of.size()), nullptr,
                 [&](int32_t, int32_t first, int32_t last) {
                   for (int32_t a = first; a < last; ++a)
                     for (size_t f = 0; f < F; ++f)
                       p.potential[s.row_of[a] + f * p.nrows] =
                           (s.scale[a] * y[a * F + f]) / s.field_scale[f];
                 });
}

namespace {

constexpr int32_t kProbeRows = 4096;
constexpr int64_t kNearRows = 4096;  // a coupling this close in the numbering stays in cache

bool numbering_is_local(const Matrix &a) {
  const int32_t step = std::max(1, a.n / kProbeRows);
  int64_t near = 0, far = 0;
  for (int32_t i = 0; i < a.n; i += step)
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e)
      (std::llabs(int64_t{a.column[e]} - i) < kNearRows ? near : far) += 1;
  return far <= near;
}

}  // namespace

std::vector<int32_t> local_order(const Matrix &a, Poll *poll) {
  if (numbering_is_local(a)) return {};
  std::vector<int32_t> order;
  order.reserve(a.n);
  std::vector<char> seen(a.n, 0);
  auto degree = [&](int32_t i) { return a.start[i + 1] - a.start[i]; };
  std::vector<int32_t> found;
  for (int32_t seed = 0; seed < a.n; ++seed) {
    if (seen[seed]) continue;
    seen[seed] = 1;
    order.push_back(seed);
    for (size_t head = order.size() - 1; head < order.size(); ++head) {
      tick(poll);
      const int32_t i = order[head];
      found.clear();
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e)
        if (!seen[a.column[e]]) {
          seen[a.column[e]] = 1;
          found.push_back(a.column[e]);
        }
      std::sort(found.begin(), found.end(), [&](int32_t u, int32_t v) {
        return degree(u) != degree(v) ? degree(u) < degree(v) : u < v;
      });
      order.insert(order.end(), found.begin(), found.end());
    }
  }
  return order;
}

Matrix permuted(const Matrix &a, const std::vector<int32_t> &order, Poll *poll) {
  std::vector<int32_t> position(a.n);
  for (int32_t r = 0; r < a.n; ++r) position[order[r]] = r;
  Matrix m;
  m.n = a.n;
  m.diagonal = reordered(a.diagonal, order);
  m.column.reserve(a.entries());
  m.value.reserve(a.entries());
  m.start.reserve(a.n + 1);
  for (int32_t r = 0; r < a.n; ++r) {
    tick(poll);
    const int32_t i = order[r];
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
      m.column.push_back(position[a.column[e]]);
      m.value.push_back(a.value[e]);
    }
    m.start.push_back(static_cast<int32_t>(m.column.size()));
  }
  return m;
}

std::vector<char> rows_reaching_fixed_nodes(const Matrix &a, bool symmetric,
                                            const std::vector<char> &weighed_by_fixed,
                                            Poll *poll) {
  // Row j reaches them when a fixed node weighs it or it couples to a row that does.
  const Matrix transpose = symmetric ? Matrix() : transposed(a, poll);
  const Matrix &coupled_from = symmetric ? a : transpose;
  std::vector<char> reached(weighed_by_fixed);
  std::vector<int32_t> queue;
  for (int32_t i = 0; i < a.n; ++i)
    if (reached[i]) queue.push_back(i);
  for (size_t head = 0; head < queue.size(); ++head) {
    tick(poll);
    const int32_t k = queue[head];
    for (int32_t e = coupled_from.start[k]; e < coupled_from.start[k + 1]; ++e) {
      const int32_t j = coupled_from.column[e];
      if (!reached[j] && coupled_from.value[e] != 0.0) {
        reached[j] = 1;
        queue.push_back(j);
      }
    }
  }
  return reached;
}

}  // namespace mg
