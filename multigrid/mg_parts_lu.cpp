#include "mg_parts_lu.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mg {

namespace {

// A level of several parts is factorised where the factors take at most so
// many values and so much work per row (size^2 and size^3 for a dense
// factor, as PartsLu counts them). The cycle converges slowly on parts of
// one-way couplings (5,000 points each naming its 3 nearest: 44-300
// iterations to 1e-8 on 12 draws, where 3-4 do with the parts factorised),
// and the factors of such a level take about as long as a few dozen
// iterations there; on symmetric levels it converges fast, and only parts
// of a few dozen rows are worth their factors.
struct DirectBudget {
  double values_per_row, work_per_row;
};
constexpr DirectBudget kOneWayBudget = {256.0, 65536.0};
constexpr DirectBudget kSymmetricBudget = {16.0, 1024.0};
// Whatever the level's size, factors of 8 MB and of a dense part of 256
// rows; and never factors of more than 2 GB. A 2-D one-way level in nested
// dissection takes some 700 MB at 10^6 rows and 1.45 GB at 2 x 10^6, where
// its cycle converges slowly (1414 x 1414 with 5% of links one way: 49
// iterations in 36 s on 8 threads, factorised 3 in 11 s; the process's peak
// 2.5 GB, that of Octave's A\B on the same rows 4.2 GB).
constexpr double kDirectValues = 1048576.0;
constexpr double kDirectWork = 16777216.0;
constexpr double kMostDirectValues = 268435456.0;
// Parts above this size take a profile factor: their rows in reverse
// Cuthill-McKee order, the fill within each row's envelope, no pivoting
// (a principal block of a nonsingular M-matrix is one, and elimination
// keeps its pivots positive). Smaller parts, and the coarsest level of a
// grid, take dense LU with partial pivoting.
constexpr int32_t kLargestDensePart = 256;
// Parts above this size take no profile factor: it would exceed any budget
// (a plain grid of 2^17 rows has an envelope of some 360 rows).
constexpr int32_t kLargestProfilePart = 1 << 17;
// Parts above this size take no nested factor either: on 2-D parts it
// holds some 85 values per row at 10^6 rows, and more beyond, past the cap.
constexpr int32_t kLargestNestedPart = 1 << 21;
// A nested-dissection factor's work is counted at this many times its
// multiply-adds, as a profile's is (PartsLu::plan): both take about as
// long per multiply-add.
constexpr double kNestedWorkScale = 3.0;
constexpr size_t kUpdatesPerTick = 16;

}  // namespace

bool direct_by_parts_pays(const Matrix &a, const StrongParts &parts, bool symmetric,
                          bool one_part, PartsLu &lu, Poll *poll, const Workers &w) {
  const double n = a.n;
  if (a.n > kDirectSize) {
    const bool single = parts.count <= 1;
    // A symmetric level in one part is coarsened; in parts beyond the dense
    // size they would pass its budget only as chains: not worth ordering
    // them at every level.
    if (symmetric && (single || parts.largest > kLargestDensePart)) return false;
    if (!symmetric && single && !one_part) return false;
  }
  const DirectBudget &budget = symmetric ? kSymmetricBudget : kOneWayBudget;
  const double most_work = std::max(budget.work_per_row * n, kDirectWork);
  if (a.n <= kDirectSize) {
    lu.plan(a, parts, poll, std::numeric_limits<double>::infinity(), w);
    return true;
  }
  lu.plan(a, parts, poll, most_work, w);
  return lu.values() <= std::min(std::max(budget.values_per_row * n, kDirectValues),
                                 kMostDirectValues) &&
         lu.work() <= most_work;
}

