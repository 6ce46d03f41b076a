#include "relax_team_order.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace {

// A member needs about this many nodes per level on average, else the waits
// between levels cost more than the member's share of the work saves.
constexpr int32_t kLevelNodesPerMember = 16;
// Chunks per member, and the fewest nodes a chunk should have: more chunks
// shorten the team's start (each chunk waits for a few bands of the one
// below it), fewer cost fewer waits and keep more of the mesh's order.
constexpr int32_t kChunksPerMember = 2;
constexpr int32_t kChunkNodes = 256;
constexpr int64_t kChunkReaches = 6;
// Where chunks wait for more lower chunks than this on average (neighbours
// far apart in the numbering), one chunk per member: every wait reads a flag
// that another core writes.
constexpr int32_t kMostWaitsPerChunk = 4;
// Ranges stay local where, cut into kLocalityChunks ranges whatever the
// team, a range waits for this many lower ones at most on average (the one
// below it, in a mesh numbered row by row or plane by plane). Cut into as
// few as the members, a mesh numbered in shuffled cells passes any such
// test: each range links to every lower one, within four of them.
constexpr int32_t kLocalWaitsPerChunk = 2;
constexpr int64_t kLocalityChunks = 16;
// Node-fields a band of a chunk holds on average: a wait for another core's
// flag costs about as much as a few hundred of them. Narrower bands let the
// chunk above start sooner. A node of one field costs about four
// node-fields of several (its sweep is bound by the arithmetic's latency).
constexpr int64_t kBandNodeFields = 4000;
constexpr int64_t kBandNodes = 500;
// Bands a chunk of several fields has at most: a band of a row-numbered
// grid takes a few nodes from each row of its chunk, and too thin a band
// reads the rows in runs too short for the hardware to fetch ahead (1000 x
// 1000 with 8 fields on 2 members: 0.5 times one thread with bands of 4000
// node-fields, 1.2 with 32 bands a chunk; one field keeps its thin bands,
// which its level sort needs).
constexpr int64_t kBandsPerChunk = 32;
// Nodes of a level side by side in a band of one field: enough for the
// kernel to overlap their arithmetic, as the one-thread order's blocks give.
constexpr int64_t kLevelBlockWidth = 6;
// Levels whose share per member holds at least this many nodes on average
// are swept by regions, level by level: few waits, each for the nearby
// regions only, unless ranges share links with few others each. Ranges keep
// the mesh's order and take the levels in bands, which row-numbered grids
// (2n levels for n x n) need: 1000 x 1000 on two members by regions took
// 1.4 times one thread's time per sweep and three times its setup.
constexpr int32_t kRegionLevelNodes = 200;

template <class T>
OrderArray<T> allocate(size_t count) {
  return OrderArray<T>(static_cast<T *>(relax_scratch_malloc(sizeof(T) * std::max<size_t>(1, count))));
}

bool swept_free(const RelaxProblem &p, int32_t i) {
  return i >= 0 && i < p.nnodes && p.node_flag[i] == kFreeNode;
}

