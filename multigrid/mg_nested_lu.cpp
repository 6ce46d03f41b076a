#include "mg_nested_lu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>
#include <limits>
#include <utility>

#include "mg_team.h"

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

// Nested dissection of a graph into fronts, children before parents. The
// sets of rows are split a level at a time, the sets of a level side by
// side on the team: each set's split depends on its rows alone, so the
// fronts are the same for every team.
class Dissection {
 public:
  // Gives up (complete() false) once the separators' own elimination
  // passes `most_work`: the fronts below them only add to it.
  Dissection(const Graph &g, double most_work, Poll *poll, const Workers &w)
      : g_(g),
        most_work_(most_work),
        member_(g.start.size() - 1),
        seen_(member_.size(), 0),
        depth_(member_.size(), 0) {
    for (auto &m : member_) m.store(0, std::memory_order_relaxed);
    nodes_.emplace_back();
    nodes_[0].rows.resize(member_.size());
    for (size_t v = 0; v < member_.size(); ++v) nodes_[0].rows[v] = static_cast<int32_t>(v);
    for (size_t begin = 0, end = 1; begin < end; begin = end, end = nodes_.size()) {
      int64_t rows = 0;
      for (size_t id = begin; id < end; ++id) rows += static_cast<int64_t>(nodes_[id].rows.size());
      // A level of one set (the top one) is split here, polled as it goes:
      // on the team it would run on one member alone, with no poll.
      if (end - begin == 1) split(static_cast<int32_t>(begin), poll);
      else w.for_each(static_cast<int32_t>(end - begin), true,
                      [&](int32_t k) { split(static_cast<int32_t>(begin) + k, nullptr); });
      for (size_t id = begin; id < end; ++id) separators_work_ += nodes_[id].separator_work;
      if (!complete()) return;
      for (size_t id = begin; id < end; ++id) {
        // The children are made from the parent's parts, taken out first:
        // making them moves the nodes.
        std::vector<std::vector<int32_t>> child_rows = std::move(nodes_[id].child_rows);
        const std::vector<int32_t> child_far = std::move(nodes_[id].child_far);
        nodes_[id].first_child = static_cast<int32_t>(nodes_.size());
        nodes_[id].child_count = static_cast<int32_t>(child_rows.size());
        for (size_t c = 0; c < child_rows.size(); ++c) {
          nodes_.emplace_back();
          nodes_.back().rows = std::move(child_rows[c]);
          nodes_.back().far = child_far[c];
        }
      }
      if (poll) poll->ticks(rows);
    }
    pivot_start.push_back(0);
    emit();
  }
  bool complete() const { return separators_work_ <= most_work_; }
  std::vector<int32_t> row_at, pivot_start, children;

 private:
  // A set of rows, and what it became: a front of its `own` rows alone
  // (Leaf), one of its separator's `own` rows over the fronts of its two
  // sides (Split), or the fronts of its connected pieces (Pieces): the
  // child nodes from first_child on. `far` (unless -1) is a row of the set
  // at an end of it: the breadth-first levels from there split its piece.
  struct Node {
    enum Kind : char { Leaf, Split, Pieces };
    std::vector<int32_t> rows, own;
    int32_t far = -1;
    Kind kind = Leaf;
    double separator_work = 0.0;
    int32_t first_child = 0, child_count = 0;
    std::vector<std::vector<int32_t>> child_rows;  // until the children are made
    std::vector<int32_t> child_far;
  };

  // What node `id`'s set becomes, a connected piece at a time; its stamps
  // (set and visits) are its own, so that sets split side by side meet
  // none of each other's. `poll` (unless null) ticks a row at a time.
  void split(int32_t id, Poll *poll) {
    Node &n = nodes_[id];
    std::vector<int32_t> rows = std::move(n.rows);
    if (static_cast<int32_t>(rows.size()) <= kLeafRows) {
      n.own = std::move(rows);
      return;
    }
    const int32_t set = id + 1, visit = 2 * id + 1;
    for (int32_t v : rows) member_[v].store(set, std::memory_order_relaxed);
    std::vector<int32_t> order;
    breadth_first(n.far >= 0 ? n.far : rows[0], set, visit, order, poll);
    if (order.size() == rows.size()) {
      if (n.far < 0) {
        // From the far end of the levels of an arbitrary row.
        const int32_t end = order.back();
        order.clear();
        breadth_first(end, set, visit + 1, order, poll);
      }
      halve(n, order, set);
      return;
    }
    n.kind = Node::Pieces;
    n.child_far.push_back(n.far);
    n.child_rows.push_back(std::move(order));
    for (int32_t v : rows)
      if (seen_[v] != visit) {
        n.child_far.push_back(-1);
        n.child_rows.emplace_back();
        breadth_first(v, set, visit, n.child_rows.back(), poll);
      }
  }

  // A connected set in breadth-first order (depth_ set) as the rows of the
  // level that halves it that touch the next level, over its two sides.
  void halve(Node &n, std::vector<int32_t> &order, int32_t set) {
    const int32_t size = static_cast<int32_t>(order.size());
    const int32_t levels = depth_[order.back()] + 1;
    if (levels < 3) {
      n.own = std::move(order);
      return;
    }
    const int32_t cut = std::clamp(depth_[order[size / 2]], 1, levels - 2);
    std::vector<int32_t> near_side, far_side;
    for (int32_t v : order) {
      const int32_t d = depth_[v];
      if (d > cut) far_side.push_back(v);
      else if (d < cut || !touches_level(v, set, cut + 1)) near_side.push_back(v);
      else n.own.push_back(v);
    }
    const double s = static_cast<double>(n.own.size());
    n.kind = Node::Split;
    n.separator_work = front_work(s, s);
    n.child_rows.push_back(std::move(near_side));
    n.child_far.push_back(order.front());
    n.child_rows.push_back(std::move(far_side));
    n.child_far.push_back(order.back());
  }

