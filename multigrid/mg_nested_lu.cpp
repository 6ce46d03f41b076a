#include "mg_nested_lu.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace mg {

namespace {

// Pieces of up to this many rows are fronts of their own, not bisected
// further: smaller leaves make more and smaller fronts for the same work.
constexpr int32_t kLeafRows = 16;
constexpr size_t kUpdatesPerTick = 16;

// The matrix's couplings either way, without repeats or the diagonal.
struct Graph {
  std::vector<int32_t> start, adjacent;
};

Graph coupling_graph(const Matrix &a, Poll *poll) {
  const int32_t n = a.n;
  Graph g;
  std::vector<int32_t> count(n + 1, 0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e)
      if (a.value[e] != 0.0 && a.column[e] != i) ++count[i + 1], ++count[a.column[e] + 1];
  for (int32_t i = 0; i < n; ++i) count[i + 1] += count[i];
  std::vector<int32_t> next(count.begin(), count.end() - 1), listed(count[n]);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e)
      if (a.value[e] != 0.0 && a.column[e] != i) {
        listed[next[i]++] = a.column[e];
        listed[next[a.column[e]]++] = i;
      }
  g.start.assign(n + 1, 0);
  g.adjacent.reserve(listed.size());
  for (int32_t i = 0; i < n; ++i) {
    const auto begin = listed.begin() + count[i], end = listed.begin() + count[i + 1];
    std::sort(begin, end);
    const auto last = std::unique(begin, end);
    g.adjacent.insert(g.adjacent.end(), begin, last);
    g.start[i + 1] = static_cast<int32_t>(g.adjacent.size());
    tick(poll);
  }
  return g;
}

// Multiply-adds of eliminating p pivots from a front of m rows:
// the sum of j^2 for j = m-p ... m-1.
double front_work(double p, double m) {
  auto squares = [](double x) { return x * (x + 1.0) * (2.0 * x + 1.0) / 6.0; };
  return squares(m - 1.0) - squares(m - p - 1.0);
}

// Nested dissection of a graph into fronts, children before parents.
class Dissection {
 public:
  // Gives up (complete() false) once the separators' own elimination
  // passes `most_work`: the fronts below them only add to it.
  Dissection(const Graph &g, double most_work, Poll *poll)
      : g_(g), poll_(poll), most_work_(most_work), member_(g.start.size() - 1, 0),
        seen_(member_.size(), 0), depth_(member_.size(), 0) {
    pivot_start.push_back(0);
    std::vector<int32_t> all(member_.size());
    for (size_t v = 0; v < all.size(); ++v) all[v] = static_cast<int32_t>(v);
    dissect(std::move(all), -1);
  }
  bool complete() const { return separators_work_ <= most_work_; }
  std::vector<int32_t> row_at, pivot_start, children;