// The level of every free node (others get -1), in one ascending pass:
// a node's own entry already holds what lower nodes reading it pushed up.
// The pass depends on every node before it; the links it reads are first
// made node by node on the team, as positions, so that it reads them side
// by side. Returns the number of levels, or -1 without memory.
int32_t node_levels(const RelaxProblem &p, ThreadTeam *team, int32_t *level) {
  const size_t K = p.K;
  OrderArray<uint32_t> links = allocate<uint32_t>(static_cast<size_t>(p.nnodes) * K);
  if (!links) return -1;
  // Positions as unsigned: a neighbour outside the nodes wraps to a large one.
  for_node_blocks(team, p.nnodes, [&](int32_t first, int32_t last) {
    for (int32_t i = first; i < last; ++i) {
      level[i] = swept_free(p, i) ? 0 : -1;
      for (size_t k = 0; k < K; ++k)
        links[i * K + k] = static_cast<uint32_t>(neighbour_row(p, i, static_cast<int32_t>(k)));
    }
  });
  int32_t levels = 0;
  const uint32_t nnodes = static_cast<uint32_t>(p.nnodes);
  for (uint32_t i = 0; i < nnodes; ++i) {
    if (level[i] < 0) continue;
    const uint32_t *linked = links.get() + i * K;
    // A fixed neighbour's -1 adds nothing; one outside the nodes reads node i.
    int32_t own = level[i];
    for (size_t k = 0; k < K; ++k) {
      const uint32_t lower = linked[k] < i ? linked[k] : i;
      own = std::max(own, level[lower] + (lower < i));
    }
    level[i] = own;
    levels = std::max(levels, own + 1);
    for (size_t k = 0; k < K; ++k) {
      const uint32_t j = linked[k];
      if (j > i && j < nnodes && level[j] >= 0) level[j] = std::max(level[j], own + 1);
    }
  }
  return levels;
}

// The first node number of each chunk (chunks + 1 entries, the last
// nnodes): equal shares of the free nodes.
void split_chunks(const RelaxProblem &p, int32_t nfree, int32_t chunks, int32_t *first) {
  auto share_end = [&](int32_t c) { return static_cast<int64_t>(c + 1) * nfree / chunks; };
  int32_t seen = 0, chunk = 0;
  int64_t next = share_end(0);  // free nodes before chunk + 1
  first[0] = 0;
  for (int32_t i = 0; i < p.nnodes && chunk + 1 < chunks; ++i) {
    if (!swept_free(p, i)) continue;
    while (chunk + 1 < chunks && seen == next) {
      first[++chunk] = i;
      next = share_end(chunk);
    }
    ++seen;
  }
  while (chunk < chunks) first[++chunk] = p.nnodes;
}

// level[i] / levels_per_band for every i with level[i] >= 0, without a
// division per node: a quotient through a double, made exact.
void to_bands(int32_t *level, int32_t count, int32_t levels_per_band, ThreadTeam *team) {
  const double reciprocal = 1.0 / levels_per_band;
  for_node_blocks(team, count, [&](int32_t first, int32_t last) {
    for (int32_t i = first; i < last; ++i) {
      if (level[i] < 0) continue;
      int32_t band = static_cast<int32_t>(level[i] * reciprocal);
      if (static_cast<int64_t>(band) * levels_per_band > level[i]) --band;
      if (static_cast<int64_t>(band + 1) * levels_per_band <= level[i]) ++band;
      level[i] = band;
    }
  });
}

// The levels a chunk's nodes span, on average over the chunks: a chunk of a
// mesh numbered row by row holds only the levels of its own rows, a share
// of all the mesh's.
int64_t mean_chunk_levels(const RelaxProblem &p, const int32_t *level, const int32_t *first,
                          int32_t chunks, ThreadTeam *team) {
  OrderArray<int64_t> span = allocate<int64_t>(chunks);
  if (!span) return -1;
  for_each_block(team, chunks, [&](int32_t c) {
    int32_t lowest = std::numeric_limits<int32_t>::max(), highest = -1;
    for (int32_t i = first[c]; i < first[c + 1]; ++i) {
      if (!swept_free(p, i)) continue;
      lowest = std::min(lowest, level[i]);
      highest = std::max(highest, level[i]);
    }
    span[c] = highest < 0 ? 0 : highest - lowest + 1;
  });
  int64_t total = 0;
  for (int32_t c = 0; c < chunks; ++c) total += span[c];
  return std::max<int64_t>(1, total / chunks);
}

int32_t chunk_of(const int32_t *first, int32_t chunks, int32_t i) {
  return static_cast<int32_t>(std::upper_bound(first, first + chunks + 1, i) - first) - 1;
}