  bool touches_level(int32_t v, int32_t set, int32_t level) const {
    for (int32_t e = g_.start[v]; e < g_.start[v + 1]; ++e) {
      const int32_t w = g_.adjacent[e];
      if (member_[w].load(std::memory_order_relaxed) == set && depth_[w] == level) return true;
    }
    return false;
  }

  // Appends the rows of `set` reached from `from` to `order`, with depth_.
  void breadth_first(int32_t from, int32_t set, int32_t visit, std::vector<int32_t> &order,
                     Poll *poll) {
    const size_t head0 = order.size();
    order.push_back(from);
    seen_[from] = visit;
    depth_[from] = 0;
    for (size_t head = head0; head < order.size(); ++head) {
      tick(poll);
      const int32_t v = order[head];
      for (int32_t e = g_.start[v]; e < g_.start[v + 1]; ++e) {
        const int32_t w = g_.adjacent[e];
        if (member_[w].load(std::memory_order_relaxed) != set || seen_[w] == visit) continue;
        seen_[w] = visit;
        depth_[w] = depth_[v] + 1;
        order.push_back(w);
      }
    }
  }

  // The fronts in postorder: each node's children's, then its own.
  void emit() {
    struct Visit {
      int32_t id, next_child, made;
    };
    std::vector<Visit> stack = {{0, 0, 0}};
    while (!stack.empty()) {
      Visit &top = stack.back();
      const Node &n = nodes_[top.id];
      if (top.next_child < n.child_count) {
        stack.push_back({n.first_child + top.next_child++, 0, 0});
        continue;
      }
      int32_t made = top.made;
      if (n.kind != Node::Pieces) {
        row_at.insert(row_at.end(), n.own.begin(), n.own.end());
        pivot_start.push_back(static_cast<int32_t>(row_at.size()));
        children.push_back(made);
        made = 1;
      }
      stack.pop_back();
      if (!stack.empty()) stack.back().made += made;
    }
  }

  const Graph &g_;
  double most_work_ = 0.0, separators_work_ = 0.0;
  // Per row: the set it is in (written by the member splitting that set,
  // read by those splitting its neighbours'), its last visit and its depth.
  std::vector<std::atomic<int32_t>> member_;
  std::vector<int32_t> seen_, depth_;
  std::vector<Node> nodes_;
};

// Pivots are taken in blocks of this many, and the columns right of a block
// in tiles of this many: a tile of up to four rows stays in registers while
// the block's pivots pass over it.
constexpr size_t kPivotBlock = 32;
constexpr size_t kTileColumns = 4;

// Columns c ... c+kTileColumns-1 of rows row[0 ... R-1] less the updates
// from pivots b0 ... b1-1 (their L entries final in the rows), in turn.
#if defined(__GNUC__) || defined(__clang__)
typedef double Pair __attribute__((vector_size(16)));

template <size_t R>
void update_tile(double *const *row, const double *f, size_t m, size_t c, size_t b0, size_t b1) {
  static_assert(kTileColumns == 4, "a tile is two pairs wide");
  Pair tile[R][2];
  for (size_t i = 0; i < R; ++i) {
    std::memcpy(&tile[i][0], row[i] + c, sizeof(Pair));
    std::memcpy(&tile[i][1], row[i] + c + 2, sizeof(Pair));
  }
  for (size_t k = b0; k < b1; ++k) {
    Pair u0, u1;
    std::memcpy(&u0, f + k * m + c, sizeof(Pair));
    std::memcpy(&u1, f + k * m + c + 2, sizeof(Pair));
    for (size_t i = 0; i < R; ++i) {
      const Pair l = {row[i][k], row[i][k]};
      tile[i][0] = tile[i][0] - l * u0;
      tile[i][1] = tile[i][1] - l * u1;
    }
  }
  for (size_t i = 0; i < R; ++i) {
    std::memcpy(row[i] + c, &tile[i][0], sizeof(Pair));
    std::memcpy(row[i] + c + 2, &tile[i][1], sizeof(Pair));
  }
}
#else
template <size_t R>
void update_tile(double *const *row, const double *f, size_t m, size_t c, size_t b0, size_t b1) {
  double tile[R][kTileColumns];
  for (size_t i = 0; i < R; ++i)
    for (size_t j = 0; j < kTileColumns; ++j) tile[i][j] = row[i][c + j];
  for (size_t k = b0; k < b1; ++k) {
    const double *u = f + k * m + c;
    for (size_t i = 0; i < R; ++i) {
      const double l = row[i][k];
      for (size_t j = 0; j < kTileColumns; ++j) tile[i][j] = tile[i][j] - l * u[j];
    }
  }
  for (size_t i = 0; i < R; ++i)
    for (size_t j = 0; j < kTileColumns; ++j) row[i][c + j] = tile[i][j];
}
#endif