 private:
  // The fronts of a set of rows, a connected piece at a time; how many.
  // `far` (unless -1) is a row of the set at an end of it: the breadth-first
  // levels from there split its piece.
  int32_t dissect(std::vector<int32_t> rows, int32_t far) {
    if (!complete()) return 0;
    if (static_cast<int32_t>(rows.size()) <= kLeafRows) return front(rows, 0);
    const int32_t set = ++set_;
    for (int32_t v : rows) member_[v] = set;
    const int32_t visit = ++visit_;
    std::vector<int32_t> order;
    breadth_first(far >= 0 ? far : rows[0], set, visit, order);
    if (order.size() == rows.size()) {
      if (far < 0) {
        // From the far end of the levels of an arbitrary row.
        const int32_t end = order.back();
        order.clear();
        breadth_first(end, set, ++visit_, order);
      }
      return split(order, set);
    }
    std::vector<std::vector<int32_t>> pieces;
    pieces.push_back(std::move(order));
    for (int32_t v : rows)
      if (seen_[v] != visit) {
        pieces.emplace_back();
        breadth_first(v, set, visit, pieces.back());
      }
    int32_t made = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
      const int32_t start = k == 0 ? far : -1;
      made += dissect(std::move(pieces[k]), start);
    }
    return made;
  }

  // One front for a connected set in breadth-first order (depth_ set): the
  // rows of the level that halves it that touch the next level, over the
  // fronts of the two sides.
  int32_t split(const std::vector<int32_t> &order, int32_t set) {
    const int32_t size = static_cast<int32_t>(order.size());
    const int32_t levels = depth_[order.back()] + 1;
    if (levels < 3) return front(order, 0);
    const int32_t cut = std::clamp(depth_[order[size / 2]], 1, levels - 2);
    std::vector<int32_t> near_side, far_side, separator;
    for (int32_t v : order) {
      const int32_t d = depth_[v];
      if (d > cut) far_side.push_back(v);
      else if (d < cut || !touches_level(v, set, cut + 1)) near_side.push_back(v);
      else separator.push_back(v);
    }
    const double s = static_cast<double>(separator.size());
    separators_work_ += front_work(s, s);
    const int32_t near_fronts = dissect(std::move(near_side), order.front());
    const int32_t far_fronts = dissect(std::move(far_side), order.back());
    return front(separator, near_fronts + far_fronts);
  }

  bool touches_level(int32_t v, int32_t set, int32_t level) const {
    for (int32_t e = g_.start[v]; e < g_.start[v + 1]; ++e)
      if (member_[g_.adjacent[e]] == set && depth_[g_.adjacent[e]] == level) return true;
    return false;
  }

  // Appends the rows of `set` reached from `from` to `order`, with depth_.
  void breadth_first(int32_t from, int32_t set, int32_t visit, std::vector<int32_t> &order) {
    const size_t head0 = order.size();
    order.push_back(from);
    seen_[from] = visit;
    depth_[from] = 0;
    for (size_t head = head0; head < order.size(); ++head) {
      const int32_t v = order[head];
      for (int32_t e = g_.start[v]; e < g_.start[v + 1]; ++e) {
        const int32_t w = g_.adjacent[e];
        if (member_[w] != set || seen_[w] == visit) continue;
        seen_[w] = visit;
        depth_[w] = depth_[v] + 1;
        order.push_back(w);
      }
    }
    if (poll_) poll_->ticks(static_cast<int64_t>(order.size() - head0));
  }

  int32_t front(const std::vector<int32_t> &pivots, int32_t below) {
    row_at.insert(row_at.end(), pivots.begin(), pivots.end());
    pivot_start.push_back(static_cast<int32_t>(row_at.size()));
    children.push_back(below);
    return 1;
  }

  const Graph &g_;
  Poll *poll_;
  double most_work_, separators_work_ = 0.0;
  std::vector<int32_t> member_, seen_, depth_;
  int32_t set_ = 0, visit_ = 0;
};

// Row r of a front of m (row-major) less its updates from pivots 0 ...
// last-1, whose U rows are final: L(r, k) = f(r, k) / U(k, k) in turn, each
// taken off the row right of k. Four rows at a time share each pass over a
// U row; every entry takes its updates in pivot order.
void update_rows(double *f, size_t m, size_t r, size_t rows, size_t last) {
  for (size_t k = 0; k < last; ++k) {
    const double *uk = f + k * m;
    for (size_t i = 0; i < rows; ++i) {
      double *fr = f + (r + i) * m;
      fr[k] = fr[k] / uk[k];
    }
    if (rows == 4) {
      double *f0 = f + r * m, *f1 = f0 + m, *f2 = f1 + m, *f3 = f2 + m;
      const double l0 = f0[k], l1 = f1[k], l2 = f2[k], l3 = f3[k];
      for (size_t c = k + 1; c < m; ++c) {
        const double u = uk[c];
        f0[c] = f0[c] - l0 * u;
        f1[c] = f1[c] - l1 * u;
        f2[c] = f2[c] - l2 * u;
        f3[c] = f3[c] - l3 * u;
      }
    } else {
      for (size_t i = 0; i < rows; ++i) {
        double *fr = f + (r + i) * m;
        const double l = fr[k];
        for (size_t c = k + 1; c < m; ++c) fr[c] = fr[c] - l * uk[c];
      }
    }
  }
}