namespace {

// One part's couplings either way, between its rows' local positions
// 0 ... N-1 (the rows `rows`): local k's are adjacent[start[k] ... start[k+1]-1].
struct PartGraph {
  std::vector<int32_t> start, adjacent;
};
PartGraph part_graph(const Matrix &a, const Matrix &t, const std::vector<int32_t> &rows,
                     const std::vector<int32_t> &local, const std::vector<int32_t> &part_of) {
  const int32_t N = static_cast<int32_t>(rows.size());
  PartGraph g;
  g.start.assign(N + 1, 0);
  for (int32_t k = 0; k < N; ++k) {
    const int32_t i = rows[k];
    for (const Matrix *m : {&a, &t})
      for (int32_t e = m->start[i]; e < m->start[i + 1]; ++e)
        if (m->value[e] != 0.0 && part_of[m->column[e]] == part_of[i])
          g.adjacent.push_back(local[m->column[e]]);
    g.start[k + 1] = static_cast<int32_t>(g.adjacent.size());
  }
  return g;
}

// The local positions of a part in reverse Cuthill-McKee order of its
// graph, from a node of least degree moved once to the far end of its
// breadth-first levels.
std::vector<int32_t> reverse_cuthill_mckee(const PartGraph &g) {
  const int32_t N = static_cast<int32_t>(g.start.size()) - 1;
  const std::vector<int32_t> &start = g.start, &adjacent = g.adjacent;
  auto degree = [&](int32_t k) { return start[k + 1] - start[k]; };
  std::vector<int32_t> order, seen(N, 0), depth(N, 0), found;
  auto breadth_first = [&](int32_t from) {
    order.clear();
    std::fill(seen.begin(), seen.end(), 0);
    order.push_back(from);
    seen[from] = 1;
    depth[from] = 0;
    for (size_t head = 0; head < order.size(); ++head) {
      found.clear();
      for (int32_t e = start[order[head]]; e < start[order[head] + 1]; ++e)
        if (!seen[adjacent[e]]) {
          seen[adjacent[e]] = 1;
          depth[adjacent[e]] = depth[order[head]] + 1;
          found.push_back(adjacent[e]);
        }
      std::sort(found.begin(), found.end(), [&](int32_t u, int32_t v) {
        return degree(u) != degree(v) ? degree(u) < degree(v) : u < v;
      });
      order.insert(order.end(), found.begin(), found.end());
    }
  };
  int32_t from = 0;
  for (int32_t k = 1; k < N; ++k)
    if (degree(k) < degree(from)) from = k;
  breadth_first(from);
  // The last breadth-first level's node of least degree: far from `from`.
  from = order.back();
  for (size_t q = order.size(); q-- > 0 && depth[order[q]] == depth[order.back()];)
    if (degree(order[q]) < degree(from)) from = order[q];
  breadth_first(from);
  // A strongly connected part is connected either way; any row left out
  // (a part given as such without being one) comes last.
  for (int32_t k = 0; k < N; ++k)
    if (!seen[k]) order.push_back(k);
  std::reverse(order.begin(), order.end());
  return order;
}

// The first position of local row q's envelope (at position k): its
// first coupling either way to a row before it.
int32_t envelope_first(const PartGraph &g, int32_t q, int32_t k, const std::vector<int32_t> &position) {
  int32_t first = k;
  for (int32_t e = g.start[q]; e < g.start[q + 1]; ++e) first = std::min(first, position[g.adjacent[e]]);
  return first;
}

// A profile factor's work in `order`, counted as 3 (k - first)^2 per row.
double envelope_work(const PartGraph &g, const std::vector<int32_t> &order,
                     const std::vector<int32_t> &position) {
  double work = 0.0;
  for (int32_t k = 0; k < static_cast<int32_t>(order.size()); ++k) {
    const double width = k - envelope_first(g, order[k], k, position);
    work += 3.0 * width * width;
  }
  return work;
}

// A part's couplings among its rows, between their local positions.
Matrix part_matrix(const Matrix &a, const std::vector<int32_t> &rows,
                   const std::vector<int32_t> &local, const std::vector<int32_t> &part_of,
                   Poll *poll) {
  Matrix m;
  m.n = static_cast<int32_t>(rows.size());
  m.start.assign(m.n + 1, 0);
  m.diagonal.resize(m.n);
  for (int32_t k = 0; k < m.n; ++k) {
    tick(poll);
    const int32_t i = rows[k];
    m.diagonal[k] = a.diagonal[i];
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e)
      if (a.value[e] != 0.0 && part_of[a.column[e]] == part_of[i]) {
        m.column.push_back(local[a.column[e]]);
        m.value.push_back(a.value[e]);
      }
    m.start[k + 1] = static_cast<int32_t>(m.column.size());
  }
  return m;
}

}  // namespace