// Rows r ... r+R-1 of a front of m (row-major) less their updates from
// pivots k0 ... k1-1, whose U rows are final (and the rows hold their
// updates from the pivots before k0): L(row, k) = f(row, k) / U(k, k) in
// turn, each taken off the row right of k. Every entry takes its updates in
// pivot order, however the pivots are grouped.
template <size_t R>
void take_pivots(double *f, size_t m, size_t r, size_t k0, size_t k1) {
  double *row[R];
  for (size_t i = 0; i < R; ++i) row[i] = f + (r + i) * m;
  for (size_t b0 = k0; b0 < k1; b0 += kPivotBlock) {
    const size_t b1 = std::min(k1, b0 + kPivotBlock);
    // Within the block: each pivot's column of L, then off the block's later columns.
    for (size_t k = b0; k < b1; ++k) {
      const double *uk = f + k * m;
      for (size_t i = 0; i < R; ++i) row[i][k] = row[i][k] / uk[k];
      for (size_t c = k + 1; c < b1; ++c)
        for (size_t i = 0; i < R; ++i) row[i][c] = row[i][c] - row[i][k] * uk[c];
    }
    // Right of the block, a tile at a time.
    size_t c = b1;
    for (; c + kTileColumns <= m; c += kTileColumns) update_tile<R>(row, f, m, c, b0, b1);
    for (; c < m; ++c)
      for (size_t i = 0; i < R; ++i) {
        double v = row[i][c];
        for (size_t k = b0; k < b1; ++k) v = v - row[i][k] * f[k * m + c];
        row[i][c] = v;
      }
  }
}

// take_pivots for a group of 1 to 4 rows.
void take_pivots(double *f, size_t m, size_t r, size_t rows, size_t k0, size_t k1) {
  switch (rows) {
    case 1: return take_pivots<1>(f, m, r, k0, k1);
    case 2: return take_pivots<2>(f, m, r, k0, k1);
    case 3: return take_pivots<3>(f, m, r, k0, k1);
    default: return take_pivots<4>(f, m, r, k0, k1);
  }
}

// A front's rows go in groups of up to this many, the pivots' groups first:
// a group is final once it has taken every pivot before it (and its own).
constexpr size_t kGroupRows = 4;

struct RowGroups {
  size_t p, m;
  size_t pivot_groups() const { return (p + kGroupRows - 1) / kGroupRows; }
  size_t count() const { return pivot_groups() + (m - p + kGroupRows - 1) / kGroupRows; }
  size_t first(size_t g) const {
    const size_t pg = pivot_groups();
    return g < pg ? g * kGroupRows : p + (g - pg) * kGroupRows;
  }
  size_t rows(size_t g) const {
    const size_t begin = first(g);
    return std::min(kGroupRows, (begin < p ? p : m) - begin);
  }
  // The pivots before group g's rows that it takes.
  size_t pivots_before(size_t g) const { return std::min(first(g), p); }
  // Multiply-adds of the group's updates, for pacing the poll.
  size_t work(size_t g) const {
    const size_t last = pivots_before(g);
    return rows(g) * last * (m - last / 2);
  }
};

// Group g of a front takes its updates from the pivots before it, in
// blocks of those final so far (`final_pivots`, which it waits on), then,
// for a group of pivots, its own, and so becomes final. False at a pivot at
// rounding level of its row's diagonal.
template <class FinalPivots>
bool finish_group(double *f, const RowGroups &groups, size_t g, const double *scale,
                  FinalPivots final_pivots) {
  const size_t r = groups.first(g), rows = groups.rows(g), before = groups.pivots_before(g);
  for (size_t k0 = 0; k0 < before;) {
    const size_t k1 = std::min(before, final_pivots(k0 + 1));
    if (k1 <= k0) return false;
    take_pivots(f, groups.m, r, rows, k0, k1);
    k0 = k1;
  }
  if (r >= groups.p) return true;
  for (size_t i = 0; i < rows; ++i) {
    take_pivots(f, groups.m, r + i, 1, r, r + i);
    const size_t k = r + i;
    if (!(std::fabs(f[k * groups.m + k]) > 1e-13 * scale[k])) return false;
  }
  return true;
}

// The p pivots of a front of m rows: L's columns below each pivot and U's
// rows right of it, and the Schur complement of the pivot block. False at
// a pivot at rounding level of its row's diagonal.
// `poll` ticks as the rows go, in rows' worth of a pass over a level.
bool eliminate_pivots(double *f, size_t p, size_t m, const double *scale, Poll *poll) {
  const RowGroups groups{p, m};
  auto all_final = [](size_t) { return std::numeric_limits<size_t>::max(); };
  for (size_t g = 0; g < groups.count(); ++g) {
    if (!finish_group(f, groups, g, scale, all_final)) return false;
    if (poll) poll->ticks(static_cast<int64_t>(groups.work(g) / kUpdatesPerTick));
  }
  return true;
}

// Fronts of this much work (multiply-adds) or more are eliminated on the
// team, their row groups shared out in jobs of about kJobWork each.
constexpr double kTeamFrontWork = double{1 << 20};
constexpr size_t kJobWork = size_t{1} << 27;
// A solve reads each factor value once: its jobs are smaller, to keep the
// polls as close.
constexpr size_t kSolveJobWork = size_t{1} << 24;