// The p pivots of a front of m rows: L's columns below each pivot and U's
// rows right of it, and the Schur complement of the pivot block. False at
// a pivot at rounding level of its row's diagonal.
// `poll` ticks as the rows go, in rows' worth of a pass over a level.
bool eliminate_pivots(double *f, size_t p, size_t m, const double *scale, Poll *poll) {
  auto ticks = [&](size_t rows, size_t last) {
    if (poll) poll->ticks(static_cast<int64_t>(rows * last * (m - last / 2) / kUpdatesPerTick));
  };
  for (size_t k = 0; k < p; ++k) {
    update_rows(f, m, k, 1, k);
    if (!(std::fabs(f[k * m + k]) > 1e-13 * scale[k])) return false;
    ticks(1, k);
  }
  size_t r = p;
  for (; r + 4 <= m; r += 4) update_rows(f, m, r, 4, p), ticks(4, p);
  for (; r < m; ++r) update_rows(f, m, r, 1, p), ticks(1, p);
  return true;
}

}  // namespace

bool NestedLu::plan(const Matrix &a, double most_work, Poll *poll) {
  *this = NestedLu();
  const Graph g = coupling_graph(a, poll);
  Dissection d(g, most_work, poll);
  if (!d.complete()) return false;
  n_ = a.n;
  const int32_t fronts = static_cast<int32_t>(d.children.size());
  std::vector<int32_t> position(n_);
  for (int32_t q = 0; q < n_; ++q) position[d.row_at[q]] = q;
  std::vector<int32_t> stamp(n_, -1), pending;
  update_start_.assign(1, 0);
  factor_start_.assign(1, 0);
  size_t stack = 0;
  std::vector<size_t> stacked;  // the Schur complement's size of each pending front
  for (int32_t t = 0; t < fronts; ++t) {
    const int32_t first = d.pivot_start[t], end = d.pivot_start[t + 1];
    const size_t from = update_.size();
    auto take = [&](int32_t q) {
      if (q >= end && stamp[q] != t) {
        stamp[q] = t;
        update_.push_back(q);
      }
    };
    for (int32_t q = first; q < end; ++q) {
      const int32_t v = d.row_at[q];
      for (int32_t e = g.start[v]; e < g.start[v + 1]; ++e) take(position[g.adjacent[e]]);
    }
    for (int32_t c = 0; c < d.children[t]; ++c) {
      const int32_t child = pending[pending.size() - 1 - c];
      for (size_t k = update_start_[child]; k < update_start_[child + 1]; ++k) take(update_[k]);
      stack -= stacked[stacked.size() - 1 - c];
    }
    pending.resize(pending.size() - d.children[t]);
    stacked.resize(stacked.size() - d.children[t]);
    std::sort(update_.begin() + from, update_.end());
    update_start_.push_back(update_.size());
    const size_t p = end - first, u = update_.size() - from, m = p + u;
    factor_start_.push_back(factor_start_.back() + p * m + p * u);
    work_ += front_work(static_cast<double>(p), static_cast<double>(m));
    largest_front_ = std::max(largest_front_, m * m);
    largest_front_rows_ = std::max(largest_front_rows_, m);
    pending.push_back(t);
    stacked.push_back(u * u);
    stack += u * u;
    largest_stack_ = std::max(largest_stack_, stack);
    if (work_ > most_work) {
      *this = NestedLu();
      return false;
    }
    if (poll) poll->ticks(static_cast<int64_t>(m));
  }
  values_ = static_cast<double>(factor_start_.back());
  row_at_ = std::move(d.row_at);
  pivot_start_ = std::move(d.pivot_start);
  children_ = std::move(d.children);
  return true;
}

