#include "mg_hierarchy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mg {

namespace {

// The quality of aggregate {i, j} of a symmetric M-matrix with zero row sums
// but for the excess (Napov and Notay's bound for pairwise aggregation), as
// numerator and denominator: near 1 for a strong coupling that carries most
// of both rows, large for a weak one. Each node's diagonal plus off-diagonal
// sum, and its excess, come in units of its kernel value squared; `ratio` =
// kernel(i) / kernel(j) brings both rows to the units of kernel(i) kernel(j),
// where a_ij is. With x = -a_ij:
//   (x + XY / (X + Y)) / (x + UV / (U + V)),  X, Y = the rows' weight less 2x,
//   U, V = the rows' excess.
struct Quality {
  double num, den;
};
Quality pair_quality(double weight_i, double excess_i, double weight_j, double excess_j,
                     double ratio, double inverse_ratio, double aij) {
  const double X = ratio * weight_i + 2.0 * aij, Y = weight_j * inverse_ratio + 2.0 * aij;
  const double U = ratio * excess_i, V = excess_j * inverse_ratio;
  const double x = -aij;
  const double outer = U + V > 0.0 ? U * V / (U + V) : 0.0;
  return {x * (X + Y) + X * Y, (X + Y) * (x + outer)};
}

bool is_merged(const std::vector<char> &merged, int32_t i) { return !merged.empty() && merged[i]; }

// The couplings of row i that dominate the rest: sorted by their share of
// the row in the unscaled matrix, the first m whose smallest carries
// kDominance times what the couplings after it and the row's excess carry
// together, for the smallest such m short of the whole row (a row whose
// couplings are alike has none). Their nodes move with node i: the
// smoother cannot tell them apart, and a pairing would split them. With
// `dead_end`, a row of one coupling has it too unless its excess carries a
// tenth as much: the node follows its one neighbour (a pocket that a merged
// region encloses), though not a group merged in this step, whose row has
// a spread of its own (a chain merged from its end would merge on and on).
constexpr double kDominance = 10.0;
void dominant_couplings(const Matrix &a, const std::vector<double> &kernel, int32_t i,
                        bool dead_end, std::vector<std::pair<double, int32_t>> &share,
                        std::vector<int32_t> &dominant) {
  share.clear();
  dominant.clear();
  const double inverse = 1.0 / kernel[i];
  auto share_of = [&](int32_t e) { return -a.value[e] * (kernel[a.column[e]] * inverse); };
  const int32_t count = a.start[i + 1] - a.start[i];
  double rest = a.diagonal[i];
  if (count == 1) {
    const double only = share_of(a.start[i]);
    if (dead_end && only >= kDominance * std::max(0.0, rest - only))
      dominant.push_back(a.column[a.start[i]]);
    return;
  }
  // The last coupling always counts in the rest: without a spread of
  // kDominance between the largest and the smallest, none dominates (the
  // rows of most meshes, told before anything is sorted).
  double smallest = std::numeric_limits<double>::infinity(), largest = 0.0;
  for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
    smallest = std::min(smallest, share_of(e));
    largest = std::max(largest, share_of(e));
  }
  if (count == 0 || !(largest >= kDominance * smallest)) return;
  for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
    share.push_back({share_of(e), a.column[e]});
    rest = rest - share.back().first;
  }
  std::sort(share.begin(), share.end(), [](const std::pair<double, int32_t> &u,
                                           const std::pair<double, int32_t> &v) {
    return u.first != v.first ? u.first > v.first : u.second < v.second;
  });
  rest = std::max(0.0, rest);
  for (size_t m = share.size(); m-- > 1;) rest = rest + share[m].first;
  // rest: what the couplings after the first one carry, with the excess.
  for (size_t m = 0; m + 1 < share.size(); ++m) {
    if (share[m].first >= kDominance * rest) {
      for (size_t d = 0; d <= m; ++d) dominant.push_back(share[d].second);
      return;
    }
    rest = rest - share[m + 1].first;
  }
}

}  // namespace

