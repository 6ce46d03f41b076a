#include "mg_parts.h"

#include <algorithm>
#include <cmath>

namespace mg {

// Tarjan's algorithm with an explicit stack of calls: a part is complete
// once every row it reaches is numbered, so parts come out in dependency
// order (each part's couplings lead to itself or to parts numbered before).
StrongParts strong_parts(const Matrix &a, Poll *poll) {
  StrongParts parts;
  const int32_t n = a.n;
  parts.of.assign(n, -1);
  std::vector<int32_t> index(n, -1), low(n, 0), stack, call_row, call_entry;
  int32_t next_index = 0;
  auto open = [&](int32_t i) {
    index[i] = low[i] = next_index++;
    stack.push_back(i);
    call_row.push_back(i);
    call_entry.push_back(a.start[i]);
  };
  for (int32_t root = 0; root < n; ++root) {
    if (index[root] >= 0) continue;
    open(root);
    while (!call_row.empty()) {
      const int32_t i = call_row.back();
      const int32_t e = call_entry.back();
      if (e < a.start[i + 1]) {
        ++call_entry.back();
        const int32_t j = a.column[e];
        if (a.value[e] == 0.0) continue;
        if (index[j] < 0) open(j);
        else if (parts.of[j] < 0) low[i] = std::min(low[i], index[j]);
        continue;
      }
      tick(poll);
      call_row.pop_back();
      call_entry.pop_back();
      if (!call_row.empty()) low[call_row.back()] = std::min(low[call_row.back()], low[i]);
      if (low[i] != index[i]) continue;
      int32_t size = 0, j;
      do {
        j = stack.back();
        stack.pop_back();
        parts.of[j] = parts.count;
        ++size;
      } while (j != i);
      ++parts.count;
      parts.squares += static_cast<double>(size) * size;
      parts.cubes += static_cast<double>(size) * size * size;
      parts.largest = std::max(parts.largest, size);
    }
  }
  return parts;
}

std::vector<int32_t> dependency_order(const StrongParts &parts) {
  if (parts.count <= 1) return {};
  std::vector<int32_t> first(parts.count + 1, 0);
  for (const int32_t p : parts.of) ++first[p + 1];
  for (int32_t p = 0; p < parts.count; ++p) first[p + 1] += first[p];
  std::vector<int32_t> order(parts.of.size());
  for (size_t i = 0; i < parts.of.size(); ++i) order[first[parts.of[i]]++] = static_cast<int32_t>(i);
  return order;
}

namespace {

constexpr int32_t kDirectSize = 80;  // levels this small are factorised whole
// A level of several parts, each of up to kLargestDirectPart rows, is
// factorised where the factors take at most so many values per row and so
// much work per row (the sums of size^2 and size^3 over the level's rows).
// The cycle converges slowly on parts of one-way couplings (5,000 points
// each naming its 3 nearest: 44-300 iterations to 1e-8 on 12 draws, where
// 3-4 do with the parts factorised, their parts of up to 400 rows), and the
// factors of such a level take about as long as a few dozen iterations
// there; on symmetric levels it converges fast, and only parts of a few
// dozen rows are worth their factors.
constexpr int32_t kLargestDirectPart = 1024;
struct DirectBudget {
  double squares_per_row, cubes_per_row;
};
constexpr DirectBudget kOneWayBudget = {128.0, 65536.0};
constexpr DirectBudget kSymmetricBudget = {16.0, 1024.0};
// Whatever the level's size, factors of 8 MB and of a part of 256 rows.
constexpr double kDirectSquares = 1048576.0;
constexpr double kDirectCubes = 16777216.0;

}  // namespace

bool direct_by_parts_pays(const StrongParts &parts, int32_t n, bool symmetric) {
  if (n <= kDirectSize) return true;
  const DirectBudget &budget = symmetric ? kSymmetricBudget : kOneWayBudget;
  return parts.count > 1 && parts.largest <= kLargestDirectPart &&
         parts.squares <= std::max(budget.squares_per_row * n, kDirectSquares) &&
         parts.cubes <= std::max(budget.cubes_per_row * n, kDirectCubes);
}

namespace {

constexpr size_t kUpdatesPerTick = 16;

}  // namespace

bool PartsLu::factor(const Matrix &a, const StrongParts &parts, Poll *poll) {
  n_ = a.n;
  const int32_t count = std::max(parts.count, 1);
  part_start_.assign(count + 1, 0);
  for (int32_t i = 0; i < n_; ++i) ++part_start_[(parts.count > 1 ? parts.of[i] : 0) + 1];
  largest_ = 0;
  for (int32_t p = 0; p < count; ++p) {
    largest_ = std::max(largest_, part_start_[p + 1]);
    part_start_[p + 1] += part_start_[p];
  }
  row_.resize(n_);
  std::vector<int32_t> next(part_start_.begin(), part_start_.end() - 1), local(n_);
  for (int32_t i = 0; i < n_; ++i) {
    const int32_t p = parts.count > 1 ? parts.of[i] : 0;
    local[i] = next[p] - part_start_[p];
    row_[next[p]++] = i;
  }
  lu_start_.assign(count + 1, 0);
  for (int32_t p = 0; p < count; ++p) {
    const size_t s = part_start_[p + 1] - part_start_[p];
    lu_start_[p + 1] = lu_start_[p] + s * s;
  }
  lu_.assign(lu_start_[count], 0.0);
  pivot_.resize(n_);
  out_start_.assign(1, 0);
  out_column_.clear();
  out_value_.clear();
  std::vector<double> row_scale(n_);
  for (int32_t p = 0; p < count; ++p) {
    const int32_t first = part_start_[p];
    const size_t N = part_start_[p + 1] - first;
    double *lu = lu_.data() + lu_start_[p];
    for (size_t k = 0; k < N; ++k) {
      const int32_t i = row_[first + k];
      lu[k * N + k] = a.diagonal[i];
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
        const int32_t j = a.column[e];
        if (parts.count <= 1 || parts.of[j] == p) {
          lu[k * N + local[j]] = a.value[e];
        } else if (a.value[e] != 0.0) {
          out_column_.push_back(j);
          out_value_.push_back(a.value[e]);
        }
      }
      out_start_.push_back(static_cast<int32_t>(out_column_.size()));
      row_scale[k] = std::fabs(a.diagonal[i]);
    }
    int32_t *pivot = pivot_.data() + first;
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
  }
  return true;
}

