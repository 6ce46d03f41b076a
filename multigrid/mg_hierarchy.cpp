#include "mg_hierarchy.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>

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

}  // namespace

int32_t pair_nodes(const Matrix &a, const std::vector<double> &kernel, double max_quality,
                   std::vector<int32_t> &aggregate, Poll *poll, const Workers &w,
                   const std::vector<int32_t> *part) {
  // Per node: diagonal plus off-diagonal weight, and excess, in the unscaled
  // matrix in units of kernel(i)^2.
  // The kernel's values are powers of two: multiplying by their inverses is exact.
  std::vector<double> rows(2 * static_cast<size_t>(a.n)), inverse(a.n);
  for (int32_t i = 0; i < a.n; ++i) inverse[i] = 1.0 / kernel[i];
  for_row_chunks(w, a.n, poll, [&](int32_t, int32_t first, int32_t last) {
    for (int32_t i = first; i < last; ++i) {
      double sum = 0.0;
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e)
        sum = sum - a.value[e] * (kernel[a.column[e]] * inverse[i]);
      rows[2 * i] = a.diagonal[i] + sum;
      rows[2 * i + 1] = std::max(0.0, a.diagonal[i] - sum);
    }
  });
  aggregate.assign(a.n, -1);
  int32_t ncoarse = 0;
  for (int32_t i = 0; i < a.n; ++i) {
    tick(poll);
    if (aggregate[i] >= 0 || a.start[i] == a.start[i + 1]) continue;
    int32_t partner = -1;
    Quality best = {max_quality, 1.0};
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
      const int32_t j = a.column[e];
      if (aggregate[j] >= 0 || !(a.value[e] < 0.0) || (part && (*part)[j] != (*part)[i]))
        continue;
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

namespace {

// The nodes of each aggregate (`aggregate`: node -> aggregate, -1 for
// none), ascending: those of aggregate I at member[first[I]] ...
// member[first[I + 1] - 1].
void members_of(const std::vector<int32_t> &aggregate, int32_t ncoarse,
                std::vector<int32_t> &first, std::vector<int32_t> &member) {
  first.assign(ncoarse + 1, 0);
  for (const int32_t I : aggregate)
    if (I >= 0) ++first[I + 1];
  for (int32_t I = 0; I < ncoarse; ++I) first[I + 1] += first[I];
  member.resize(first[ncoarse]);
  std::vector<int32_t> next(first.begin(), first.end() - 1);
  for (size_t i = 0; i < aggregate.size(); ++i)
    if (aggregate[i] >= 0) member[next[aggregate[i]]++] = static_cast<int32_t>(i);
}

// Arrays of `size` entries of -1, one for each member at work at once:
// each is taken for a chunk and given back as -1 everywhere.
class SlotArrays {
 public:
  SlotArrays(int32_t members, int32_t size)
      : arrays_(members, std::vector<int32_t>(size, -1)) {
    for (int32_t m = 0; m < members; ++m) free_.push_back(m);
  }
  int32_t take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) throw std::bad_alloc();  // only after a chunk kept one, failing
    const int32_t m = free_.back();
    free_.pop_back();
    return m;
  }
  void give_back(int32_t m) {
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(m);
  }
  std::vector<int32_t> &operator[](int32_t m) { return arrays_[m]; }

 private:
  std::mutex mutex_;
  std::vector<std::vector<int32_t>> arrays_;
  std::vector<int32_t> free_;
};

// Columns within kSlotWindow / 2 of a chunk's first row (the levels keep
// the mesh's locality) find their entry of a row through a slot array of
// this many; the others (hubs, numberings far from local) are gathered and
// summed by a sort, which keeps each column's terms in order.
constexpr int32_t kSlotWindow = int32_t{1} << 16;

// A coupling to a column outside the window: its term and the term's place
// among the row's.
struct FarTerm {
  int32_t column, place;
  double value;
};

