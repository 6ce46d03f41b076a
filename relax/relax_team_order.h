// The order in which a team of threads sweeps the free nodes, bit for bit as
// one thread sweeps them in ascending order.
//
// Node j must follow each lower free node i that it reads (it needs i's new
// value) and each lower free node i that reads it (i needs j's old value);
// nodes with no such link may go in either order. The level of a node is
// 1 + the largest level of the nodes it must follow (0 for none), and levels
// are grouped into bands of consecutive levels. Every node a node must
// follow has both a lower number and a lower level, so sweeping band by band,
// each band in ascending numbers, is an order the sweep may take; within a
// band the nodes stay near the mesh's own order, near each other in memory,
// reordered only within blocks of a few dozen by their own levels (once
// the plan's entries are written, from the entries' own neighbours); with
// one field, whose kernel has no lanes to overlap, by their levels in blocks
// of a few nodes per level. Bands hold about as much work whatever the
// number of fields, counted over the levels a chunk spans.
//
// The free nodes are split into chunks of consecutive numbers, each swept
// band by band; member m of the team takes chunks m, m + members, ... in
// ascending order. A node's predecessors lie in its own chunk or lower
// ones, so before band b of a chunk its member waits until the lower chunks
// it shares a link with are done with band b. Chunks wait only for lower
// ones, which their members reach first: none waits forever. More chunks
// per member keep the start short: a chunk can begin as soon as the one
// below it has swept the few bands that reach it.
//
// By regions the free nodes are instead taken breadth first along their
// links and cut into one region per member, each swept level by level
// (a band is one level), each level in that order. Before level l of its
// region a member shows that its levels below l are done, then waits until
// every region it shares a link with, lower or higher, has shown as much:
// a node's predecessors have lower levels, and no region runs more than a
// level ahead of its neighbours, so no value is read too early or
// overwritten before it is read. The lowest (sweep, level) any region has
// reached never waits: none waits forever. The team's rows are then placed
// region by region, so that members share only the cache lines of their
// borders.
#ifndef RELAX_RELAX_TEAM_ORDER_H
#define RELAX_RELAX_TEAM_ORDER_H

#include <algorithm>
#include <cstdint>

#include "relax.h"
#include "thread_team.h"

template <class T>
using OrderArray = std::unique_ptr<T[], FreeDeleter>;

// Entries of a band are reordered by their levels in blocks of this many.
constexpr int32_t kBandBlockNodes = 64;

// body(first, last) for the blocks of kNodeBlock nodes of [0, count), on
// `team` where it is not null: the setup's loops over nodes.
constexpr int32_t kNodeBlock = 8192;
template <class Body>
void for_node_blocks(ThreadTeam *team, int32_t count, Body &&body) {
  const int32_t blocks = static_cast<int32_t>((int64_t{count} + kNodeBlock - 1) / kNodeBlock);
  for_each_block(team, blocks, [&](int32_t b) {
    const int32_t first = b * kNodeBlock;
    body(first, static_cast<int32_t>(std::min<int64_t>(count, int64_t{first} + kNodeBlock)));
  });
}

// One band of one chunk: its plan entries end (exclusive) at `end`.
struct BandSegment {
  int32_t band;
  int32_t end;
};

struct TeamOrder {
  int32_t members = 0;
  int32_t chunks = 0;
  int32_t nfree = 0;
  // By regions: a band is one level, and a chunk waits at each band for
  // every chunk it shares a link with; the team's row of row r is at
  // position[r] (nrows entries).
  bool by_regions = false;
  OrderArray<int32_t> position;
  OrderArray<int32_t> node;           // nfree: chunk by chunk, band by band, each ascending
  OrderArray<BandSegment> segment;    // chunk c's: first_segment[c] ... first_segment[c+1]-1
  OrderArray<int32_t> first_segment;  // chunks + 1
  OrderArray<int32_t> waited;         // chunk c waits for waited[first_waited[c] ...]
  OrderArray<int32_t> first_waited;   // chunks + 1
};

// The order for at most `members` members: fewer where the levels are too
// narrow to keep them busy (unless `narrow_too`; one member: the chunks are
// not worth it). By regions where `split` asks for them, or (unless it asks
// for ranges of nodes) where neighbours lie `far_apart` in the numbering,
// whose ranges would share links with every other range and every cache
// line of rows with every other member, or where the levels are wide. Part
// of the work runs on `team` where it is not null. False when memory runs
// out.
bool order_for_team(const RelaxProblem &problem, int32_t members, bool narrow_too,
                    TeamSplit split, bool far_apart, ThreadTeam *team, TeamOrder &order);

// The plan entries of `order` by regions made to read the rows where the
// team places them: its node numbers and `neighbour` (K per entry) become
// positions. On `team` where it is not null.
void to_positions(TeamOrder &order, int32_t K, int32_t *neighbour, ThreadTeam *team);

// Reorders each band of `order` (several fields) in blocks by level, with
// the plan entries written in its order: `neighbour` (K per entry) and,
// unless null, `weight` (K + 1 per entry) move with the nodes. On `team`
// where it is not null.
void order_bands_in_blocks(TeamOrder &order, int32_t K, int32_t *neighbour, double *weight,
                           ThreadTeam *team);

#endif