void PartsLu::plan(const Matrix &a, const StrongParts &parts, Poll *poll, double most_work,
                   const Workers &w) {
  n_ = a.n;
  const int32_t count = std::max(parts.count, 1);
  std::vector<int32_t> part_of = parts.count > 1 ? parts.of : std::vector<int32_t>(n_, 0);
  part_start_.assign(count + 1, 0);
  for (int32_t i = 0; i < n_; ++i) ++part_start_[part_of[i] + 1];
  largest_ = 0;
  for (int32_t p = 0; p < count; ++p) {
    largest_ = std::max(largest_, part_start_[p + 1]);
    part_start_[p + 1] += part_start_[p];
  }
  row_.resize(n_);
  std::vector<int32_t> next(part_start_.begin(), part_start_.end() - 1), local(n_);
  for (int32_t i = 0; i < n_; ++i) {
    const int32_t p = part_of[i];
    local[i] = next[p] - part_start_[p];
    row_[next[p]++] = i;
  }
  kind_.assign(count, Dense);
  nested_of_.assign(count, -1);
  nested_.clear();
  nested_rows_.clear();
  first_.assign(n_, 0);
  entry_start_.assign(n_ + 1, 0);
  lu_start_.assign(count + 1, 0);
  values_ = work_ = 0.0;
  const Matrix t = largest_ > kLargestDensePart ? transposed(a, poll) : Matrix();
  std::vector<int32_t> position(n_);
  for (int32_t p = 0; p < count; ++p) {
    const int32_t begin = part_start_[p], N = part_start_[p + 1] - begin;
    lu_start_[p + 1] = lu_start_[p];
    if (N <= kLargestDensePart) {
      lu_start_[p + 1] += static_cast<size_t>(N) * N;
      values_ += static_cast<double>(N) * N;
      work_ += static_cast<double>(N) * N * N;
      continue;
    }
    const std::vector<int32_t> rows(row_.begin() + begin, row_.begin() + begin + N);
    const PartGraph graph =
        N <= kLargestProfilePart ? part_graph(a, t, rows, local, part_of) : PartGraph();
    std::vector<int32_t> order;
    double profile_work = std::numeric_limits<double>::infinity();
    if (N <= kLargestProfilePart) {
      order = reverse_cuthill_mckee(graph);
      for (int32_t k = 0; k < N; ++k) position[order[k]] = k;
      profile_work = envelope_work(graph, order, position);
    }
    NestedLu nested;
    Matrix part = N <= kLargestNestedPart ? part_matrix(a, rows, local, part_of, poll) : Matrix();
    const double nested_most = std::min(profile_work, most_work - work_) / kNestedWorkScale;
    if (N <= kLargestNestedPart && nested.plan(part, nested_most, poll, w) &&
        kNestedWorkScale * nested.work() < profile_work) {
      kind_[p] = Nested;
      nested_of_[p] = static_cast<int32_t>(nested_.size());
      values_ += nested.values();
      work_ += kNestedWorkScale * nested.work();
      nested_.push_back(std::move(nested));
      nested_rows_.push_back(std::move(part));
      continue;
    }
    if (order.empty()) {
      values_ = work_ = std::numeric_limits<double>::infinity();
      return;
    }
    kind_[p] = Profile;
    for (int32_t k = 0; k < N; ++k) row_[begin + k] = rows[order[k]];
    // Row k's envelope: from its first coupling either way to a row before it.
    size_t entries = 0;
    for (int32_t k = 0; k < N; ++k) {
      const int32_t first = envelope_first(graph, order[k], k, position);
      first_[begin + k] = first;
      entry_start_[begin + k] = entries;
      entries += 2 * static_cast<size_t>(k - first) + 1;
    }
    lu_start_[p + 1] += entries;
    values_ += static_cast<double>(entries);
    work_ += profile_work;
    if (work_ > most_work) {
      values_ = work_ = std::numeric_limits<double>::infinity();
      return;
    }
  }
}