int32_t pair_nodes(const Matrix &a, const std::vector<double> &kernel, double max_quality,
                   const std::vector<char> &alone, std::vector<int32_t> &aggregate,
                   Poll *poll) {
  // Per node: diagonal plus off-diagonal weight, and excess, in the unscaled
  // matrix in units of kernel(i)^2.
  // The kernel's values are powers of two: multiplying by their inverses is exact.
  std::vector<double> rows(2 * static_cast<size_t>(a.n)), inverse(a.n);
  for (int32_t i = 0; i < a.n; ++i) inverse[i] = 1.0 / kernel[i];
  for (int32_t i = 0; i < a.n; ++i) {
    tick(poll);
    double sum = 0.0;
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e)
      sum = sum - a.value[e] * (kernel[a.column[e]] * inverse[i]);
    rows[2 * i] = a.diagonal[i] + sum;
    rows[2 * i + 1] = std::max(0.0, a.diagonal[i] - sum);
  }
  aggregate.assign(a.n, -1);
  int32_t ncoarse = 0;
  for (int32_t i = 0; i < a.n; ++i) {
    tick(poll);
    if (aggregate[i] >= 0 || a.start[i] == a.start[i + 1]) continue;
    int32_t partner = -1;
    if (!alone.empty() && alone[i]) {
      aggregate[i] = ncoarse++;
      continue;
    }
    Quality best = {max_quality, 1.0};
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
      const int32_t j = a.column[e];
      if (aggregate[j] >= 0 || !(a.value[e] < 0.0) || (!alone.empty() && alone[j])) continue;
      const Quality q = pair_quality(rows[2 * i], rows[2 * i + 1], rows[2 * size_t(j)],
                                     rows[2 * size_t(j) + 1], kernel[i] * inverse[j],
                                     kernel[j] * inverse[i], a.value[e]);
      // q < best without a division; a NaN quality never wins.
      if (q.num * best.den < best.num * q.den) {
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

Matrix galerkin(const Matrix &a, const std::vector<int32_t> &aggregate,
                const std::vector<double> &weight, int32_t ncoarse, Poll *poll) {
  // Members of each aggregate in ascending order.
  std::vector<int32_t> first(ncoarse + 1, 0), member(a.n);
  for (int32_t i = 0; i < a.n; ++i)
    if (aggregate[i] >= 0) ++first[aggregate[i] + 1];
  for (int32_t c = 0; c < ncoarse; ++c) first[c + 1] += first[c];
  {
    std::vector<int32_t> next(first.begin(), first.end() - 1);
    for (int32_t i = 0; i < a.n; ++i)
      if (aggregate[i] >= 0) member[next[aggregate[i]]++] = i;
  }
  Matrix c;
  c.n = ncoarse;
  c.diagonal.assign(ncoarse, 0.0);
  c.start.reserve(ncoarse + 1);
  c.column.reserve(a.entries());  // P^T A P has no more entries than A
  c.value.reserve(a.entries());
  std::vector<int32_t> slot(ncoarse, -1);
  for (int32_t I = 0; I < ncoarse; ++I) {
    tick(poll);
    const size_t row_first = c.column.size();
    double diagonal = 0.0;
    for (int32_t m = first[I]; m < first[I + 1]; ++m) {
      const int32_t i = member[m];
      const double wi = weight[i];
      diagonal = diagonal + (wi * a.diagonal[i]) * wi;
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
        const int32_t j = a.column[e], J = aggregate[j];
        const double v = (wi * a.value[e]) * weight[j];
        if (J == I) {
          diagonal = diagonal + v;
        } else if (slot[J] < 0) {
          slot[J] = static_cast<int32_t>(c.column.size());
          c.column.push_back(J);
          c.value.push_back(v);
        } else {
          c.value[slot[J]] = c.value[slot[J]] + v;
        }
      }
    }
    for (size_t e = row_first; e < c.column.size(); ++e) slot[c.column[e]] = -1;
    c.diagonal[I] = diagonal;
    c.start.push_back(static_cast<int32_t>(c.column.size()));
  }
  c.column.shrink_to_fit();
  c.value.shrink_to_fit();
  return c;
}

int32_t merge_dominant(const Matrix &a, const std::vector<double> &kernel,
                       const std::vector<char> &merged, std::vector<int32_t> &aggregate,
                       Poll *poll) {
  // Union-find over the dominant couplings, each set's root its smallest member.
  std::vector<int32_t> root(a.n);
  for (int32_t i = 0; i < a.n; ++i) root[i] = i;
  auto find = [&](int32_t i) {
    while (root[i] != i) i = root[i] = root[root[i]];
    return i;
  };
  std::vector<std::pair<double, int32_t>> share;
  std::vector<int32_t> dominant;
  for (int32_t i = 0; i < a.n; ++i) {
    tick(poll);
    dominant_couplings(a, kernel, i, !is_merged(merged, i), share, dominant);
    for (const int32_t j : dominant) {
      const int32_t u = find(i), v = find(j);
      if (u != v) root[std::max(u, v)] = std::min(u, v);
    }
  }
  aggregate.assign(a.n, -1);
  int32_t ncoarse = 0;
  for (int32_t i = 0; i < a.n; ++i) {
    const int32_t r = find(i);
    if (r != i) aggregate[i] = aggregate[r];
    else if (a.start[i] < a.start[i + 1]) aggregate[i] = ncoarse++;  // else no couplings
  }
  return ncoarse;
}

bool has_dominant_couplings(const Matrix &a, const std::vector<double> &kernel,
                            const std::vector<char> &merged, Poll *poll) {
  std::vector<std::pair<double, int32_t>> share;
  std::vector<int32_t> dominant;
  for (int32_t i = 0; i < a.n; ++i) {
    tick(poll);
    dominant_couplings(a, kernel, i, !is_merged(merged, i), share, dominant);
    if (!dominant.empty()) return true;
  }
  return false;
}

namespace {

// The weights kernel(i) / kernel_c(I) of an aggregate map, with kernel_c(I)
// the largest of its members' (so no weight exceeds 1), then the coarse
// matrix and kernel rescaled to a diagonal in [0.5, 2).
void finish_pass(const Matrix &a, const std::vector<double> &kernel, Coarsening &c, Poll *poll) {
  c.kernel.assign(c.ncoarse, 0.0);
  for (int32_t i = 0; i < a.n; ++i)
    if (c.aggregate[i] >= 0) c.kernel[c.aggregate[i]] = std::max(c.kernel[c.aggregate[i]], kernel[i]);
  c.weight.assign(a.n, 0.0);
  for (int32_t i = 0; i < a.n; ++i)
    if (c.aggregate[i] >= 0) c.weight[i] = kernel[i] / c.kernel[c.aggregate[i]];
  c.coarse = galerkin(a, c.aggregate, c.weight, c.ncoarse, poll);
  std::vector<double> scale(c.ncoarse);
  for (int32_t I = 0; I < c.ncoarse; ++I) {
    scale[I] = c.coarse.diagonal[I] > 0.0 ? power_of_two_scale(c.coarse.diagonal[I]) : 1.0;
    c.kernel[I] = c.kernel[I] / scale[I];
  }
  scale_symmetrically(c.coarse, scale, poll);
  for (int32_t i = 0; i < a.n; ++i)
    if (c.aggregate[i] >= 0) c.weight[i] = c.weight[i] * scale[c.aggregate[i]];
}

// `c` followed by `next`, the coarsening of c's coarse level.
void compose(Coarsening &c, Coarsening &&next) {
  for (size_t i = 0; i < c.aggregate.size(); ++i) {
    const int32_t I = c.aggregate[i];
    c.aggregate[i] = I < 0 ? -1 : next.aggregate[I];
    c.weight[i] = c.aggregate[i] < 0 ? 0.0 : c.weight[i] * next.weight[I];
  }
  c.ncoarse = next.ncoarse;
  c.coarse = std::move(next.coarse);
  c.kernel = std::move(next.kernel);
}

int32_t pair_by_quality(const Matrix &a, const std::vector<double> &kernel,
                        const std::vector<char> &merged, std::vector<int32_t> &aggregate,
                        Poll *poll) {
  // Where the quality bound leaves most nodes alone, the level would barely
  // shrink: pair by the best quality there is instead.
  constexpr double kMaxQuality = 10.0;
  const int32_t ncoarse = pair_nodes(a, kernel, kMaxQuality, merged, aggregate, poll);
  if (4 * static_cast<int64_t>(ncoarse) <= 3 * static_cast<int64_t>(a.n)) return ncoarse;
  return pair_nodes(a, kernel, std::numeric_limits<double>::infinity(), merged, aggregate, poll);
}

int32_t merge_groups(const Matrix &a, const std::vector<double> &kernel,
                     const std::vector<char> &merged, std::vector<int32_t> &aggregate,
                     Poll *poll) {
  return merge_dominant(a, kernel, merged, aggregate, poll);
}

// The passes of one coarsening step, each aggregating the level the last
// one left (`fine` before the first).
class Passes {
 public:
  Passes(const Matrix &fine, const std::vector<double> &kernel, bool keep_groups, Poll *poll)
      : fine_(fine), kernel_(kernel), keep_groups_(keep_groups), poll_(poll) {}
  // An aggregation of the level (nodes holding merged groups marked).
  using Aggregation = int32_t (*)(const Matrix &, const std::vector<double> &,
                                  const std::vector<char> &, std::vector<int32_t> &, Poll *);
  void add(Aggregation aggregation) {
    const Matrix &a = started_ ? c_.coarse : fine_;
    const std::vector<double> &kernel = started_ ? c_.kernel : kernel_;
    Coarsening next;
    const bool merging = aggregation == merge_groups;
    next.ncoarse =
        aggregation(a, kernel, merging || keep_groups_ ? merged_ : none_, next.aggregate, poll_);
    mark_merged(merging, next);
    finish_pass(a, kernel, next, poll_);
    if (started_) compose(c_, std::move(next));
    else c_ = std::move(next);
    started_ = true;
  }
  // Merges the groups held together by dominant couplings, pass after pass:
  // a merged group's own couplings may dominate in turn.
  void merge_dominant_groups() {
    constexpr int kMergePasses = 8;
    for (int pass = 0; pass < kMergePasses; ++pass) {
      if (!has_dominant_couplings(started_ ? c_.coarse : fine_, started_ ? c_.kernel : kernel_,
                                  merged_, poll_))
        return;
      add(merge_groups);
    }
  }
  bool started() const { return started_; }
  Coarsening &result() { return c_; }

 private:
  const Matrix &fine_;
  // A group that moves as one node is one for the smoother only on the next
  // level: it stays an aggregate of its own through the pairings of this step.
  void mark_merged(bool merging, const Coarsening &next) {
    std::vector<char> merged(next.ncoarse, 0);
    std::vector<int32_t> members(next.ncoarse, 0);
    for (size_t i = 0; i < next.aggregate.size(); ++i) {
      const int32_t I = next.aggregate[i];
      if (I < 0) continue;
      ++members[I];
      if (!merged_.empty() && merged_[i]) merged[I] = 1;
    }
    if (merging)
      for (int32_t I = 0; I < next.ncoarse; ++I) merged[I] |= members[I] > 1;
    merged_ = std::move(merged);
  }

  const std::vector<double> &kernel_;
  Coarsening c_;
  bool keep_groups_;
  Poll *poll_;
  std::vector<char> merged_;  // per node of the level reached; empty: none
  const std::vector<char> none_;
  bool started_ = false;
};

enum class Merging { KeepingGroups, PairingGroups, None };

bool coarsen_by(const Matrix &a, const std::vector<double> &kernel, bool symmetric,
                Merging merging, Coarsening &c, Poll *poll) {
  // Non-symmetric matrices are matched by their symmetric part's couplings.
  const Matrix symmetric_part = symmetric ? Matrix() : symmetrised(a, poll);
  const Matrix &strength = symmetric ? a : symmetric_part;
  Passes passes(strength, kernel, merging == Merging::KeepingGroups, poll);
  for (int pair = 0; pair < 2; ++pair) {
    if (merging != Merging::None) passes.merge_dominant_groups();
    passes.add(pair_by_quality);
  }
  if (merging != Merging::None) passes.merge_dominant_groups();
  Coarsening &pairs = passes.result();
  // Coarsening by less than a factor 1.5 makes the cycle's cost grow level by level.
  if (3 * static_cast<int64_t>(pairs.ncoarse) > 2 * static_cast<int64_t>(a.n)) return false;
  // Merging that shrinks the level far more than two pairings would has
  // swept up regions the smoother does not hold together.
  constexpr int64_t kMaxShrink = 8;
  if (merging != Merging::None && kMaxShrink * pairs.ncoarse < a.n) return false;
  c = std::move(pairs);
  if (!symmetric) c.coarse = galerkin(a, c.aggregate, c.weight, c.ncoarse, poll);
  return true;
}

}  // namespace

bool coarsen(const Matrix &a, const std::vector<double> &kernel, bool symmetric, bool merging,
             Coarsening &c, Poll *poll) {
  if (merging)
    for (const Merging how : {Merging::KeepingGroups, Merging::PairingGroups})
      if (coarsen_by(a, kernel, symmetric, how, c, poll)) return true;
  return coarsen_by(a, kernel, symmetric, Merging::None, c, poll);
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
    total += level.a.bytes() + sizeof(int32_t) * level.aggregate.capacity() +
             sizeof(double) * level.weight.capacity() +
             sizeof(int32_t) * (level.member_start.capacity() + level.member.capacity());
  return total;
}

void split_levels(Hierarchy &h, int32_t min_block_rows, int32_t block_reaches) {
  for (Level &level : h.levels) {
    split_into_blocks(level.a, min_block_rows, block_reaches);
    if (level.aggregate.empty()) continue;
    level.member_start.assign(level.ncoarse + 1, 0);
    for (const int32_t c : level.aggregate)
      if (c >= 0) ++level.member_start[c + 1];
    for (int32_t c = 0; c < level.ncoarse; ++c) level.member_start[c + 1] += level.member_start[c];
    level.member.resize(level.member_start[level.ncoarse]);
    std::vector<int32_t> next(level.member_start.begin(), level.member_start.end() - 1);
    for (int32_t i = 0; i < level.a.n; ++i)
      if (level.aggregate[i] >= 0) level.member[next[level.aggregate[i]]++] = i;
  }
}

}  // namespace mg