// Which lower chunks each chunk waits for: those holding a free node that
// one of its nodes shares a link with, in either direction. Each chunk's
// job marks the chunks its own nodes list (`links`, chunks x chunks); a
// link from either side makes a wait. Returns how many waits there are.
int32_t mark_waits(const RelaxProblem &p, const int32_t *first, int32_t chunks, ThreadTeam *team,
                   uint8_t *links, uint8_t *waits) {
  for_each_block(team, chunks, [&](int32_t c) {
    uint8_t *listed = links + static_cast<size_t>(c) * chunks;
    std::fill(listed, listed + chunks, 0);
    for (int32_t i = first[c]; i < first[c + 1]; ++i) {
      if (!swept_free(p, i)) continue;
      for (int32_t k = 0; k < p.K; ++k) {
        const int32_t j = neighbour_row(p, i, k);
        // Most links stay in the chunk: no search for those.
        if ((j >= first[c] && j < first[c + 1]) || !swept_free(p, j)) continue;
        listed[chunk_of(first, chunks, j)] = 1;
      }
    }
  });
  int32_t total = 0;
  for (int32_t c = 0; c < chunks; ++c)
    for (int32_t u = 0; u < chunks; ++u) {
      const size_t e = static_cast<size_t>(c) * chunks + u;
      waits[e] = u < c && (links[e] | links[static_cast<size_t>(u) * chunks + c]);
      total += waits[e];
    }
  return total;
}

// The chunks each chunk c waits for, from waits[c * chunks + u] (`total` set).
bool list_waits(const uint8_t *waits, int32_t total, TeamOrder &order) {
  const int32_t chunks = order.chunks;
  order.waited = allocate<int32_t>(total);
  order.first_waited = allocate<int32_t>(static_cast<size_t>(chunks) + 1);
  if (!order.waited || !order.first_waited) return false;
  int32_t at = 0;
  for (int32_t c = 0; c < chunks; ++c) {
    order.first_waited[c] = at;
    for (int32_t u = 0; u < chunks; ++u)
      if (waits[static_cast<size_t>(c) * chunks + u]) order.waited[at++] = u;
  }
  order.first_waited[chunks] = at;
  return true;
}

// Plan entries of a band: node numbers, K neighbours each and, where
// weighted, K + 1 weights each.
struct BandEntries {
  int32_t K;
  int32_t *node;
  int32_t *neighbour;
  double *weight;
};

// Moves entry q of the first `size` to position to[q].
void permute_entries(const BandEntries &e, int32_t size, const int32_t *to) {
  constexpr int32_t B = kBandBlockNodes;
  int32_t node[B], neighbour[B * kMaxNeighbours];
  double weight[B * (kMaxNeighbours + 1)];
  const int32_t K = e.K;
  for (int32_t q = 0; q < size; ++q) {
    node[to[q]] = e.node[q];
    std::copy_n(e.neighbour + q * K, K, neighbour + to[q] * K);
    if (e.weight) std::copy_n(e.weight + q * (K + 1), K + 1, weight + to[q] * (K + 1));
  }
  std::copy_n(node, size, e.node);
  std::copy_n(neighbour, size * K, e.neighbour);
  if (e.weight) std::copy_n(weight, size * (K + 1), e.weight);
}

// Where each node of a block sits in it: open addressing on the node number.
class BlockIndex {
 public:
  BlockIndex(const int32_t *block, int32_t size) {
    std::fill(std::begin(node_), std::end(node_), -1);
    for (int32_t q = 0; q < size; ++q) {
      uint32_t s = slot(block[q]);
      while (node_[s] >= 0) s = (s + 1) % kSlots;
      node_[s] = block[q];
      at_[s] = q;
    }
  }
  // The position of `node`, or `absent` where it is not in the block.
  int32_t find(int32_t node, int32_t absent) const {
    for (uint32_t s = slot(node);; s = (s + 1) % kSlots) {
      if (node_[s] < 0) return absent;  // also for a negative `node`
      if (node_[s] == node) return at_[s];
    }
  }