namespace {

// Dense LU with partial pivoting of one part's N x N values (row-major),
// the rows swapped as pivot[] says. False at a zero pivot.
bool factor_dense(size_t N, double *lu, int32_t *pivot, double *row_scale, Poll *poll) {
  for (size_t k = 0; k < N; ++k) {
    size_t best = k;
    for (size_t i = k + 1; i < N; ++i)
      if (std::fabs(lu[i * N + k]) > std::fabs(lu[best * N + k])) best = i;
    pivot[k] = static_cast<int32_t>(best);
    if (best != k) {
      std::swap_ranges(lu + k * N, lu + (k + 1) * N, lu + best * N);
      std::swap(row_scale[k], row_scale[best]);
    }
    // The step's updates, in rows' worth of a pass over a level.
    if (poll) poll->ticks(static_cast<int64_t>((N - k) * (N - k) / kUpdatesPerTick));
    const double d = lu[k * N + k];
    // A pivot at rounding level of its row: the level is singular in effect.
    if (!(std::fabs(d) > 1e-13 * row_scale[k])) return false;
    for (size_t i = k + 1; i < N; ++i) {
      const double l = lu[i * N + k] / d;
      lu[i * N + k] = l;
      for (size_t j = k + 1; j < N; ++j) lu[i * N + j] = lu[i * N + j] - l * lu[k * N + j];
    }
  }
  return true;
}

// The profile factor of one part, row by row (bordering): row k holds
// L(k, first_k ... k-1), then U(first_k ... k-1, k), then U(k, k), each
// entry found from the rows and columns before it in ascending order.
bool factor_profile(int32_t N, const int32_t *first, const size_t *entry, double *lu,
                    const double *diagonal, Poll *poll) {
  for (int32_t k = 0; k < N; ++k) {
    const int32_t fk = first[k];
    double *lk = lu + entry[k], *uk = lk + (k - fk);
    for (int32_t j = fk; j < k; ++j) {
      const int32_t fj = first[j], from = std::max(fk, fj);
      const double *lj = lu + entry[j], *uj = lj + (j - fj);
      double l = lk[j - fk], u = uk[j - fk];
      for (int32_t m = from; m < j; ++m) {
        l = l - lk[m - fk] * uj[m - fj];
        u = u - lj[m - fj] * uk[m - fk];
      }
      uk[j - fk] = u;
      lk[j - fk] = l / uj[j - fj];
    }
    double d = uk[k - fk];
    for (int32_t m = fk; m < k; ++m) d = d - lk[m - fk] * uk[m - fk];
    uk[k - fk] = d;
    if (poll) poll->ticks(static_cast<int64_t>((k - fk) * static_cast<int64_t>(k - fk) / kUpdatesPerTick));
    if (!(std::fabs(d) > 1e-13 * std::fabs(diagonal[k]))) return false;
  }
  return true;
}

}  // namespace

size_t PartsLu::entry(int32_t p, int32_t k, int32_t c) const {
  const int32_t begin = part_start_[p];
  if (kind_[p] == Dense) return static_cast<size_t>(k) * (part_start_[p + 1] - begin) + c;
  // Below the diagonal: row k's L; on or above it: column c's U.
  if (c < k) return entry_start_[begin + k] + (c - first_[begin + k]);
  const int32_t first = first_[begin + c];
  return entry_start_[begin + c] + (c - first) + (k - first);
}