namespace {

// x = LU^-1 x for one part's N x F values, the rows swapped as the factor's
// were. The fields are solved side by side: each one's sums are taken in the
// order of a solve of that field alone, and the fields' chains overlap.
template <class Fields>
void solve_part(Fields fields_type, size_t N, const double *lu, const int32_t *pivot, double *x) {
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

}  // namespace

void PartsLu::solve(int32_t fields, const double *r, double *x) {
  const int32_t count = static_cast<int32_t>(part_start_.size()) - 1;
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    if (count == 1) {
      if (x != r) std::copy(r, r + static_cast<size_t>(n_) * F, x);
      solve_part(fields_type, n_, lu_.data(), pivot_.data(), x);
      return;
    }
    work_.resize(static_cast<size_t>(largest_) * F);
    // Part by part: its right-hand side less what the parts before it give,
    // then its own solve. Each part reads only r's rows of its own.
    for (int32_t p = 0; p < count; ++p) {
      const int32_t first = part_start_[p];
      const size_t N = part_start_[p + 1] - first;
      double *t = work_.data();
      for (size_t k = 0; k < N; ++k) {
        const int32_t i = row_[first + k];
        for (size_t f = 0; f < F; ++f) t[k * F + f] = r[i * F + f];
        for (int32_t e = out_start_[first + k]; e < out_start_[first + k + 1]; ++e) {
          const double v = out_value_[e];
          const double *xj = x + static_cast<size_t>(out_column_[e]) * F;
          for (size_t f = 0; f < F; ++f) t[k * F + f] = t[k * F + f] - v * xj[f];
        }
      }
      solve_part(fields_type, N, lu_.data() + lu_start_[p], pivot_.data() + first, t);
      for (size_t k = 0; k < N; ++k)
        std::copy(t + k * F, t + (k + 1) * F, x + static_cast<size_t>(row_[first + k]) * F);
    }
  });
}

size_t PartsLu::bytes() const {
  return sizeof(double) * (lu_.capacity() + out_value_.capacity() + work_.capacity()) +
         sizeof(int32_t) * (part_start_.capacity() + row_.capacity() + pivot_.capacity() +
                            out_start_.capacity() + out_column_.capacity()) +
         sizeof(size_t) * lu_start_.capacity();
}

}  // namespace mg