 private:
  static constexpr uint32_t kSlotBits = 7;
  static constexpr uint32_t kSlots = 1u << kSlotBits;  // twice the block: short probes
  static_assert(kSlots >= 2 * kBandBlockNodes, "the index needs free slots");
  static uint32_t slot(int32_t node) {
    return (static_cast<uint32_t>(node) * 2654435769u) >> (32 - kSlotBits);
  }
  int32_t node_[kSlots], at_[kSlots];
};

// The levels within a block of plan entries: an entry comes after the
// earlier entries of the block that it shares a link with.
void levels_in_block(const BandEntries &e, int32_t size, int32_t *level) {
  const BlockIndex index(e.node, size);
  std::fill(level, level + size, 0);
  for (int32_t q = 0; q < size; ++q) {
    int32_t own = level[q];
    int32_t linked[kMaxNeighbours];
    for (int32_t k = 0; k < e.K; ++k) {
      linked[k] = index.find(e.neighbour[static_cast<size_t>(q) * e.K + k], size);
      if (linked[k] < q) own = std::max(own, level[linked[k]] + 1);
    }
    level[q] = own;
    for (int32_t k = 0; k < e.K; ++k)
      if (linked[k] > q && linked[k] < size) level[linked[k]] = std::max(level[linked[k]], own + 1);
  }
}

// Entries [0, count) of one band (ascending numbers, an order the sweep may
// take) reordered in blocks of kBandBlockNodes, each block by its own levels.
// Earlier blocks stay before it and later ones after, so the order stays one
// the sweep may take; consecutive entries of a level do not wait for each
// other's results, as in the one-thread level order.
void order_band_in_blocks(BandEntries e, int32_t count) {
  constexpr int32_t B = kBandBlockNodes;
  for (int32_t first = 0; first < count; first += B) {
    const int32_t size = std::min(B, count - first);
    int32_t level[B], start[B + 1] = {}, to[B];
    levels_in_block(e, size, level);
    for (int32_t q = 0; q < size; ++q) ++start[level[q] + 1];
    for (int32_t l = 0; l < size; ++l) start[l + 1] += start[l];
    for (int32_t q = 0; q < size; ++q) to[q] = start[level[q]]++;
    permute_entries(e, size, to);
    e.node += size;
    e.neighbour += static_cast<size_t>(size) * e.K;
    if (e.weight) e.weight += static_cast<size_t>(size) * (e.K + 1);
  }
}

// Chunks of the order and the bands they are swept in: each chunk's free
// nodes band by band (`band` holds each node's), each band in ascending
// numbers, the chunks one after another. The chunks are counted and then
// placed on the team, each on its own.
bool sort_chunks(const RelaxProblem &p, const int32_t *band, int32_t bands, const int32_t *first,
                 ThreadTeam *team, TeamOrder &order) {
  const int32_t chunks = order.chunks;
  const size_t stride = static_cast<size_t>(std::max(bands, 1));
  // Per chunk: each band's size, then where it starts; the chunk's entries
  // and bands that hold any.
  OrderArray<int32_t> count = allocate<int32_t>(static_cast<size_t>(chunks) * stride);
  OrderArray<int32_t> entries = allocate<int32_t>(static_cast<size_t>(chunks) + 1);
  OrderArray<int32_t> used = allocate<int32_t>(static_cast<size_t>(chunks) + 1);
  order.node = allocate<int32_t>(order.nfree);
  order.first_segment = allocate<int32_t>(static_cast<size_t>(chunks) + 1);
  if (!count || !entries || !used || !order.node || !order.first_segment) return false;
  for_each_block(team, chunks, [&](int32_t c) {
    int32_t *size = count.get() + c * stride;
    std::fill(size, size + stride, 0);
    for (int32_t i = first[c]; i < first[c + 1]; ++i)
      if (swept_free(p, i)) ++size[band[i]];
    entries[c] = 0;
    used[c] = 0;
    for (int32_t b = 0; b < bands; ++b) entries[c] += size[b], used[c] += size[b] > 0;
  });
  // Each chunk's first entry and first segment.
  int32_t at = 0, segments = 0;
  for (int32_t c = 0; c < chunks; ++c) {
    const int32_t chunk_entries = entries[c];
    entries[c] = at;
    order.first_segment[c] = segments;
    at += chunk_entries;
    segments += used[c];
  }
  entries[chunks] = at;
  order.first_segment[chunks] = segments;
  order.segment = allocate<BandSegment>(std::max(segments, 1));
  if (!order.segment) return false;
  for_each_block(team, chunks, [&](int32_t c) {
    int32_t *start = count.get() + c * stride;
    int32_t written = entries[c], segment = order.first_segment[c];
    for (int32_t b = 0; b < bands; ++b) {
      const int32_t size = start[b];
      start[b] = written;
      written += size;
      if (size > 0) order.segment[segment++] = {b, written};
    }
    for (int32_t i = first[c]; i < first[c + 1]; ++i)
      if (swept_free(p, i)) order.node[start[band[i]]++] = i;
  });
  return true;
}