bool PartsLu::factor(const Matrix &a, Poll *poll, const Workers &w) {
  const int32_t count = static_cast<int32_t>(part_start_.size()) - 1;
  lu_.assign(lu_start_[count], 0.0);
  pivot_.resize(n_);
  out_start_.assign(1, 0);
  out_column_.clear();
  out_value_.clear();
  std::vector<int32_t> part_of(n_), local(n_);
  for (int32_t p = 0; p < count; ++p)
    for (int32_t k = part_start_[p]; k < part_start_[p + 1]; ++k) {
      part_of[row_[k]] = p;
      local[row_[k]] = k - part_start_[p];
    }
  std::vector<double> scale(largest_);
  for (int32_t p = 0; p < count; ++p) {
    const int32_t begin = part_start_[p];
    const size_t N = part_start_[p + 1] - begin;
    double *lu = lu_.data() + lu_start_[p];
    // The part's couplings into its factor's places, the others to out_.
    // (a profile has no room for zeros outside its envelope).
    for (int32_t k = 0; k < static_cast<int32_t>(N); ++k) {
      const int32_t i = row_[begin + k];
      scale[k] = std::fabs(a.diagonal[i]);
      if (kind_[p] != Nested) lu[entry(p, k, k)] = a.diagonal[i];
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
        const int32_t j = a.column[e];
        if (part_of[j] == p) {
          if (kind_[p] == Dense || (kind_[p] == Profile && a.value[e] != 0.0))
            lu[entry(p, k, local[j])] = a.value[e];
        } else if (a.value[e] != 0.0) {
          out_column_.push_back(j);
          out_value_.push_back(a.value[e]);
        }
      }
      out_start_.push_back(static_cast<int32_t>(out_column_.size()));
    }
    if (kind_[p] == Nested) {
      const int32_t q = nested_of_[p];
      if (!nested_[q].factor(nested_rows_[q], poll, w)) return false;
      nested_rows_[q] = Matrix();
      continue;
    }
    const bool factored =
        kind_[p] == Profile ? factor_profile(static_cast<int32_t>(N), first_.data() + begin,
                                     entry_start_.data() + begin, lu, scale.data(), poll)
                    : factor_dense(N, lu, pivot_.data() + begin, scale.data(), poll);
    if (!factored) return false;
  }
  return true;
}

namespace {

// x = LU^-1 x for one dense part's N x F values, the rows swapped as the
// factor's were. The fields are solved side by side: each one's sums are
// taken in the order of a solve of that field alone, and the fields'
// chains overlap.
template <class Fields>
void solve_dense(Fields fields_type, size_t N, const double *lu, const int32_t *pivot, double *x) {
  const size_t F = fields_type.size();
  for (size_t k = 0; k < N; ++k) {
    const size_t p = pivot[k];
    if (p != k) std::swap_ranges(x + k * F, x + (k + 1) * F, x + p * F);
  }
  with_row(fields_type, [&](double *sum) {
    for (size_t i = 1; i < N; ++i) {
      for (size_t f = 0; f < F; ++f) sum[f] = x[i * F + f];
      for (size_t j = 0; j < i; ++j) {
        const double l = lu[i * N + j];
        for (size_t f = 0; f < F; ++f) sum[f] = sum[f] - l * x[j * F + f];
      }
      for (size_t f = 0; f < F; ++f) x[i * F + f] = sum[f];
    }
    for (size_t i = N; i-- > 0;) {
      for (size_t f = 0; f < F; ++f) sum[f] = x[i * F + f];
      for (size_t j = i + 1; j < N; ++j) {
        const double u = lu[i * N + j];
        for (size_t f = 0; f < F; ++f) sum[f] = sum[f] - u * x[j * F + f];
      }
      for (size_t f = 0; f < F; ++f) x[i * F + f] = sum[f] / lu[i * N + i];
    }
  });
}

// The same for a profile part: forward with L row by row, back with U
// column by column.
template <class Fields>
void solve_profile(Fields fields_type, int32_t N, const int32_t *first, const size_t *entry,
                   const double *lu, double *x) {
  const size_t F = fields_type.size();
  with_row(fields_type, [&](double *sum) {
    for (int32_t k = 0; k < N; ++k) {
      const double *lk = lu + entry[k];
      for (size_t f = 0; f < F; ++f) sum[f] = x[k * F + f];
      for (int32_t m = first[k]; m < k; ++m) {
        const double l = lk[m - first[k]];
        for (size_t f = 0; f < F; ++f) sum[f] = sum[f] - l * x[m * F + f];
      }
      for (size_t f = 0; f < F; ++f) x[k * F + f] = sum[f];
    }
  });
  for (int32_t k = N; k-- > 0;) {
    const double *uk = lu + entry[k] + (k - first[k]);
    const double d = uk[k - first[k]];
    for (size_t f = 0; f < F; ++f) x[k * F + f] = x[k * F + f] / d;
    for (int32_t m = first[k]; m < k; ++m) {
      const double u = uk[m - first[k]];
      for (size_t f = 0; f < F; ++f) x[m * F + f] = x[m * F + f] - u * x[k * F + f];
    }
  }
}

}  // namespace