bool NestedLu::factor(const Matrix &a, Poll *poll) {
  const Matrix t = transposed(a, poll);
  const int32_t fronts = static_cast<int32_t>(children_.size());
  std::vector<int32_t> position(n_), local(n_), child_local;
  for (int32_t q = 0; q < n_; ++q) position[row_at_[q]] = q;
  factor_.assign(factor_start_.back(), 0.0);
  std::vector<double> f(largest_front_), scale, stack(largest_stack_);
  std::vector<int32_t> pending;       // fronts whose Schur complements wait on the stack
  std::vector<size_t> pending_at = {0};  // where each begins, and the top
  for (int32_t ft = 0; ft < fronts; ++ft) {
    const int32_t first = pivot_start_[ft], end = pivot_start_[ft + 1];
    const size_t p = end - first, u = update_start_[ft + 1] - update_start_[ft], m = p + u;
    const int32_t *update = update_.data() + update_start_[ft];
    std::fill(f.begin(), f.begin() + m * m, 0.0);
    for (size_t k = 0; k < p; ++k) local[first + k] = static_cast<int32_t>(k);
    for (size_t k = 0; k < u; ++k) local[update[k]] = static_cast<int32_t>(p + k);
    // Each coupling goes to the front where the earlier of its two rows is a pivot.
    scale.resize(p);
    for (size_t k = 0; k < p; ++k) {
      const int32_t i = row_at_[first + k];
      f[k * m + k] += a.diagonal[i];
      scale[k] = std::fabs(a.diagonal[i]);
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
        const int32_t q = position[a.column[e]];
        if (a.value[e] != 0.0 && q >= first) f[k * m + local[q]] += a.value[e];
      }
      for (int32_t e = t.start[i]; e < t.start[i + 1]; ++e) {
        const int32_t q = position[t.column[e]];
        if (t.value[e] != 0.0 && q >= end) f[local[q] * m + k] += t.value[e];
      }
    }
    // The children's Schur complements, in the order they were made.
    const size_t taken = pending.size() - children_[ft];
    for (size_t c = taken; c < pending.size(); ++c) {
      const int32_t child = pending[c];
      const size_t cu = update_start_[child + 1] - update_start_[child];
      const int32_t *child_update = update_.data() + update_start_[child];
      child_local.resize(cu);
      for (size_t k = 0; k < cu; ++k) child_local[k] = local[child_update[k]];
      const double *s = stack.data() + pending_at[c];
      for (size_t r = 0; r < cu; ++r) {
        double *fr = f.data() + child_local[r] * m;
        for (size_t c2 = 0; c2 < cu; ++c2) fr[child_local[c2]] += s[r * cu + c2];
      }
    }
    pending.resize(taken);
    pending_at.resize(taken + 1);
    if (!eliminate_pivots(f.data(), p, m, scale.data(), poll)) return false;
    double *rows = factor_.data() + factor_start_[ft], *columns = rows + p * m;
    std::copy(f.begin(), f.begin() + p * m, rows);
    for (size_t k = 0; k < p; ++k)
      for (size_t r = 0; r < u; ++r) columns[k * u + r] = f[(p + r) * m + k];
    double *s = stack.data() + pending_at.back();
    for (size_t r = 0; r < u; ++r)
      std::copy(f.begin() + (p + r) * m + p, f.begin() + (p + r) * m + m, s + r * u);
    pending.push_back(ft);
    pending_at.push_back(pending_at.back() + u * u);
    tick(poll);
  }
  return true;
}

