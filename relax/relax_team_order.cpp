#include "relax_team_order.h"

#include <algorithm>

namespace {

// A member needs about this many nodes per level on average, else the waits
// between levels cost more than the member's share of the work saves.
constexpr int32_t kLevelNodesPerMember = 16;

template <class T>
OrderArray<T> allocate(size_t count) {
  return OrderArray<T>(static_cast<T *>(relax_scratch_malloc(sizeof(T) * std::max<size_t>(1, count))));
}

bool swept_free(const RelaxProblem &p, int32_t i) {
  return i >= 0 && i < p.nnodes && p.node_flag[i] == kFreeNode;
}

// The level of every free node (others keep 0), in one ascending pass:
// a node's own entry already holds what lower nodes reading it pushed up.
// Returns the number of levels.
int32_t node_levels(const RelaxProblem &p, int32_t *level) {
  std::fill(level, level + p.nnodes, 0);
  int32_t levels = 0;
  for (int32_t i = 0; i < p.nnodes; ++i) {
    if (!swept_free(p, i)) continue;
    int32_t own = level[i];
    for (int32_t k = 0; k < p.K; ++k) {
      const int32_t j = neighbour_row(p, i, k);
      if (j < i && swept_free(p, j)) own = std::max(own, level[j] + 1);
    }
    level[i] = own;
    levels = std::max(levels, own + 1);
    for (int32_t k = 0; k < p.K; ++k) {
      const int32_t j = neighbour_row(p, i, k);
      if (j > i && swept_free(p, j)) level[j] = std::max(level[j], own + 1);
    }
  }
  return levels;
}

// The first node number of each member's range (members + 1 entries, the
// last nnodes): equal shares of the free nodes.
void split_ranges(const RelaxProblem &p, int32_t nfree, int32_t members, int32_t *first) {
  int32_t seen = 0, member = 0;
  first[0] = 0;
  for (int32_t i = 0; i < p.nnodes && member + 1 < members; ++i) {
    if (!swept_free(p, i)) continue;
    while (member + 1 < members &&
           seen == static_cast<int64_t>(member + 1) * nfree / members)
      first[++member] = i;
    ++seen;
  }
  while (member < members) first[++member] = p.nnodes;
}

int32_t owner(const int32_t *first, int32_t members, int32_t i) {
  return static_cast<int32_t>(std::upper_bound(first, first + members + 1, i) - first) - 1;
}

// Member m's range in level order into order.node from `at`, its levels
// appended to `segment` (count kept in `segments`); `count` has room for
// every level. Returns the entries written.
int32_t sort_range(const RelaxProblem &p, const int32_t *level, int32_t begin, int32_t end,
                   int32_t levels, int32_t *count, int32_t *node, int32_t at,
                   LevelSegment *segment, int32_t &segments) {
  std::fill(count, count + levels + 1, 0);
  for (int32_t i = begin; i < end; ++i)
    if (swept_free(p, i)) ++count[level[i] + 1];
  int32_t written = 0;
  for (int32_t l = 0; l < levels; ++l) {
    const int32_t size = count[l + 1];
    count[l] = at + written;  // where level l starts
    written += size;
    if (size > 0) segment[segments++] = {l, at + written};
  }
  for (int32_t i = begin; i < end; ++i)
    if (swept_free(p, i)) node[count[level[i]]++] = i;
  return written;
}

// Which lower members each member waits for: those owning a free node that
// one of its nodes shares a link with.
bool list_waits(const RelaxProblem &p, const int32_t *first, TeamOrder &order) {
  const int32_t members = order.members;
  OrderArray<uint8_t> waits = allocate<uint8_t>(static_cast<size_t>(members) * members);
  order.first_waited = allocate<int32_t>(members + 1);
  if (!waits || !order.first_waited) return false;
  std::fill(waits.get(), waits.get() + static_cast<size_t>(members) * members, 0);
  for (int32_t m = 0; m < members; ++m)
    for (int32_t i = first[m]; i < first[m + 1]; ++i) {
      if (!swept_free(p, i)) continue;
      for (int32_t k = 0; k < p.K; ++k) {
        const int32_t j = neighbour_row(p, i, k);
        if (!swept_free(p, j)) continue;
        const int32_t u = owner(first, members, j);
        if (u != m) waits[static_cast<size_t>(std::max(u, m)) * members + std::min(u, m)] = 1;
      }
    }
  int32_t total = 0;
  for (size_t e = 0; e < static_cast<size_t>(members) * members; ++e) total += waits[e];
  order.waited = allocate<int32_t>(total);
  if (!order.waited) return false;
  int32_t at = 0;
  for (int32_t m = 0; m < members; ++m) {
    order.first_waited[m] = at;
    for (int32_t u = 0; u < m; ++u)
      if (waits[static_cast<size_t>(m) * members + u]) order.waited[at++] = u;
  }
  order.first_waited[members] = at;
  return true;
}

}  // namespace

bool order_for_team(const RelaxProblem &p, int32_t members, bool narrow_too,
                    TeamOrder &order) {
  OrderArray<int32_t> level = allocate<int32_t>(p.nnodes);
  if (!level) return false;
  const int32_t levels = node_levels(p, level.get());
  int32_t nfree = 0;
  for (int32_t i = 0; i < p.nnodes; ++i) nfree += swept_free(p, i);
  const int64_t width = levels > 0 ? nfree / levels : 0;
  const int64_t useful = narrow_too ? nfree : width / kLevelNodesPerMember;
  members = static_cast<int32_t>(std::clamp<int64_t>(useful, 1, members));
  order.members = members;
  order.nfree = nfree;
  if (members == 1) return true;

  OrderArray<int32_t> first = allocate<int32_t>(members + 1);
  OrderArray<int32_t> count = allocate<int32_t>(static_cast<size_t>(levels) + 1);
  OrderArray<LevelSegment> segment = allocate<LevelSegment>(nfree);
  order.node = allocate<int32_t>(nfree);
  order.first_segment = allocate<int32_t>(members + 1);
  if (!first || !count || !segment || !order.node || !order.first_segment) return false;
  split_ranges(p, nfree, members, first.get());
  int32_t at = 0, segments = 0;
  for (int32_t m = 0; m < members; ++m) {
    order.first_segment[m] = segments;
    at += sort_range(p, level.get(), first[m], first[m + 1], levels, count.get(),
                     order.node.get(), at, segment.get(), segments);
  }
  order.first_segment[members] = segments;
  // Exactly as many segments as there are.
  order.segment = allocate<LevelSegment>(segments);
  if (!order.segment) return false;
  std::copy_n(segment.get(), segments, order.segment.get());
  return list_waits(p, first.get(), order);
}
