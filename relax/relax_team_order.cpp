#include "relax_team_order.h"

#include <algorithm>

namespace {

// A member needs about this many nodes per level on average, else the waits
// between levels cost more than the member's share of the work saves.
constexpr int32_t kLevelNodesPerMember = 16;
// Chunks per member, and the fewest nodes a chunk should have: more chunks
// shorten the team's start (each chunk waits for a few bands of the one
// below it), fewer cost fewer waits and keep more of the mesh's order.
constexpr int32_t kChunksPerMember = 2;
constexpr int32_t kChunkNodes = 256;
// Where chunks wait for more lower chunks than this on average (neighbours
// far apart in the numbering), one chunk per member: every wait reads a flag
// that another core writes.
constexpr int32_t kMostWaitsPerChunk = 4;
// Node-fields a band of a chunk holds on average: a wait for another core's
// flag costs about as much as a few hundred of them. Narrower bands let the
// chunk above start sooner.
constexpr int64_t kBandNodeFields = 2000;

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

// The first node number of each chunk (chunks + 1 entries, the last
// nnodes): equal shares of the free nodes.
void split_chunks(const RelaxProblem &p, int32_t nfree, int32_t chunks, int32_t *first) {
  int32_t seen = 0, chunk = 0;
  first[0] = 0;
  for (int32_t i = 0; i < p.nnodes && chunk + 1 < chunks; ++i) {
    if (!swept_free(p, i)) continue;
    while (chunk + 1 < chunks && seen == static_cast<int64_t>(chunk + 1) * nfree / chunks)
      first[++chunk] = i;
    ++seen;
  }
  while (chunk < chunks) first[++chunk] = p.nnodes;
}

int32_t chunk_of(const int32_t *first, int32_t chunks, int32_t i) {
  return static_cast<int32_t>(std::upper_bound(first, first + chunks + 1, i) - first) - 1;
}

// Which lower chunks each chunk waits for: those holding a free node that
// one of its nodes shares a link with. Returns how many waits there are.
int32_t mark_waits(const RelaxProblem &p, const int32_t *first, int32_t chunks, uint8_t *waits) {
  std::fill(waits, waits + static_cast<size_t>(chunks) * chunks, 0);
  for (int32_t c = 0; c < chunks; ++c)
    for (int32_t i = first[c]; i < first[c + 1]; ++i) {
      if (!swept_free(p, i)) continue;
      for (int32_t k = 0; k < p.K; ++k) {
        const int32_t j = neighbour_row(p, i, k);
        if (!swept_free(p, j)) continue;
        const int32_t u = chunk_of(first, chunks, j);
        if (u != c) waits[static_cast<size_t>(std::max(u, c)) * chunks + std::min(u, c)] = 1;
      }
    }
  int32_t total = 0;
  for (size_t e = 0; e < static_cast<size_t>(chunks) * chunks; ++e) total += waits[e];
  return total;
}

bool list_waits(const uint8_t *waits, int32_t total, TeamOrder &order) {
  const int32_t chunks = order.chunks;
  order.waited = allocate<int32_t>(total);
  order.first_waited = allocate<int32_t>(chunks + 1);
  if (!order.waited || !order.first_waited) return false;
  int32_t at = 0;
  for (int32_t c = 0; c < chunks; ++c) {
    order.first_waited[c] = at;
    for (int32_t u = 0; u < c; ++u)
      if (waits[static_cast<size_t>(c) * chunks + u]) order.waited[at++] = u;
  }
  order.first_waited[chunks] = at;
  return true;
}

// Nodes node[0 ... count-1] (ascending numbers, an order the sweep may
// take) reordered in blocks of kBlockNodes entries, each block by its own
// levels: an entry comes after the earlier entries of its block that it
// shares a link with. Earlier blocks stay before it and later ones after, so
// the order stays one the sweep may take; consecutive entries of a level do
// not wait for each other's results, as in the one-thread level order.
constexpr int32_t kBlockNodes = 64;

void order_blocks_by_level(const RelaxProblem &p, int32_t *node, int32_t count) {
  for (int32_t first = 0; first < count; first += kBlockNodes) {
    const int32_t size = std::min(kBlockNodes, count - first);
    int32_t *block = node + first;
    int32_t level[kBlockNodes] = {}, start[kBlockNodes + 1] = {}, sorted[kBlockNodes];
    for (int32_t q = 0; q < size; ++q) {
      int32_t own = level[q];
      int32_t linked[kMaxNeighbours];
      for (int32_t k = 0; k < p.K; ++k) {
        const int32_t j = neighbour_row(p, block[q], k);
        linked[k] = static_cast<int32_t>(std::lower_bound(block, block + size, j) - block);
        if (linked[k] < size && block[linked[k]] != j) linked[k] = size;  // not in the block
        if (linked[k] < q) own = std::max(own, level[linked[k]] + 1);
      }
      level[q] = own;
      for (int32_t k = 0; k < p.K; ++k)
        if (linked[k] > q && linked[k] < size) level[linked[k]] = std::max(level[linked[k]], own + 1);
    }
    for (int32_t q = 0; q < size; ++q) ++start[level[q] + 1];
    for (int32_t l = 0; l < size; ++l) start[l + 1] += start[l];
    for (int32_t q = 0; q < size; ++q) sorted[start[level[q]]++] = block[q];
    std::copy_n(sorted, size, block);
  }
}

// The chunk's free nodes band by band (`band` holds each node's) into `node`
// from `at`, each band in ascending numbers, then in blocks by level; its
// bands appended to `segment`. `count` has room for every band. Returns the
// entries written.
int32_t sort_chunk(const RelaxProblem &p, const int32_t *band, int32_t begin, int32_t end,
                   int32_t bands, int32_t *count, int32_t *node, int32_t at,
                   BandSegment *segment, int32_t &segments) {
  std::fill(count, count + bands + 1, 0);
  for (int32_t i = begin; i < end; ++i)
    if (swept_free(p, i)) ++count[band[i] + 1];
  const int32_t own_segments = segments;
  int32_t written = 0;
  for (int32_t b = 0; b < bands; ++b) {
    const int32_t size = count[b + 1];
    count[b] = at + written;  // where band b starts
    written += size;
    if (size > 0) segment[segments++] = {b, at + written};
  }
  for (int32_t i = begin; i < end; ++i)
    if (swept_free(p, i)) node[count[band[i]]++] = i;
  for (int32_t g = own_segments, band_begin = at; g < segments; band_begin = segment[g++].end)
    order_blocks_by_level(p, node + band_begin, segment[g].end - band_begin);
  return written;
}

// Chunks of the order and the bands they are swept in.
bool sort_chunks(const RelaxProblem &p, const int32_t *band, int32_t bands, const int32_t *first,
                 TeamOrder &order) {
  OrderArray<int32_t> count = allocate<int32_t>(static_cast<size_t>(bands) + 1);
  OrderArray<BandSegment> segment = allocate<BandSegment>(order.nfree);
  order.node = allocate<int32_t>(order.nfree);
  order.first_segment = allocate<int32_t>(order.chunks + 1);
  if (!count || !segment || !order.node || !order.first_segment) return false;
  int32_t at = 0, segments = 0;
  for (int32_t c = 0; c < order.chunks; ++c) {
    order.first_segment[c] = segments;
    at += sort_chunk(p, band, first[c], first[c + 1], bands, count.get(), order.node.get(), at,
                     segment.get(), segments);
  }
  order.first_segment[order.chunks] = segments;
  // Exactly as many segments as there are.
  order.segment = allocate<BandSegment>(segments);
  if (!order.segment) return false;
  std::copy_n(segment.get(), segments, order.segment.get());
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
  order.members = static_cast<int32_t>(std::clamp<int64_t>(useful, 1, members));
  order.nfree = nfree;
  if (order.members == 1) return true;


  // Many chunks per member where the links stay near in the numbering.
  int32_t chunks = static_cast<int32_t>(std::clamp<int64_t>(
      nfree / kChunkNodes, order.members, int64_t{order.members} * kChunksPerMember));
  // Levels per band: kBandNodeFields on average in a chunk.
  const int64_t chunk_node_fields = std::max<int64_t>(1, int64_t{nfree} / chunks * p.ncols);
  const int32_t band_levels = static_cast<int32_t>(std::clamp<int64_t>(
      (kBandNodeFields * levels + chunk_node_fields - 1) / chunk_node_fields, 1, levels));
  OrderArray<int32_t> first = allocate<int32_t>(static_cast<size_t>(chunks) + 1);
  OrderArray<uint8_t> waits = allocate<uint8_t>(static_cast<size_t>(chunks) * chunks);
  if (!first || !waits) return false;
  split_chunks(p, nfree, chunks, first.get());
  int32_t total = mark_waits(p, first.get(), chunks, waits.get());
  if (total > kMostWaitsPerChunk * chunks && chunks > order.members) {
    chunks = order.members;
    split_chunks(p, nfree, chunks, first.get());
    total = mark_waits(p, first.get(), chunks, waits.get());
  }
  order.chunks = chunks;
  for (int32_t i = 0; i < p.nnodes; ++i) level[i] /= band_levels;
  const int32_t bands = (levels + band_levels - 1) / band_levels;
  return sort_chunks(p, level.get(), bands, first.get(), order) &&
         list_waits(waits.get(), total, order);
}