// The far terms of a row summed per column in the order they came, and
// merged with its near entries (rows.column from row_first on, which came
// first at near_place) into the order in which each column first came.
void add_far_terms(std::vector<FarTerm> &far, const std::vector<int32_t> &near_place,
                   size_t row_first, Matrix &rows) {
  std::stable_sort(far.begin(), far.end(),
                   [](const FarTerm &x, const FarTerm &y) { return x.column < y.column; });
  size_t sums = 0;
  for (size_t t = 0; t < far.size(); ++t) {
    if (t > 0 && far[t].column == far[sums - 1].column) {
      far[sums - 1].value = far[sums - 1].value + far[t].value;
    } else {
      far[sums++] = far[t];
    }
  }
  far.resize(sums);
  std::sort(far.begin(), far.end(),
            [](const FarTerm &x, const FarTerm &y) { return x.place < y.place; });
  const size_t near = rows.column.size() - row_first;
  std::vector<int32_t> column(near + far.size());
  std::vector<double> value(column.size());
  for (size_t k = 0, n = 0, f = 0; k < column.size(); ++k) {
    const bool take_near = f == far.size() || (n < near && near_place[n] < far[f].place);
    column[k] = take_near ? rows.column[row_first + n] : far[f].column;
    value[k] = take_near ? rows.value[row_first + n] : far[f].value;
    take_near ? ++n : ++f;
  }
  rows.column.resize(row_first);
  rows.value.resize(row_first);
  rows.column.insert(rows.column.end(), column.begin(), column.end());
  rows.value.insert(rows.value.end(), value.begin(), value.end());
}

// Coarse rows first ... last-1 of P^T A P appended to `rows`, the couplings
// of each in the order they first appear; `slot` (its size a window of
// columns from first - size / 2) is -1 everywhere, as it is left.
void galerkin_rows(const Matrix &a, const std::vector<int32_t> &aggregate,
                   const std::vector<double> &weight, const std::vector<int32_t> &first_member,
                   const std::vector<int32_t> &member, int32_t first, int32_t last,
                   std::vector<int32_t> &slot, Matrix &rows) {
  const int64_t window = static_cast<int64_t>(slot.size());
  const int64_t base = int64_t{first} - window / 2;
  auto slot_of = [&](int32_t J) -> int32_t * {
    const int64_t k = J - base;
    return k >= 0 && k < window ? &slot[k] : nullptr;
  };
  std::vector<FarTerm> far;
  std::vector<int32_t> near_place;
  for (int32_t I = first; I < last; ++I) {
    const size_t row_first = rows.column.size();
    far.clear();
    near_place.clear();
    int32_t place = 0;
    double diagonal = 0.0;
    for (int32_t m = first_member[I]; m < first_member[I + 1]; ++m) {
      const int32_t i = member[m];
      const double wi = weight[i];
      diagonal = diagonal + (wi * a.diagonal[i]) * wi;
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e, ++place) {
        const int32_t j = a.column[e], J = aggregate[j];
        const double v = (wi * a.value[e]) * weight[j];
        int32_t *at = J == I ? nullptr : slot_of(J);
        if (J == I) {
          diagonal = diagonal + v;
        } else if (!at) {
          far.push_back({J, place, v});
        } else if (*at < 0) {
          *at = static_cast<int32_t>(rows.column.size());
          rows.column.push_back(J);
          rows.value.push_back(v);
          near_place.push_back(place);
        } else {
          rows.value[*at] = rows.value[*at] + v;
        }
      }
    }
    for (size_t e = row_first; e < rows.column.size(); ++e) *slot_of(rows.column[e]) = -1;
    if (!far.empty()) add_far_terms(far, near_place, row_first, rows);
    rows.diagonal.push_back(diagonal);
    rows.start.push_back(static_cast<int32_t>(rows.column.size()));
  }
}

}  // namespace