// With one field, each band of `order` sorted by the nodes' levels in
// blocks of about kLevelBlockWidth nodes per level: the kernel then has
// consecutive nodes that do not wait for each other (several fields have
// their lanes for that). A node's predecessors in its band have lower levels
// and stay before it.
void sort_bands_by_level(const int32_t *level, int32_t band_levels, ThreadTeam *team,
                         TeamOrder &order) {
  const int64_t block = int64_t{kLevelBlockWidth} * band_levels;
  const int32_t segments = order.first_segment[order.chunks];
  for_each_block(team, segments, [&](int32_t g) {
    const int32_t begin = g > 0 ? order.segment[g - 1].end : 0, end = order.segment[g].end;
    int32_t *node = order.node.get();
    for (int64_t first = begin; first < end; first += block)
      std::sort(node + first, node + std::min<int64_t>(end, first + block),
                [&](int32_t a, int32_t b) {
                  return level[a] < level[b] || (level[a] == level[b] && a < b);
                });
  });
}

// Every node's level into `level`, and the members the levels keep busy
// into `order` (with its free nodes). Returns the number of levels, or -1
// without memory.
int32_t levels_and_members(const RelaxProblem &p, int32_t members, bool narrow_too,
                           ThreadTeam *team, int32_t *level, TeamOrder &order) {
  const int32_t levels = node_levels(p, team, level);
  if (levels < 0) return -1;
  int32_t nfree = 0;
  for (int32_t i = 0; i < p.nnodes; ++i) nfree += swept_free(p, i);
  const int64_t width = levels > 0 ? nfree / levels : 0;
  const int64_t useful = narrow_too ? nfree : width / kLevelNodesPerMember;
  order.members = static_cast<int32_t>(std::clamp<int64_t>(useful, 1, members));
  order.nfree = nfree;
  return levels;
}

// The free nodes breadth first along the links they list, each part from
// its lowest node on, into `out` (nfree entries).
bool breadth_first(const RelaxProblem &p, int32_t *out) {
  OrderArray<uint8_t> seen = allocate<uint8_t>(p.nnodes);
  if (!seen) return false;
  std::fill(seen.get(), seen.get() + p.nnodes, 0);
  int32_t tail = 0;
  for (int32_t start = 0; start < p.nnodes; ++start) {
    if (!swept_free(p, start) || seen[start]) continue;
    seen[start] = 1;
    out[tail++] = start;
    for (int32_t head = tail - 1; head < tail; ++head)
      for (int32_t k = 0; k < p.K; ++k) {
        const int32_t j = neighbour_row(p, out[head], k);
        if (!swept_free(p, j) || seen[j]) continue;
        seen[j] = 1;
        out[tail++] = j;
      }
  }
  return true;
}

