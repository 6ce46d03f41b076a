// The order in which a team of threads sweeps the free nodes, bit for bit as
// one thread sweeps them in ascending order.
//
// Node j must follow each lower free node i that it reads (it needs i's new
// value) and each lower free node i that reads it (i needs j's old value);
// nodes with no such link between them may go in either order. The level of
// a node is 1 + the largest level of the nodes it must follow (0 for none):
// nodes of one level share no link. The free nodes are split into ranges of
// consecutive numbers, one per member of the team, each range swept level by
// level. Every node a node must follow has a lower number, so it lies in the
// same range or a lower one: before level L of its range, a member waits
// until the lower members it shares a link with have finished their levels
// below L. Members wait only for lower ones, so no member waits forever.
#ifndef RELAX_RELAX_TEAM_ORDER_H
#define RELAX_RELAX_TEAM_ORDER_H

#include <cstdint>

#include "relax.h"

template <class T>
using OrderArray = std::unique_ptr<T[], FreeDeleter>;

// One level of one member's range: its plan entries end (exclusive) at `end`.
struct LevelSegment {
  int32_t level;
  int32_t end;
};

struct TeamOrder {
  int32_t members = 0;
  int32_t nfree = 0;
  OrderArray<int32_t> node;            // nfree: member by member, level by level
  OrderArray<LevelSegment> segment;    // member m's: first_segment[m] ... first_segment[m+1]-1
  OrderArray<int32_t> first_segment;   // members + 1
  OrderArray<int32_t> waited;          // member m waits for waited[first_waited[m] ...]
  OrderArray<int32_t> first_waited;    // members + 1
};

// The order for at most `members` members: fewer where the levels are too
// narrow to keep them busy (unless `narrow_too`; one member: the ranges are
// not worth it). False when memory runs out.
bool order_for_team(const RelaxProblem &problem, int32_t members, bool narrow_too,
                    TeamOrder &order);

#endif