void PartsLu::solve(int32_t fields, const double *r, double *x, const Workers &w) {
  const int32_t count = static_cast<int32_t>(part_start_.size()) - 1;
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    if (count == 1 && kind_[0] == Dense) {
      if (x != r) std::copy(r, r + static_cast<size_t>(n_) * F, x);
      solve_dense(fields_type, n_, lu_.data(), pivot_.data(), x);
      return;
    }
    work_rows_.resize(static_cast<size_t>(largest_) * F);
    // Part by part: its right-hand side less what the parts before it give,
    // then its own solve. Each part reads only r's rows of its own.
    for (int32_t p = 0; p < count; ++p) {
      const int32_t begin = part_start_[p];
      const size_t N = part_start_[p + 1] - begin;
      double *t = work_rows_.data();
      for (size_t k = 0; k < N; ++k) {
        const int32_t i = row_[begin + k];
        for (size_t f = 0; f < F; ++f) t[k * F + f] = r[i * F + f];
        for (int32_t e = out_start_[begin + k]; e < out_start_[begin + k + 1]; ++e) {
          const double v = out_value_[e];
          const double *xj = x + static_cast<size_t>(out_column_[e]) * F;
          for (size_t f = 0; f < F; ++f) t[k * F + f] = t[k * F + f] - v * xj[f];
        }
      }
      const double *lu = lu_.data() + lu_start_[p];
      if (kind_[p] == Nested)
        nested_[nested_of_[p]].solve(fields, t, t, poll_, w);
      else if (kind_[p] == Profile)
        solve_profile(fields_type, static_cast<int32_t>(N), first_.data() + begin,
                      entry_start_.data() + begin, lu, t);
      else
        solve_dense(fields_type, N, lu, pivot_.data() + begin, t);
      for (size_t k = 0; k < N; ++k)
        std::copy(t + k * F, t + (k + 1) * F, x + static_cast<size_t>(row_[begin + k]) * F);
    }
  });
}

int32_t PartsLu::parts_of_kind(Kind kind) const {
  return static_cast<int32_t>(std::count(kind_.begin(), kind_.end(), kind));
}

size_t PartsLu::bytes() const {
  size_t nested_bytes = 0;
  for (const NestedLu &lu : nested_) nested_bytes += lu.bytes();
  for (const Matrix &m : nested_rows_) nested_bytes += m.bytes();
  return sizeof(double) * (lu_.capacity() + out_value_.capacity() + work_rows_.capacity()) +
         sizeof(int32_t) * (part_start_.capacity() + row_.capacity() + pivot_.capacity() +
                            first_.capacity() + out_start_.capacity() + out_column_.capacity()) +
         sizeof(size_t) * (lu_start_.capacity() + entry_start_.capacity()) + kind_.capacity() +
         sizeof(int32_t) * nested_of_.capacity() + nested_bytes;
}

}  // namespace mg