// Region c's free nodes (breadth-first entries [first[c], first[c + 1]) of
// `order.node`) sorted by level, ties kept in breadth-first order, and a
// segment for each level a region holds.
bool segment_regions(const int32_t *level, const int32_t *first, TeamOrder &order,
                     ThreadTeam *team) {
  const int32_t chunks = order.chunks;
  int32_t *node = order.node.get();
  OrderArray<int32_t> used = allocate<int32_t>(chunks);
  order.first_segment = allocate<int32_t>(static_cast<size_t>(chunks) + 1);
  if (!used || !order.first_segment) return false;
  for_each_block(team, chunks, [&](int32_t c) {
    std::stable_sort(node + first[c], node + first[c + 1],
                     [&](int32_t a, int32_t b) { return level[a] < level[b]; });
    used[c] = 0;
    for (int32_t t = first[c]; t < first[c + 1]; ++t)
      used[c] += t + 1 == first[c + 1] || level[node[t]] != level[node[t + 1]];
  });
  int32_t segments = 0;
  for (int32_t c = 0; c < chunks; ++c) {
    order.first_segment[c] = segments;
    segments += used[c];
  }
  order.first_segment[chunks] = segments;
  order.segment = allocate<BandSegment>(std::max(segments, 1));
  if (!order.segment) return false;
  for_each_block(team, chunks, [&](int32_t c) {
    int32_t g = order.first_segment[c];
    for (int32_t t = first[c]; t < first[c + 1]; ++t)
      if (t + 1 == first[c + 1] || level[node[t]] != level[node[t + 1]])
        order.segment[g++] = {level[node[t]], t + 1};
  });
  return true;
}

// Which regions share a link, in either direction: each waits for the
// others at every band.
bool link_regions(const RelaxProblem &p, const int32_t *region, TeamOrder &order) {
  const int32_t chunks = order.chunks;
  OrderArray<uint8_t> linked = allocate<uint8_t>(static_cast<size_t>(chunks) * chunks);
  if (!linked) return false;
  std::fill(linked.get(), linked.get() + static_cast<size_t>(chunks) * chunks, 0);
  for (int32_t i = 0; i < p.nnodes; ++i) {
    if (!swept_free(p, i)) continue;
    for (int32_t k = 0; k < p.K; ++k) {
      const int32_t j = neighbour_row(p, i, k);
      if (!swept_free(p, j) || region[i] == region[j]) continue;
      linked[static_cast<size_t>(region[i]) * chunks + region[j]] = 1;
      linked[static_cast<size_t>(region[j]) * chunks + region[i]] = 1;
    }
  }
  int32_t total = 0;
  for (size_t e = 0; e < static_cast<size_t>(chunks) * chunks; ++e) total += linked[e];
  return list_waits(linked.get(), total, order);
}

}  // namespace

void order_bands_in_blocks(TeamOrder &order, int32_t K, int32_t *neighbour, double *weight,
                           ThreadTeam *team) {
  const int32_t segments = order.first_segment[order.chunks];
  for_each_block(team, segments, [&](int32_t g) {
    const int32_t begin = g > 0 ? order.segment[g - 1].end : 0;
    const BandEntries e = {K, order.node.get() + begin,
                           neighbour + static_cast<size_t>(begin) * K,
                           weight ? weight + static_cast<size_t>(begin) * (K + 1) : nullptr};
    order_band_in_blocks(e, order.segment[g].end - begin);
  });
}

void to_positions(TeamOrder &order, int32_t K, int32_t *neighbour, ThreadTeam *team) {
  const int32_t *position = order.position.get();
  int32_t *node = order.node.get();
  for_node_blocks(team, order.nfree, [&](int32_t first, int32_t last) {
    for (int32_t t = first; t < last; ++t) {
      node[t] = position[node[t]];
      for (int32_t k = 0; k < K; ++k) {
        int32_t &j = neighbour[static_cast<size_t>(t) * K + k];
        j = position[j];
      }
    }
  });
}