// eliminate_pivots with the row groups shared out on the team. A group
// that waits for pivots waits only on groups before it, which members took
// before it: the groups are handed out in order.
bool eliminate_on_team(const Workers &w, double *f, size_t p, size_t m, const double *scale,
                       Poll *poll) {
  const RowGroups groups{p, m};
  const size_t count = groups.count();
  std::atomic<size_t> final_pivots{0};
  std::atomic<bool> failed{false};
  auto wait_for = [&](size_t pivots) {
    wait_until([&] {
      return final_pivots.load(std::memory_order_acquire) >= pivots ||
             failed.load(std::memory_order_relaxed);
    });
    return failed.load(std::memory_order_relaxed) ? 0
                                                   : final_pivots.load(std::memory_order_acquire);
  };
  for (size_t first = 0; first < count && !failed.load();) {
    size_t end = first, job_work = 0;
    while (end < count && (end == first || job_work < kJobWork)) job_work += groups.work(end++);
    w.for_each(static_cast<int32_t>(end - first), true, [&](int32_t b) {
      const size_t g = first + static_cast<size_t>(b);
      if (failed.load(std::memory_order_relaxed)) return;
      if (!finish_group(f, groups, g, scale, wait_for)) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      if (g < groups.pivot_groups())
        final_pivots.store(groups.first(g) + groups.rows(g), std::memory_order_release);
    });
    if (poll) poll->ticks(static_cast<int64_t>(job_work / kUpdatesPerTick));
    first = end;
  }
  return !failed.load();
}

}  // namespace

bool NestedLu::plan(const Matrix &a, double most_work, Poll *poll, const Workers &w) {
  *this = NestedLu();
  const Graph g = coupling_graph(a, poll);
  Dissection d(g, most_work, poll, w);
  if (!d.complete()) return false;
  n_ = a.n;
  const int32_t fronts = static_cast<int32_t>(d.children.size());
  std::vector<int32_t> position(n_);
  for (int32_t q = 0; q < n_; ++q) position[d.row_at[q]] = q;
  std::vector<int32_t> stamp(n_, -1), pending;
  update_start_.assign(1, 0);
  factor_start_.assign(1, 0);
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
    }
    pending.resize(pending.size() - d.children[t]);
    std::sort(update_.begin() + from, update_.end());
    update_start_.push_back(update_.size());
    const size_t p = end - first, u = update_.size() - from, m = p + u;
    factor_start_.push_back(factor_start_.back() + p * m + p * u);
    work_ += front_work(static_cast<double>(p), static_cast<double>(m));
    largest_front_rows_ = std::max(largest_front_rows_, m);
    pending.push_back(t);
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

namespace {

// Fronts of this many values or more are assembled and stored on the team,
// in bands of kBandRows rows.
constexpr size_t kTeamFrontValues = size_t{1} << 18;
constexpr size_t kBandRows = 32;

// body(begin, end) over the bands of `rows` rows, on `w`'s team where it
// is given.
template <class Body>
void for_bands(const Workers *w, size_t rows, Body &&body) {
  if (w == nullptr) {
    body(size_t{0}, rows);
    return;
  }
  const int32_t bands = static_cast<int32_t>((rows + kBandRows - 1) / kBandRows);
  w->for_each(bands, true, [&](int32_t b) {
    const size_t begin = static_cast<size_t>(b) * kBandRows;
    body(begin, std::min(rows, begin + kBandRows));
  });
}

// The fronts' structure and what their assembly reads, as factor() shares
// it among the members.
struct FrontTree {
  const int32_t *row_at, *pivot_start, *update, *children;
  const size_t *update_start, *factor_start;
  const int32_t *position;  // of each row of the matrix
  const Matrix *a, *at;     // the matrix and its transpose
  double *factor;

  size_t pivots(int32_t t) const { return pivot_start[t + 1] - pivot_start[t]; }
  size_t updates(int32_t t) const { return update_start[t + 1] - update_start[t]; }
  const int32_t *updates_of(int32_t t) const { return update + update_start[t]; }
  double work(int32_t t) const {
    const double p = static_cast<double>(pivots(t)), m = p + static_cast<double>(updates(t));
    return front_work(p, m) + m * m;
  }

  // Where position q (a pivot or an update row of front t) lies in it.
  size_t local(int32_t t, int32_t q) const {
    if (q < pivot_start[t + 1]) return static_cast<size_t>(q - pivot_start[t]);
    const int32_t *up = updates_of(t);
    return pivots(t) + static_cast<size_t>(std::lower_bound(up, up + updates(t), q) - up);
  }