Matrix galerkin(const Matrix &a, const std::vector<int32_t> &aggregate,
                const std::vector<double> &weight, int32_t ncoarse, Poll *poll,
                const Workers &w) {
  std::vector<int32_t> first, member;
  members_of(aggregate, ncoarse, first, member);
  // A coarse row has at most as many entries as its members' rows together.
  std::vector<Matrix> chunks = chunks_with_room(ncoarse, [&](int32_t begin, int32_t end) {
    size_t entries = 0;
    for (int32_t m = first[begin]; m < first[end]; ++m)
      entries += static_cast<size_t>(a.start[member[m] + 1] - a.start[member[m]]);
    return entries;
  });
  // A level of fewer than kSlotWindow / 2 coarse rows has every column in a
  // window of twice as many; a sum's terms come in the same order either way.
  const int32_t window = static_cast<int32_t>(std::min<int64_t>(kSlotWindow, 2 * int64_t{ncoarse}));
  SlotArrays slots(std::min(w.members(), std::max<int32_t>(1, chunks_of(ncoarse))), window);
  // A chunk that fails (out of memory) keeps its slot array, whose entries
  // it may have left set; those after it give up at once.
  std::atomic<bool> failed{false};
  for_row_chunks(w, ncoarse, poll, [&](int32_t chunk, int32_t begin, int32_t end) {
    if (failed.load()) return;
    const int32_t taken = slots.take();
    try {
      galerkin_rows(a, aggregate, weight, first, member, begin, end, slots[taken], chunks[chunk]);
    } catch (...) {
      failed.store(true);
      throw;
    }
    slots.give_back(taken);
  });
  return joined_rows(chunks, w);
}