namespace {

// Regions, each level of each region on one member: chunks of one member
// each, taken breadth first, every band one level.
bool order_by_regions(const RelaxProblem &p, const int32_t *level, ThreadTeam *team,
                      TeamOrder &order) {
  const int32_t chunks = order.members, nfree = order.nfree;
  order.chunks = chunks;
  order.by_regions = true;
  order.node = allocate<int32_t>(nfree);
  order.position = allocate<int32_t>(p.nrows);
  OrderArray<int32_t> first = allocate<int32_t>(static_cast<size_t>(chunks) + 1);
  OrderArray<int32_t> region = allocate<int32_t>(p.nnodes);
  if (!order.node || !order.position || !first || !region || !breadth_first(p, order.node.get()))
    return false;
  // Rows by region: the free nodes breadth first, then every other row.
  int32_t placed = nfree;
  for (int32_t r = 0; r < p.nrows; ++r)
    if (!swept_free(p, r)) order.position[r] = placed++;
  for (int32_t c = 0; c <= chunks; ++c)
    first[c] = static_cast<int32_t>(int64_t{c} * nfree / chunks);
  for (int32_t c = 0; c < chunks; ++c)
    for (int32_t t = first[c]; t < first[c + 1]; ++t) {
      order.position[order.node[t]] = t;
      region[order.node[t]] = c;
    }
  return link_regions(p, region.get(), order) && segment_regions(level, first.get(), order, team);
}

// The mean over the free nodes of the farthest free node each links to, in
// node numbers: a plane of a 3-D grid numbered plane by plane.
int64_t mean_reach(const RelaxProblem &p, int32_t nfree, ThreadTeam *team) {
  const int32_t blocks = static_cast<int32_t>((int64_t{p.nnodes} + kNodeBlock - 1) / kNodeBlock);
  OrderArray<int64_t> sum = allocate<int64_t>(blocks);
  if (!sum || nfree == 0) return 0;
  for_node_blocks(team, p.nnodes, [&](int32_t first, int32_t last) {
    // Summed apart from the array: its entries share cache lines among
    // the members.
    int64_t block_sum = 0;
    for (int32_t i = first; i < last; ++i) {
      if (!swept_free(p, i)) continue;
      int64_t farthest = 0;
      for (int32_t k = 0; k < p.K; ++k) {
        const int32_t j = neighbour_row(p, i, k);
        if (swept_free(p, j)) farthest = std::max<int64_t>(farthest, std::abs(int64_t{j} - i));
      }
      block_sum += farthest;
    }
    sum[first / kNodeBlock] = block_sum;
  });
  int64_t total = 0;
  for (int32_t b = 0; b < blocks; ++b) total += sum[b];
  return total / nfree;
}

// The free nodes cut into `chunks` ranges of equal shares, and which lower
// ranges each waits for (`links` is mark_waits' room).
struct RangeCut {
  OrderArray<int32_t> first;
  OrderArray<uint8_t> links, waits;
  int32_t total_waits = 0;
};
bool cut_ranges(const RelaxProblem &p, int32_t nfree, int32_t chunks, ThreadTeam *team,
                RangeCut &cut) {
  cut.first = allocate<int32_t>(static_cast<size_t>(chunks) + 1);
  cut.links = allocate<uint8_t>(static_cast<size_t>(chunks) * chunks);
  cut.waits = allocate<uint8_t>(static_cast<size_t>(chunks) * chunks);
  if (!cut.first || !cut.links || !cut.waits) return false;
  split_chunks(p, nfree, chunks, cut.first.get());
  cut.total_waits = mark_waits(p, cut.first.get(), chunks, team, cut.links.get(), cut.waits.get());
  return true;
}

// Chunks for ranges: a few per member, each at least kChunkReaches times
// the mean reach of the links deep. A chunk reads the rows that the one
// below it has just written, a reach deep, from that member's cache: on a
// 40^3 grid with one field, chunks of three planes cost 1.7-2.4 times the
// kernel cycles per node of one thread, chunks of six 1.3-1.6 times.
int32_t range_chunks(const RelaxProblem &p, const TeamOrder &order, ThreadTeam *team) {
  const int64_t deep = kChunkReaches * std::max<int64_t>(1, mean_reach(p, order.nfree, team));
  const int64_t most = std::max<int64_t>(kChunkNodes, deep);
  return static_cast<int32_t>(std::clamp<int64_t>(order.nfree / most, order.members,
                                                  int64_t{order.members} * kChunksPerMember));
}

// Whether ranges of consecutive numbers share links with few others each
// (a mesh numbered row by row, say): then they keep the mesh's order, where
// regions would cost a wait per level and the rows' copy by region. False
// also without memory (regions are then not tried either).
bool ranges_stay_local(const RelaxProblem &p, const TeamOrder &order, ThreadTeam *team) {
  const int32_t chunks =
      static_cast<int32_t>(std::clamp<int64_t>(order.nfree / kChunkNodes, 2, kLocalityChunks));
  RangeCut cut;
  return cut_ranges(p, order.nfree, chunks, team, cut) &&
         cut.total_waits <= kLocalWaitsPerChunk * chunks;
}

// Ranges of consecutive numbers, a few per member, in bands of levels.
bool order_by_ranges(const RelaxProblem &p, int32_t *level, int32_t levels, ThreadTeam *team,
                     TeamOrder &order) {
  const int32_t nfree = order.nfree;
  // Many chunks per member where the links stay near in the numbering.
  int32_t chunks = range_chunks(p, order, team);
  RangeCut cut;
  if (!cut_ranges(p, nfree, chunks, team, cut)) return false;
  if (cut.total_waits > kMostWaitsPerChunk * chunks && chunks > order.members) {
    chunks = order.members;
    if (!cut_ranges(p, nfree, chunks, team, cut)) return false;
  }
  order.chunks = chunks;
  const int32_t *first = cut.first.get();
  // Levels per band: kBandNodeFields on average in a chunk, over the
  // levels the chunk spans.
  const int64_t chunk_levels = mean_chunk_levels(p, level, first, chunks, team);
  if (chunk_levels < 0) return false;
  const int64_t chunk_node_fields = std::max<int64_t>(1, int64_t{nfree} / chunks * p.ncols);
  const int64_t band_node_fields =
      p.ncols == 1 ? kBandNodes : std::max(kBandNodeFields, chunk_node_fields / kBandsPerChunk);
  const int32_t band_levels = static_cast<int32_t>(std::clamp<int64_t>(
      (band_node_fields * chunk_levels + chunk_node_fields - 1) / chunk_node_fields, 1, levels));
  OrderArray<int32_t> band = allocate<int32_t>(p.nnodes);
  if (!band) return false;
  std::copy_n(level, p.nnodes, band.get());
  to_bands(band.get(), p.nnodes, band_levels, team);
  const int32_t bands = (levels + band_levels - 1) / band_levels;
  if (!sort_chunks(p, band.get(), bands, first, team, order)) return false;
  if (p.ncols == 1) sort_bands_by_level(level, band_levels, team, order);
  return list_waits(cut.waits.get(), cut.total_waits, order);
}

}  // namespace

bool order_for_team(const RelaxProblem &p, int32_t members, bool narrow_too, TeamSplit split,
                    bool far_apart, ThreadTeam *team, TeamOrder &order) {
  OrderArray<int32_t> level = allocate<int32_t>(p.nnodes);
  if (!level) return false;
  const int32_t levels = levels_and_members(p, members, narrow_too, team, level.get(), order);
  if (levels < 0) return false;
  if (order.members == 1) return true;
  const bool wide_levels =
      int64_t{order.nfree} >= int64_t{kRegionLevelNodes} * levels * order.members;
  const bool by_regions =
      split == TeamSplit::Regions ||
      (split != TeamSplit::Nodes &&
       (far_apart || (wide_levels && !ranges_stay_local(p, order, team))));
  return by_regions ? order_by_regions(p, level.get(), team, order)
                    : order_by_ranges(p, level.get(), levels, team, order);
}