  // Front t (m x m in f) from the matrix's couplings, each where the earlier
  // of its two rows is a pivot, and its children's Schur complements
  // (`child_schur`, in the order they were made) added; `scale` the pivots'
  // diagonals. The rows are shared out on `w`'s team where it is given.
  void assemble(int32_t t, const double *const *child_schur, const int32_t *child, double *f,
                double *scale, std::vector<size_t> &child_local, const Workers *w) const {
    const int32_t first = pivot_start[t], end = pivot_start[t + 1];
    const size_t p = pivots(t), m = p + updates(t);
    for_bands(w, m, [&](size_t begin, size_t last) {
      std::fill(f + begin * m, f + last * m, 0.0);
    });
    for (size_t k = 0; k < p; ++k) {
      const int32_t i = row_at[first + k];
      f[k * m + k] += a->diagonal[i];
      scale[k] = std::fabs(a->diagonal[i]);
      for (int32_t e = a->start[i]; e < a->start[i + 1]; ++e) {
        const int32_t q = position[a->column[e]];
        if (a->value[e] != 0.0 && q >= first) f[k * m + local(t, q)] += a->value[e];
      }
      for (int32_t e = at->start[i]; e < at->start[i + 1]; ++e) {
        const int32_t q = position[at->column[e]];
        if (at->value[e] != 0.0 && q >= end) f[local(t, q) * m + k] += at->value[e];
      }
    }
    for (int32_t c = 0; c < children[t]; ++c) {
      const size_t cu = updates(child[c]);
      const int32_t *child_update = updates_of(child[c]);
      // Both update lists ascend: one pass finds where the child's rows lie.
      child_local.resize(cu);
      const int32_t *up = updates_of(t);
      size_t at_update = 0;
      for (size_t k = 0; k < cu; ++k) {
        const int32_t q = child_update[k];
        if (q < end) {
          child_local[k] = static_cast<size_t>(q - first);
          continue;
        }
        while (up[at_update] < q) ++at_update;
        child_local[k] = p + at_update;
      }
      const double *s = child_schur[c];
      const size_t *to = child_local.data();
      for_bands(w, cu, [&](size_t begin, size_t last) {
        for (size_t r = begin; r < last; ++r) {
          double *fr = f + to[r] * m;
          for (size_t c2 = 0; c2 < cu; ++c2) fr[to[c2]] += s[r * cu + c2];
        }
      });
    }
  }

  // Front t's eliminated pivots into the factor, and its Schur complement
  // (u x u) into `schur`.
  void store(int32_t t, const double *f, double *schur, const Workers *w) const {
    const size_t p = pivots(t), u = updates(t), m = p + u;
    double *rows = factor + factor_start[t], *columns = rows + p * m;
    for_bands(w, p, [&](size_t begin, size_t last) {
      std::copy(f + begin * m, f + last * m, rows + begin * m);
      for (size_t k = begin; k < last; ++k)
        for (size_t r = 0; r < u; ++r) columns[k * u + r] = f[(p + r) * m + k];
    });
    for_bands(w, u, [&](size_t begin, size_t last) {
      for (size_t r = begin; r < last; ++r)
        std::copy(f + (p + r) * m + p, f + (p + r) * m + m, schur + r * u);
    });
  }
};

// Fronts made in postorder, children first, their Schur complements on a
// stack until their parent takes them (or, for a child made elsewhere, where
// it was made).
class FrontStack {
 public:
  // Room for fronts t = first ... last made here.
  FrontStack(const FrontTree &tree, int32_t first, int32_t last) {
    size_t front = 0, stack = 0, peak = 0;
    std::vector<size_t> stacked;
    for (int32_t t = first; t <= last; ++t) {
      const size_t m = tree.pivots(t) + tree.updates(t), u = tree.updates(t);
      front = std::max(front, m * m);
      // Children made elsewhere take no room on this stack.
      for (int32_t c = 0; c < tree.children[t] && !stacked.empty(); ++c) {
        stack -= stacked.back();
        stacked.pop_back();
      }
      stacked.push_back(u * u);
      stack += u * u;
      peak = std::max(peak, stack);
    }
    f_.resize(front);
    stack_.resize(peak);
  }
  // The Schur complement of front t made elsewhere, ready to be taken (and
  // freed once taken).
  void push_made(int32_t t, std::vector<double> schur) {
    pending_.push_back({t, std::move(schur), 0, 0});
  }
  // Front t from its children on the stack (its Schur complement then in
  // their place); false at a pivot at rounding level.
  // Large fronts are assembled and stored on `w`'s team, where it is given.
  template <class Eliminate>
  bool make(const FrontTree &tree, int32_t t, Eliminate eliminate, const Workers *w = nullptr) {
    const size_t p = tree.pivots(t), u = tree.updates(t), m = p + u;
    if (m * m < kTeamFrontValues) w = nullptr;
    const size_t taken = pending_.size() - static_cast<size_t>(tree.children[t]);
    child_.clear();
    child_schur_.clear();
    size_t freed = 0;
    for (size_t c = taken; c < pending_.size(); ++c) {
      const Pending &child = pending_[c];
      child_.push_back(child.front);
      child_schur_.push_back(child.stacked ? stack_.data() + child.at : child.made.data());
      freed += child.stacked;
    }
    scale_.resize(p);
    tree.assemble(t, child_schur_.data(), child_.data(), f_.data(), scale_.data(), child_local_, w);
    pending_.resize(taken);
    top_ -= freed;
    if (!eliminate(f_.data(), p, m, scale_.data())) return false;
    // Children's complements taken, the stack's top is free for this one.
    tree.store(t, f_.data(), stack_.data() + top_, w);
    pending_.push_back({t, {}, top_, u * u});
    top_ += u * u;
    return true;
  }
  // The Schur complement of the front made last here.
  const double *last_schur() const { return stack_.data() + pending_.back().at; }