namespace {

// The weights kernel(i) / kernel_c(I) of an aggregate map, with kernel_c(I)
// the largest of its members' (so no weight exceeds 1), then the coarse
// matrix and kernel rescaled to a diagonal in [0.5, 2).
void finish_pass(const Matrix &a, const std::vector<double> &kernel, Coarsening &c, Poll *poll,
                 const Workers &w) {
  c.kernel.assign(c.ncoarse, 0.0);
  for (int32_t i = 0; i < a.n; ++i)
    if (c.aggregate[i] >= 0) c.kernel[c.aggregate[i]] = std::max(c.kernel[c.aggregate[i]], kernel[i]);
  c.weight.assign(a.n, 0.0);
  for (int32_t i = 0; i < a.n; ++i)
    if (c.aggregate[i] >= 0) c.weight[i] = kernel[i] / c.kernel[c.aggregate[i]];
  c.coarse = galerkin(a, c.aggregate, c.weight, c.ncoarse, poll, w);
  std::vector<double> scale(c.ncoarse);
  for (int32_t I = 0; I < c.ncoarse; ++I) {
    scale[I] = c.coarse.diagonal[I] > 0.0 ? power_of_two_scale(c.coarse.diagonal[I]) : 1.0;
    c.kernel[I] = c.kernel[I] / scale[I];
  }
  scale_symmetrically(c.coarse, scale, poll, w);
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

constexpr double kMaxQuality = 10.0;
// Aggregates of pairs of pairs are split back where their quality exceeds
// this. Those far beyond the pairs' bound (a strong pair tied to the rest
// through weak couplings only) stall the cycle on coefficient jumps;
// splitting every merely mediocre one of a plain grid shrinks its levels
// less and costs it iterations (1000^2: 17 instead of 14 to 1e-8 when split
// at 10); twice the bound kept both (log-uniform coefficients and one-way
// meshes gain from it as well).
constexpr double kSplitQuality = 2.0 * kMaxQuality;

// Where the quality bound leaves most nodes alone, the level would barely
// shrink: pair by the best quality there is instead.
int32_t pair_by_quality(const Matrix &a, const std::vector<double> &kernel,
                        const std::vector<int32_t> *part, std::vector<int32_t> &aggregate,
                        Poll *poll, const Workers &w) {
  const int32_t ncoarse = pair_nodes(a, kernel, kMaxQuality, aggregate, poll, w, part);
  if (4 * static_cast<int64_t>(ncoarse) <= 3 * static_cast<int64_t>(a.n)) return ncoarse;
  return pair_nodes(a, kernel, std::numeric_limits<double>::infinity(), aggregate, poll, w, part);
}

// One pairing of `a`, its weights, coarse matrix and kernel.
Coarsening pairing(const Matrix &a, const std::vector<double> &kernel,
                   const std::vector<int32_t> *part, Poll *poll, const Workers &w) {
  Coarsening c;
  c.ncoarse = pair_by_quality(a, kernel, part, c.aggregate, poll, w);
  finish_pass(a, kernel, c, poll, w);
  return c;
}

}  // namespace

bool within_quality(const Matrix &a, const std::vector<double> &kernel,
                    const std::vector<int32_t> &aggregate, const std::vector<int32_t> &members,
                    double max_quality, std::vector<double> &work) {
  const size_t s = members.size();
  // work: the s x s matrix, then the smoother's and the kernel's s values.
  work.assign(s * s + 2 * s, 0.0);
  double *t = work.data(), *smoother = t + s * s, *relative = smoother + s;
  // kappa A_G - D_G, A_G's diagonal less each coupling out of G in the
  // kernel's units (what keeps A_G's rows weakly dominant towards it), D_G
  // each row's diagonal plus its couplings' weight, as the pairs' bound
  // takes it (Gauss-Seidel smooths about as Jacobi would with twice the
  // diagonal).
  // The kernel relative to its largest value on G (powers of two: exact),
  // so that its squares neither overflow nor vanish.
  double largest_kernel = 0.0;
  for (const int32_t i : members) largest_kernel = std::max(largest_kernel, kernel[i]);
  for (size_t p = 0; p < s; ++p) relative[p] = kernel[members[p]] / largest_kernel;
  double mass = 0.0;
  for (size_t p = 0; p < s; ++p) {
    const int32_t i = members[p];
    double weight = a.diagonal[i];
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
      const int32_t j = a.column[e];
      const double in_kernel_units = a.value[e] * (kernel[j] / kernel[i]);
      weight -= in_kernel_units;
      if (aggregate[j] == aggregate[i]) {
        const size_t q = std::lower_bound(members.begin(), members.end(), j) - members.begin();
        t[p * s + q] += max_quality * a.value[e];
      } else {
        t[p * s + p] += max_quality * in_kernel_units;
      }
    }
    smoother[p] = weight;
    t[p * s + p] += max_quality * a.diagonal[i] - weight;
    mass += (relative[p] * weight) * relative[p];
  }
  // + D_G k k^T D_G / (k^T D_G k): D_G less its part along the kernel.
  for (size_t p = 0; p < s; ++p)
    for (size_t q = 0; q < s; ++q)
      t[p * s + q] += (smoother[p] * relative[p]) * (smoother[q] * relative[q]) / mass;
  // Semidefinite if symmetric elimination meets no negative pivot, and a
  // pivot at rounding level only where its column is at rounding level too.
  double largest = 0.0;
  for (size_t p = 0; p < s; ++p) largest = std::max(largest, std::fabs(t[p * s + p]));
  const double tiny = 1e-10 * largest, tiny_entry = 1e-5 * largest;
  for (size_t k = 0; k < s; ++k) {
    const double pivot = t[k * s + k];
    if (!(pivot >= -tiny)) return false;
    if (pivot <= tiny) {
      for (size_t i = k + 1; i < s; ++i)
        if (std::fabs(t[i * s + k]) > tiny_entry) return false;
      continue;
    }
    for (size_t i = k + 1; i < s; ++i) {
      const double l = t[i * s + k] / pivot;
      for (size_t j = k + 1; j < s; ++j) t[i * s + j] -= l * t[k * s + j];
    }
  }
  return true;
}

