// The levels of the multigrid: each coarser matrix is the Galerkin product
// P^T A P of the finer one with P the map of aggregates of about four nodes
// (two passes of pairwise matching, the aggregates of the second far beyond
// the quality bound of the first split back into their pairs, none across
// the strongly connected parts of a one-way level); nodes without couplings
// leave the levels. Down to a level small enough, or in parts small enough,
// for a dense factorisation of each part.
#ifndef MULTIGRID_MG_HIERARCHY_H
#define MULTIGRID_MG_HIERARCHY_H

#include <cstdint>
#include <vector>

#include "mg_matrix.h"
#include "mg_parts_lu.h"
#include "mg_system.h"

namespace mg {

// The levels are scaled as the finest one is (each diagonal in [0.5, 2) by
// a power of two), so the vector that the unscaled matrices nearly annul,
// the constant, is `kernel` here (powers of two); the prolongation carries
// it: P(i, I) = weight(i) = kernel(i) / kernel_c(I) for node i of aggregate I.

// Pairs each node with at most one neighbour by the quality of the pair (the
// two-level bound of the pair's aggregate in the unscaled matrix, smaller is
// better), nodes in ascending order; a node without a partner of quality
// below `max_quality` stays alone. A node without couplings belongs to no
// aggregate (-1): the smoother solves its row exactly, and a mesh of many
// separate parts coarsens as far as one. `a` is symmetric. With `part`,
// only nodes of the same part pair. Returns the number of aggregates.
int32_t pair_nodes(const Matrix &a, const std::vector<double> &kernel, double max_quality,
                   std::vector<int32_t> &aggregate, Poll *poll = nullptr,
                   const Workers &w = Workers(), const std::vector<int32_t> *part = nullptr);

// Whether the aggregate of `members` (ascending, all of one aggregate of
// `aggregate`) of the symmetric `a` has quality at most `max_quality`
// (Napov and Notay): the two-level bound of the aggregate alone, that is
// kappa A_G - D_G (I - k (k^T D_G k)^-1 k^T D_G) positive semidefinite, with
// A_G its rows less their couplings out of it, D_G their diagonal plus
// their couplings' weight (as pair_nodes weighs them) and k the kernel
// there. `work` is scratch.
bool within_quality(const Matrix &a, const std::vector<double> &kernel,
                    const std::vector<int32_t> &aggregate, const std::vector<int32_t> &members,
                    double max_quality, std::vector<double> &work);

// P^T A P for the aggregate map (fine node -> coarse node) and weights.
// Rows in chunks fixed by the size alone, on `w`'s team where worth it: the
// same bits for every team.
Matrix galerkin(const Matrix &a, const std::vector<int32_t> &aggregate,
                const std::vector<double> &weight, int32_t ncoarse, Poll *poll = nullptr,
                const Workers &w = Workers());

// The coarse level of a matrix: aggregates, weights, the scaled Galerkin
// matrix and its kernel.
struct Coarsening {
  std::vector<int32_t> aggregate;
  std::vector<double> weight;
  int32_t ncoarse = 0;
  Matrix coarse;
  std::vector<double> kernel;
};

struct Level {
  Matrix a;
  std::vector<int32_t> aggregate;  // node -> node of the next level (all but the last)
  std::vector<double> weight;      // the prolongation's entry of each node
  int32_t ncoarse = 0;
  // The members of coarse node I, ascending: member[member_start[I] ...
  // member_start[I+1]-1].
  std::vector<int32_t> member_start, member;
};

struct Hierarchy {
  std::vector<Level> levels;
  PartsLu coarsest;
  bool symmetric = true;
  bool one_part_direct = true;  // MultigridOptions::one_part_direct
  Workers workers;  // who runs the levels' kernels
  size_t bytes() const;
};

// Rows per smoother block at least, and per median reach of a level's rows:
// a level below twice the rows is one block, swept as plain Gauss-Seidel.
constexpr int32_t kMinBlockRows = 1024;
constexpr int32_t kBlockReaches = 32;

// Splits every level's rows into blocks (split_into_blocks) and lists
// each coarse node's members.
void split_levels(Hierarchy &h, int32_t min_block_rows = kMinBlockRows,
                  int32_t block_reaches = kBlockReaches);

// One coarsening step: two passes of pairing, the aggregates of the second
// far beyond the quality bound split back into their pairs (while the level
// still shrinks enough), each aggregate within one of the level's strongly
// connected `parts` (so that the coarse level keeps their dependency order)
// unless that leaves the level too large. False when the step does not
// shrink the level by a factor 3/2.
bool coarsen(const Matrix &a, const std::vector<double> &kernel, bool symmetric,
             const StrongParts &parts, Coarsening &c, Poll *poll = nullptr,
             const Workers &w = Workers());

// A level whose parts are up to this size, and that the coarsening cannot
// shrink (a star of weakly linked pockets, say), is factorised instead.
constexpr int32_t kStalledDirectSize = 256;

// Builds the levels down from `fine`, whose kernel is `kernel`, to one that
// is factorised part by part; `between_stages` runs after each level (the
// host may end the call there), `poll` ticks through the long loops.
template <class Callback>
Unsuited build_hierarchy(Matrix fine, std::vector<double> kernel, bool symmetric, Hierarchy &h,
                         Callback between_stages, Poll *poll = nullptr) {
  h.symmetric = symmetric;
  h.levels.emplace_back();
  h.levels.back().a = std::move(fine);
  for (;;) {
    const Matrix &a = h.levels.back().a;
    const StrongParts parts = strong_parts(a, poll);
    // A level factorised by choice whose factor meets a pivot at rounding
    // level (a part all but singular) is coarsened instead.
    if (direct_by_parts_pays(a, parts, symmetric, h.one_part_direct, h.coarsest, poll,
                             h.workers)) {
      if (h.coarsest.factor(a, poll, h.workers)) break;
      if (a.n <= kDirectSize) return Unsuited::ZeroPivot;
    }
    Coarsening c;
    if (!coarsen(a, kernel, symmetric, parts, c, poll, h.workers)) {
      if (parts.largest > kStalledDirectSize) return Unsuited::Stalled;
      h.coarsest.plan(a, parts, poll, std::numeric_limits<double>::infinity(), h.workers);
      if (!h.coarsest.factor(a, poll, h.workers)) return Unsuited::ZeroPivot;
      break;
    }
    Level &level = h.levels.back();
    level.aggregate = std::move(c.aggregate);
    level.weight = std::move(c.weight);
    level.ncoarse = c.ncoarse;
    kernel = std::move(c.kernel);
    h.levels.emplace_back();
    h.levels.back().a = std::move(c.coarse);
    h.levels.back().a.prepare(poll, h.workers);
    between_stages();
  }
  between_stages();
  return Unsuited::None;
}

}  // namespace mg

#endif