 private:
  struct Pending {
    int32_t front;
    std::vector<double> made;  // made elsewhere: its Schur complement
    size_t at, stacked;        // made here: where on the stack, and how many values
  };
  std::vector<Pending> pending_;
  std::vector<int32_t> child_;
  std::vector<const double *> child_schur_;
  std::vector<size_t> child_local_;
  std::vector<double> f_, scale_, stack_;
  size_t top_ = 0;
};

// Subtrees of at most this much work (multiply-adds and values) are made
// each by one member, side by side; the fronts above them by all together.
constexpr double kSubtreeWork = double{1 << 24};

// The largest subtrees of at most kSubtreeWork, by their roots, in postorder;
// `first` gets each front's first front of its subtree.
std::vector<int32_t> subtree_roots(const FrontTree &tree, int32_t fronts,
                                   std::vector<int32_t> &first, std::vector<char> &in_subtree) {
  // Each front's subtree work and first front, from its children's; a
  // front is a root where its subtree is small and its parent's is not.
  std::vector<double> work(fronts);
  std::vector<char> small(fronts), parent_small(fronts, 0);
  std::vector<int32_t> pending;
  first.assign(fronts, 0);
  for (int32_t t = 0; t < fronts; ++t) {
    const int32_t *child = pending.data() + pending.size() - tree.children[t];
    work[t] = tree.work(t);
    first[t] = t;
    for (int32_t c = 0; c < tree.children[t]; ++c) {
      work[t] += work[child[c]];
      first[t] = std::min(first[t], first[child[c]]);
    }
    small[t] = work[t] <= kSubtreeWork;
    for (int32_t c = 0; c < tree.children[t]; ++c) parent_small[child[c]] = small[t];
    pending.resize(pending.size() - tree.children[t]);
    pending.push_back(t);
  }
  std::vector<int32_t> roots;
  in_subtree.assign(fronts, 0);
  for (int32_t t = 0; t < fronts; ++t)
    if (small[t] && !parent_small[t]) {
      roots.push_back(t);
      std::fill(in_subtree.begin() + first[t], in_subtree.begin() + t + 1, 1);
    }
  return roots;
}

}  // namespace

namespace {

FrontSubtrees find_subtrees(const FrontTree &tree, int32_t fronts) {
  FrontSubtrees st;
  std::vector<int32_t> first;
  st.root = subtree_roots(tree, fronts, first, st.in_subtree);
  st.deferred_start.assign(1, 0);
  for (int32_t root : st.root) {
    st.first.push_back(first[root]);
    size_t rows = 0;
    const int32_t limit = tree.pivot_start[root + 1];
    for (int32_t t = first[root]; t <= root; ++t) {
      rows = std::max(rows, tree.pivots(t) + tree.updates(t));
      const size_t u = tree.updates(t);
      if (u > 0 && tree.updates_of(t)[u - 1] >= limit) st.deferred_front.push_back(t);
    }
    st.rows.push_back(rows);
    st.deferred_start.push_back(st.deferred_front.size());
  }
  return st;
}

// The subtrees from `begin` that make up about `budget` of work_of(t) over
// their fronts (one at least): the end of that batch and its work.
template <class WorkOf>
std::pair<size_t, double> batch_of_subtrees(const FrontSubtrees &st, size_t begin,
                                            double budget, WorkOf work_of) {
  size_t end = begin;
  double job = 0.0;
  for (; end < st.root.size() && job < budget; ++end)
    for (int32_t t = st.first[end]; t <= st.root[end]; ++t) job += work_of(t);
  return {end, job};
}

// The fronts of subtrees k = begin ... end-1 side by side, each on a stack
// of its own: each root's Schur complement into root_schur[k - begin];
// false at a pivot at rounding level.
bool factor_subtrees(const FrontTree &tree, const FrontSubtrees &st, size_t begin, size_t end,
                     const Workers &w, std::vector<std::vector<double>> &root_schur) {
  root_schur.assign(end - begin, {});
  std::atomic<bool> failed{false};
  w.for_each(static_cast<int32_t>(end - begin), true, [&](int32_t b) {
    const size_t k = begin + static_cast<size_t>(b);
    FrontStack own(tree, st.first[k], st.root[k]);
    auto eliminate = [](double *f, size_t p, size_t m, const double *scale) {
      return eliminate_pivots(f, p, m, scale, nullptr);
    };
    for (int32_t t = st.first[k]; t <= st.root[k]; ++t)
      if (!own.make(tree, t, eliminate)) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
    const size_t u = tree.updates(st.root[k]);
    root_schur[b].assign(own.last_schur(), own.last_schur() + u * u);
  });
  return !failed.load();
}

}  // namespace