namespace {

// The aggregates of the second pairing beyond kSplitQuality in `a`,
// split back into the pairs of the first (`pairs`: node -> its first pair),
// while the level still shrinks by at least 3/2. The second pairing judges
// pairs of pairs by the coarse matrix, where a pair held together by a
// strong coupling weighs as little as its weak couplings out: paired with a
// pair whose strong couplings leave it, it makes an aggregate the coarse
// level cannot move as the smoother needs. Returns whether any was split.
bool split_poor_aggregates(const Matrix &a, const std::vector<double> &kernel,
                           const std::vector<int32_t> &pairs, Coarsening &c, Poll *poll,
                           const Workers &w) {
  std::vector<int32_t> first, member;
  members_of(c.aggregate, c.ncoarse, first, member);
  std::vector<char> poor(c.ncoarse, 0);
  for_row_chunks(w, c.ncoarse, poll, [&](int32_t, int32_t begin, int32_t end) {
    std::vector<int32_t> members;
    std::vector<double> work;
    for (int32_t I = begin; I < end; ++I) {
      if (first[I + 1] - first[I] <= 2) continue;
      members.assign(member.begin() + first[I], member.begin() + first[I + 1]);
      poor[I] = !within_quality(a, kernel, c.aggregate, members, kSplitQuality, work);
    }
  });
  const int64_t room = 2 * static_cast<int64_t>(a.n) / 3 - c.ncoarse;
  int64_t added = 0;
  std::vector<char> split(c.ncoarse, 0);
  std::vector<int32_t> parts;
  for (int32_t I = 0; I < c.ncoarse; ++I) {
    if (!poor[I]) continue;
    parts.clear();
    for (int32_t m = first[I]; m < first[I + 1]; ++m) parts.push_back(pairs[member[m]]);
    std::sort(parts.begin(), parts.end());
    const int64_t more = (std::unique(parts.begin(), parts.end()) - parts.begin()) - 1;
    if (more == 0 || added + more > room) continue;
    split[I] = 1;
    added += more;
  }
  if (added == 0) return false;
  // Numbered in ascending order of each aggregate's first node.
  std::vector<int32_t> number_of_pair(c.aggregate.size(), -1), number_of(c.ncoarse, -1);
  int32_t ncoarse = 0;
  for (size_t i = 0; i < c.aggregate.size(); ++i) {
    const int32_t I = c.aggregate[i];
    if (I < 0) continue;
    int32_t &number = split[I] ? number_of_pair[pairs[i]] : number_of[I];
    if (number < 0) number = ncoarse++;
    c.aggregate[i] = number;
  }
  c.ncoarse = ncoarse;
  return true;
}

// Two passes of pairing on `strength`, within `part` where it is not null,
// the poor aggregates split back; whether the level shrinks by a factor 1.5
// (by less, the cycle's cost would grow level by level).
bool pair_twice(const Matrix &strength, const std::vector<double> &kernel,
                const std::vector<int32_t> *part, Coarsening &c, Poll *poll, const Workers &w) {
  c = pairing(strength, kernel, part, poll, w);
  const std::vector<int32_t> pairs = c.aggregate;
  std::vector<int32_t> coarse_part;
  if (part) {
    coarse_part.assign(c.ncoarse, 0);
    for (int32_t i = 0; i < strength.n; ++i)
      if (c.aggregate[i] >= 0) coarse_part[c.aggregate[i]] = (*part)[i];
  }
  compose(c, pairing(c.coarse, c.kernel, part ? &coarse_part : nullptr, poll, w));
  if (split_poor_aggregates(strength, kernel, pairs, c, poll, w))
    finish_pass(strength, kernel, c, poll, w);
  return 3 * static_cast<int64_t>(c.ncoarse) <= 2 * static_cast<int64_t>(strength.n);
}

}  // namespace

bool coarsen(const Matrix &a, const std::vector<double> &kernel, bool symmetric,
             const StrongParts &parts, Coarsening &c, Poll *poll, const Workers &w) {
  // Non-symmetric matrices are matched by their symmetric part's couplings,
  // within their strongly connected parts (a symmetric matrix's parts share
  // no coupling) while that still shrinks the level: a level of many parts
  // of one or two nodes (a one-way mesh where many nodes name a single
  // other) pairs across them.
  const Matrix symmetric_part = symmetric ? Matrix() : symmetrised(a, poll);
  const Matrix &strength = symmetric ? a : symmetric_part;
  const bool within_parts = !symmetric && parts.count > 1;
  if (!pair_twice(strength, kernel, within_parts ? &parts.of : nullptr, c, poll, w) &&
      (!within_parts || !pair_twice(strength, kernel, nullptr, c, poll, w)))
    return false;
  if (!symmetric) c.coarse = galerkin(a, c.aggregate, c.weight, c.ncoarse, poll, w);
  return true;
}

size_t Hierarchy::bytes() const {
  size_t total = coarsest.bytes();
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
    members_of(level.aggregate, level.ncoarse, level.member_start, level.member);
  }
}

}  // namespace mg