namespace {

// The sums over c of coefficient[c] * v(c, f) for count rows of v (F
// wide), in four interleaved partial sums added pairwise at the end: four
// chains of additions, not one, and the same order in every field.
// `partial` (4 F) holds the partial sums where the count of fields is not
// fixed; a fixed count keeps them in registers.
template <class Fields>
void interleaved_sums(Fields fields_type, const double *coefficient, const double *v,
                      size_t count, double *out, double *partial) {
  const size_t F = fields_type.size();
  auto run = [&](double *a) {
    std::fill(a, a + 4 * F, 0.0);
    size_t c = 0;
    for (; c + 4 <= count; c += 4)
      for (size_t q = 0; q < 4; ++q)
        for (size_t f = 0; f < F; ++f)
          a[q * F + f] = a[q * F + f] + coefficient[c + q] * v[(c + q) * F + f];
    for (size_t q = 0; c < count; ++c, ++q)
      for (size_t f = 0; f < F; ++f) a[q * F + f] = a[q * F + f] + coefficient[c] * v[c * F + f];
    for (size_t f = 0; f < F; ++f)
      out[f] = (a[f] + a[F + f]) + (a[2 * F + f] + a[3 * F + f]);
  };
  if constexpr (Fields::fixed) {
    double a[4 * Fields::count];
    run(a);
  } else {
    run(partial);
  }
}

// Forward with L front by front, then back with U, on the values by
// position. Each front gathers its pivots' and update rows' values once
// into `v` (m x F), works on them densely and puts them back.
template <class Fields>
void solve_fronts(Fields fields_type, int32_t fronts, const int32_t *pivot_start,
                  const size_t *update_start, const int32_t *update, const size_t *factor_start,
                  const double *factor, double *z, double *v, Poll *poll) {
  const size_t F = fields_type.size();
  std::vector<double> partial(Fields::fixed ? 0 : 4 * F);
  auto ticks = [&](size_t p, size_t m) {
    if (poll) poll->ticks(static_cast<int64_t>(2 * p * m * F / kUpdatesPerTick));
  };
  auto gather = [&](size_t first, size_t p, const int32_t *up, size_t u) {
    std::copy(z + first * F, z + (first + p) * F, v);
    for (size_t r = 0; r < u; ++r)
      for (size_t f = 0; f < F; ++f) v[(p + r) * F + f] = z[static_cast<size_t>(up[r]) * F + f];
  };
  for (int32_t t = 0; t < fronts; ++t) {
    const size_t first = pivot_start[t], p = pivot_start[t + 1] - first;
    const size_t u = update_start[t + 1] - update_start[t], m = p + u;
    const int32_t *up = update + update_start[t];
    const double *rows = factor + factor_start[t], *columns = rows + p * m;
    gather(first, p, up, u);
    // The pivots by L's rows, then each pivot's column into the update rows.
    with_row(fields_type, [&](double *sum) {
      for (size_t r = 1; r < p; ++r) {
        interleaved_sums(fields_type, rows + r * m, v, r, sum, partial.data());
        for (size_t f = 0; f < F; ++f) v[r * F + f] = v[r * F + f] - sum[f];
      }
    });
    double *vu = v + p * F;
    for (size_t k = 0; k < p; ++k) {
      const double *vk = v + k * F, *lk = columns + k * u;
      for (size_t r = 0; r < u; ++r)
        for (size_t f = 0; f < F; ++f) vu[r * F + f] = vu[r * F + f] - lk[r] * vk[f];
    }
    std::copy(v, v + p * F, z + first * F);
    for (size_t r = 0; r < u; ++r)
      for (size_t f = 0; f < F; ++f) z[static_cast<size_t>(up[r]) * F + f] = v[(p + r) * F + f];
    ticks(p, m);
  }
  with_row(fields_type, [&](double *sum) {
    for (int32_t t = fronts; t-- > 0;) {
      const size_t first = pivot_start[t], p = pivot_start[t + 1] - first;
      const size_t u = update_start[t + 1] - update_start[t], m = p + u;
      const double *rows = factor + factor_start[t];
      gather(first, p, update + update_start[t], u);
      for (size_t k = p; k-- > 0;) {
        const double *uk = rows + k * m;
        interleaved_sums(fields_type, uk + k + 1, v + (k + 1) * F, m - k - 1, sum,
                         partial.data());
        for (size_t f = 0; f < F; ++f) v[k * F + f] = (v[k * F + f] - sum[f]) / uk[k];
      }
      std::copy(v, v + p * F, z + first * F);
      ticks(p, m);
    }
  });
}

}  // namespace

void NestedLu::solve(int32_t fields, const double *r, double *x, Poll *poll) {
  const size_t F = fields;
  work_rows_.resize((static_cast<size_t>(n_) + largest_front_rows_) * F);
  double *z = work_rows_.data();
  for (int32_t q = 0; q < n_; ++q)
    std::copy(r + static_cast<size_t>(row_at_[q]) * F, r + (row_at_[q] + size_t{1}) * F, z + q * F);
  by_fields(fields, [&](auto fields_type) {
    solve_fronts(fields_type, static_cast<int32_t>(children_.size()), pivot_start_.data(),
                 update_start_.data(), update_.data(), factor_start_.data(), factor_.data(), z,
                 z + static_cast<size_t>(n_) * F, poll);
  });
  for (int32_t q = 0; q < n_; ++q)
    std::copy(z + q * F, z + (q + 1) * F, x + static_cast<size_t>(row_at_[q]) * F);
}

size_t NestedLu::bytes() const {
  return sizeof(double) * (factor_.capacity() + work_rows_.capacity()) +
         sizeof(int32_t) * (row_at_.capacity() + pivot_start_.capacity() + update_.capacity() +
                            children_.capacity()) +
         sizeof(size_t) * (update_start_.capacity() + factor_start_.capacity());
}

}  // namespace mg