bool NestedLu::factor(const Matrix &a, Poll *poll, const Workers &w) {
  const Matrix at = transposed(a, poll);
  const int32_t fronts = static_cast<int32_t>(children_.size());
  std::vector<int32_t> position(n_);
  for (int32_t q = 0; q < n_; ++q) position[row_at_[q]] = q;
  factor_ = Block();
  factor_ = zero_block(w, factor_start_.back(), poll);
  const FrontTree tree{row_at_.data(),      pivot_start_.data(), update_.data(),
                       children_.data(),    update_start_.data(), factor_start_.data(),
                       position.data(),     &a,                   &at,
                       factor_.data()};
  subtrees_ = find_subtrees(tree, fronts);
  auto eliminate_here = [&](double *f, size_t p, size_t m, const double *scale) {
    const bool on_team = w.members() > 1 && front_work(static_cast<double>(p),
                                                       static_cast<double>(m)) >= kTeamFrontWork;
    return on_team ? eliminate_on_team(w, f, p, m, scale, poll)
                   : eliminate_pivots(f, p, m, scale, poll);
  };
  FrontStack top(tree, 0, fronts - 1);
  if (w.members() < 2) {
    for (int32_t t = 0; t < fronts; ++t) {
      if (!top.make(tree, t, eliminate_here)) return false;
      tick(poll);
    }
    return true;
  }
  // A batch of subtrees side by side (about kJobWork for each member),
  // then the fronts above them in order as far as the batch's last root,
  // which frees the roots' Schur complements as their parents take them.
  const FrontSubtrees &st = subtrees_;
  std::vector<std::vector<double>> root_schur;
  int32_t next = 0;      // the next front in order
  size_t next_root = 0;  // the next subtree's root
  auto fronts_above = [&](int32_t last, size_t batch_begin) {
    for (; next <= last; ++next) {
      const int32_t t = next;
      if (!st.in_subtree[t]) {
        if (!top.make(tree, t, eliminate_here, &w)) return false;
        tick(poll);
      } else if (next_root < st.root.size() && st.root[next_root] == t) {
        top.push_made(t, std::move(root_schur[next_root++ - batch_begin]));
      }
    }
    return true;
  };
  for (size_t begin = 0; begin < st.root.size();) {
    const size_t end = batch_of_subtrees(st, begin, double{kJobWork} * w.members(),
                                         [&](int32_t t) { return tree.work(t); })
                           .first;
    if (!factor_subtrees(tree, st, begin, end, w, root_schur)) return false;
    for (size_t k = begin; k < end; ++k)
      if (poll) poll->ticks(st.root[k] - st.first[k] + 1);
    if (!fronts_above(st.root[end - 1], begin)) return false;
    begin = end;
  }
  return fronts_above(fronts - 1, st.root.size());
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

// The solves' work on the fronts, on the values by position (z). Each front
// gathers its pivots' and update rows' values once into a buffer `v`
// (m x F), works on them densely and puts them back.
template <class Fields>
struct FrontSolve {
  Fields fields_type;
  const int32_t *pivot_start, *update;
  const size_t *update_start, *factor_start;
  const double *factor;
  double *z;

  size_t F() const { return fields_type.size(); }

  // Forward with front t's L: its pivots by L's rows, then each pivot's
  // column into the update rows before position `limit`; those at or after
  // it wait for deferred(), which takes them in the same order.
  void forward(int32_t t, int32_t limit, double *v, double *partial) const {
    const size_t first = pivot_start[t], p = pivot_start[t + 1] - first;
    const size_t m = p + update_start[t + 1] - update_start[t];
    const int32_t *up = update + update_start[t];
    const size_t u = static_cast<size_t>(std::lower_bound(up, up + (m - p), limit) - up);
    const double *rows = factor + factor_start[t], *columns = rows + p * m;
    gather(first, p, up, u, v);
    with_row(fields_type, [&](double *sum) {
      for (size_t r = 1; r < p; ++r) {
        interleaved_sums(fields_type, rows + r * m, v, r, sum, partial);
        for (size_t f = 0; f < F(); ++f) v[r * F() + f] = v[r * F() + f] - sum[f];
      }
    });
    take_columns(p, columns, m - p, v, u, v + p * F());
    std::copy(v, v + p * F(), z + first * F());
    for (size_t r = 0; r < u; ++r)
      std::copy(v + (p + r) * F(), v + (p + r + 1) * F(), z + static_cast<size_t>(up[r]) * F());
  }

  // The update rows of front t at or after position `limit`, which forward()
  // left: each pivot's column in turn, as forward() takes them, on the rows
  // gathered into `v`.
  void deferred(int32_t t, int32_t limit, double *v) const {
    const size_t first = pivot_start[t], p = pivot_start[t + 1] - first;
    const size_t u = update_start[t + 1] - update_start[t], m = p + u;
    const int32_t *up = update + update_start[t];
    const size_t from = static_cast<size_t>(std::lower_bound(up, up + u, limit) - up);
    const double *columns = factor + factor_start[t] + p * m;
    gather(first, 0, up + from, u - from, v);
    take_columns(p, columns + from, u, z + first * F(), u - from, v);
    for (size_t r = from; r < u; ++r)
      std::copy(v + (r - from) * F(), v + (r - from + 1) * F(),
                z + static_cast<size_t>(up[r]) * F());
  }

  // Back with front t's U, its update rows final.
  void backward(int32_t t, double *v, double *partial) const {
    const size_t first = pivot_start[t], p = pivot_start[t + 1] - first;
    const size_t u = update_start[t + 1] - update_start[t], m = p + u;
    const double *rows = factor + factor_start[t];
    gather(first, p, update + update_start[t], u, v);
    with_row(fields_type, [&](double *sum) {
      for (size_t k = p; k-- > 0;) {
        const double *uk = rows + k * m;
        interleaved_sums(fields_type, uk + k + 1, v + (k + 1) * F(), m - k - 1, sum, partial);
        for (size_t f = 0; f < F(); ++f) v[k * F() + f] = (v[k * F() + f] - sum[f]) / uk[k];
      }
    });
    std::copy(v, v + p * F(), z + first * F());
  }

  // vu (u x F) less each pivot's column (of `stride` entries, the first u
  // taken) times its value in vp (p x F), pivot by pivot.
  void take_columns(size_t p, const double *columns, size_t stride, const double *vp, size_t u,
                    double *__restrict vu) const {
    for (size_t k = 0; k < p; ++k) {
      const double *__restrict lk = columns + k * stride;
      with_row(fields_type, [&](double *vk) {
        std::copy(vp + k * F(), vp + (k + 1) * F(), vk);
        for (size_t r = 0; r < u; ++r)
          for (size_t f = 0; f < F(); ++f) vu[r * F() + f] = vu[r * F() + f] - lk[r] * vk[f];
      });
    }
  }

  void gather(size_t first, size_t p, const int32_t *up, size_t u, double *v) const {
    std::copy(z + first * F(), z + (first + p) * F(), v);
    for (size_t r = 0; r < u; ++r)
      std::copy(z + static_cast<size_t>(up[r]) * F(), z + (up[r] + size_t{1}) * F(),
                v + (p + r) * F());
  }

  size_t work(int32_t t) const {
    const size_t p = pivot_start[t + 1] - pivot_start[t];
    return 2 * p * (p + update_start[t + 1] - update_start[t]) * F();
  }
};

// A member's buffers for the fronts it solves.
struct SolveRows {
  std::vector<double> v, partial;
  SolveRows(size_t rows, size_t fields) : v(rows * fields), partial(4 * fields) {}
};

}  // namespace

void NestedLu::solve(int32_t fields, const double *r, double *x, Poll *poll, const Workers &w) {
  const size_t F = fields;
  work_rows_.resize(static_cast<size_t>(n_) * F);
  double *z = work_rows_.data();
  for (int32_t q = 0; q < n_; ++q)
    std::copy(r + static_cast<size_t>(row_at_[q]) * F, r + (row_at_[q] + size_t{1}) * F, z + q * F);
  const int32_t fronts = static_cast<int32_t>(children_.size());
  const FrontSubtrees &st = subtrees_;
  const int32_t subtrees = static_cast<int32_t>(st.root.size());
  constexpr int32_t kNoLimit = std::numeric_limits<int32_t>::max();
  by_fields(fields, [&](auto fields_type) {
    const FrontSolve<decltype(fields_type)> s{fields_type,          pivot_start_.data(),
                                              update_.data(),       update_start_.data(),
                                              factor_start_.data(), factor_.data(),
                                              z};
    SolveRows own(largest_front_rows_, F);
    auto forward = [&](int32_t t, int32_t limit, SolveRows &rows) {
      s.forward(t, limit, rows.v.data(), rows.partial.data());
    };
    auto backward = [&](int32_t t, SolveRows &rows) {
      s.backward(t, rows.v.data(), rows.partial.data());
    };
    auto ticks = [&](int32_t t) {
      if (poll) poll->ticks(static_cast<int64_t>(s.work(t) / kUpdatesPerTick));
    };
    if (w.members() < 2 || subtrees == 0) {
      for (int32_t t = 0; t < fronts; ++t) forward(t, kNoLimit, own), ticks(t);
      for (int32_t t = fronts; t-- > 0;) backward(t, own), ticks(t);
      return;
    }
    // Subtree k's updates of rows above it (those after its root's pivots)
    // are held back, then taken in order with the fronts above; back, the
    // fronts above come first.
    auto limit_of = [&](int32_t k) { return pivot_start_[st.root[k] + 1]; };
    // In batches of about kSolveJobWork for each member, the poll ticked between.
    auto on_subtrees = [&](auto body) {
      for (int32_t begin = 0, end = 0; begin < subtrees; begin = end) {
        const auto [batch_end, job] =
            batch_of_subtrees(st, begin, double{kSolveJobWork} * w.members(),
                              [&](int32_t t) { return static_cast<double>(s.work(t)); });
        end = static_cast<int32_t>(batch_end);
        w.for_each(end - begin, true, [&](int32_t k) {
          SolveRows rows(st.rows[begin + k], F);
          body(begin + k, rows);
        });
        if (poll) poll->ticks(static_cast<int64_t>(job / kUpdatesPerTick));
      }
    };
    on_subtrees([&](int32_t k, SolveRows &rows) {
      for (int32_t t = st.first[k]; t <= st.root[k]; ++t) forward(t, limit_of(k), rows);
    });
    for (int32_t t = 0, k = 0; t < fronts; ++t) {
      if (k < subtrees && st.first[k] == t) {
        for (size_t d = st.deferred_start[k]; d < st.deferred_start[k + 1]; ++d)
          s.deferred(st.deferred_front[d], limit_of(k), own.v.data()), ticks(st.deferred_front[d]);
        t = st.root[k++];
        continue;
      }
      forward(t, kNoLimit, own), ticks(t);
    }
    for (int32_t t = fronts, k = subtrees - 1; t-- > 0;) {
      if (k >= 0 && st.root[k] == t) {
        t = st.first[k--];
        continue;
      }
      backward(t, own), ticks(t);
    }
    on_subtrees([&](int32_t k, SolveRows &rows) {
      for (int32_t t = st.root[k]; t >= st.first[k]; --t) backward(t, rows);
    });
  });
  for (int32_t q = 0; q < n_; ++q)
    std::copy(z + q * F, z + (q + 1) * F, x + static_cast<size_t>(row_at_[q]) * F);
}

size_t NestedLu::bytes() const {
  const FrontSubtrees &st = subtrees_;
  return sizeof(double) * (factor_.capacity() + work_rows_.capacity()) +
         sizeof(int32_t) * (row_at_.capacity() + pivot_start_.capacity() + update_.capacity() +
                            children_.capacity() + st.root.capacity() + st.first.capacity() +
                            st.deferred_front.capacity()) +
         sizeof(size_t) * (update_start_.capacity() + factor_start_.capacity() +
                           st.rows.capacity() + st.deferred_start.capacity()) +
         st.in_subtree.capacity();
}

}  // namespace mg
