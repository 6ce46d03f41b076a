#include "relax_fast.h"

#include <algorithm>
#include <cmath>

namespace {

// A build for measuring the plain sweep in a real host (benchmarks only).
#if defined(RELAX_PLAIN_ONLY)
constexpr bool kPlainOnly = true;
#else
constexpr bool kPlainOnly = false;
#endif

RelaxPath g_forced_path = RelaxPath::Automatic;
FastIsa g_isa_cap = FastIsa::Avx512;

template <class T>
HeapArray<T> allocate(size_t count) {
  return HeapArray<T>(static_cast<T *>(std::malloc(sizeof(T) * std::max<size_t>(1, count))));
}

bool swept_free(const RelaxProblem &p, int32_t i) {
  return i >= 0 && i < p.nnodes && p.node_flag[i] == kFreeNode;
}

// Nodes are put in level order within blocks of consecutive node numbers,
// so that the order keeps the locality of the numbering. A level of about
// this many nodes keeps enough independent work in flight; wider levels
// spread over more pages and cache lines than the CPU keeps at hand.
constexpr int32_t kTargetWidth = 6;
constexpr int32_t kProbeNodes = 1 << 13;  // nodes of the block that sets the size
constexpr int32_t kMaxBlockNodes = 1 << 16;
int32_t g_block_nodes = 0;  // forced block size, 0 to choose

// The levels of the free nodes first ... last-1 into `level` (one per node
// of the block), counted from 0. A node comes after each lower free node of
// the block that it reads (it needs that node's new value) and after each
// lower free node of the block that reads it (that node needs its old
// value); lower blocks are written before and higher ones after. Nodes of one
// level share no edge, so whatever their order each reads what the ascending
// order gives it. Returns the number of levels.
int32_t block_levels(const RelaxProblem &p, int32_t first, int32_t last, int32_t *level) {
  std::fill(level, level + (last - first), 0);
  int32_t levels = 0;
  for (int32_t i = first; i < last; ++i) {
    if (!swept_free(p, i)) continue;
    int32_t own = level[i - first];
    for (int32_t k = 0; k < p.K; ++k) {
      const int32_t j = neighbour_row(p, i, k);
      if (j >= first && j < i && swept_free(p, j)) own = std::max(own, level[j - first] + 1);
    }
    level[i - first] = own;
    levels = std::max(levels, own + 1);
    for (int32_t k = 0; k < p.K; ++k) {
      const int32_t j = neighbour_row(p, i, k);
      if (j > i && j < last && swept_free(p, j))
        level[j - first] = std::max(level[j - first], own + 1);
    }
  }
  return levels;
}

// Block size giving levels of about kTargetWidth nodes, judged on the first
// nodes of the mesh.
int32_t block_size(const RelaxProblem &p, int32_t *level) {
  if (g_block_nodes > 0) return std::min(p.nnodes, g_block_nodes);
  const int32_t probe = std::min(p.nnodes, kProbeNodes);
  const int32_t levels = block_levels(p, 0, probe, level);
  int32_t free_nodes = 0;
  for (int32_t i = 0; i < probe; ++i) free_nodes += swept_free(p, i);
  if (levels == 0) return probe;
  const int64_t block = static_cast<int64_t>(probe) * kTargetWidth * levels / free_nodes;
  return static_cast<int32_t>(std::clamp<int64_t>(block, kTargetWidth, kMaxBlockNodes));
}

// The free nodes first ... last-1 in level order (ascending within a level,
// by a counting sort in `start`, levels + 1 entries), appended at `nodes`.
int32_t *append_block_in_levels(const RelaxProblem &p, int32_t first, int32_t last,
                                int32_t *level, int32_t *start, int32_t *nodes) {
  const int32_t levels = block_levels(p, first, last, level);
  std::fill(start, start + levels + 1, 0);
  for (int32_t i = first; i < last; ++i)
    if (swept_free(p, i)) ++start[level[i - first] + 1];
  for (int32_t l = 0; l < levels; ++l) start[l + 1] += start[l];
  for (int32_t i = first; i < last; ++i)
    if (swept_free(p, i)) nodes[start[level[i - first]]++] = i;
  return nodes + (levels > 0 ? start[levels - 1] : 0);
}

// The free nodes in sweep order into `nodes`: ascending, or in levels block
// by block. False when memory runs out.
bool order_free_nodes(const RelaxProblem &p, SweepOrder order, int32_t *nodes) {
  if (order == SweepOrder::Ascending) {
    for (int32_t i = 0, t = 0; i < p.nnodes; ++i)
      if (swept_free(p, i)) nodes[t++] = i;
    return true;
  }
  const int32_t most = std::max(std::min(p.nnodes, std::max(kMaxBlockNodes, g_block_nodes)), 1);
  const HeapArray<int32_t> level = allocate<int32_t>(most);
  const HeapArray<int32_t> start = allocate<int32_t>(static_cast<size_t>(most) + 1);
  if (!level || !start) return false;
  const int32_t block = block_size(p, level.get());
  for (int32_t first = 0; first < p.nnodes; first += block)
    nodes = append_block_in_levels(p, first, std::min(p.nnodes, first + block), level.get(),
                                   start.get(), nodes);
  return true;
}

// 0.0 when some entry that no sweep writes is finite (its change is then 0),
// else -1.0: such entries never change during the call.
double change_of_unwritten(const RelaxProblem &p) {
  for (int32_t r = 0; r < p.nrows; ++r) {
    if (swept_free(p, r)) continue;
    for (int32_t c = 0; c < p.ncols; ++c)
      if (std::isfinite(p.potential[r + static_cast<int64_t>(c) * p.nrows])) return 0.0;
  }
  return -1.0;
}

// Copies between the column-major potential and node-major rows, in blocks
// of nodes so that both sides stay in cache.
template <bool kToRows>
void transpose(const RelaxProblem &p, double *rows) {
  constexpr int32_t kBlock = 64;
  for (int32_t first = 0; first < p.nrows; first += kBlock) {
    const int32_t last = std::min(p.nrows, first + kBlock);
    for (int32_t c = 0; c < p.ncols; ++c) {
      double *column = p.potential + static_cast<int64_t>(c) * p.nrows;
      for (int32_t r = first; r < last; ++r) {
        double &row_entry = rows[static_cast<int64_t>(r) * p.ncols + c];
        if (kToRows) row_entry = column[r];
        else column[r] = row_entry;
      }
    }
  }
}

using Kernel = double (*)(const FastPlan &, double *);

Kernel kernel_for(FastIsa isa) {
  switch (std::min(isa, best_fast_isa())) {
    case FastIsa::Avx512: return sweep_plan_avx512;
    case FastIsa::Avx2: return sweep_plan_avx2;
    default: return sweep_plan_baseline;
  }
}

}  // namespace

FastIsa best_fast_isa() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const FastIsa best = __builtin_cpu_supports("avx512f") ? FastIsa::Avx512
                              : __builtin_cpu_supports("avx2")  ? FastIsa::Avx2
                                                                : FastIsa::Baseline;
  return best;
#else
  return FastIsa::Baseline;
#endif
}

void force_relax_path(RelaxPath path, FastIsa isa, int32_t block) {
  g_forced_path = path;
  g_isa_cap = isa;
  g_block_nodes = block;
}

bool FastSolver::prepare(const RelaxProblem &p, double *snapshot) {
  if (kPlainOnly || g_forced_path == RelaxPath::Plain) return false;
  SweepOrder order = SweepOrder::Levels;
  if (g_forced_path == RelaxPath::FastAscending) order = SweepOrder::Ascending;
  if (g_forced_path == RelaxPath::FastLevels) order = SweepOrder::Levels;
  if (!compile(p, order)) return false;
  problem_ = &p;
  rows_ = p.ncols == 1 ? p.potential : snapshot;
  unwritten_change_ = change_of_unwritten(p);
  kernel_ = kernel_for(g_isa_cap);
  if (p.ncols > 1) transpose<true>(p, rows_);
  return true;
}

bool FastSolver::compile(const RelaxProblem &p, SweepOrder order) {
  int32_t nfree = 0;
  if (static_cast<int64_t>(p.nrows) * p.ncols > 0)
    for (int32_t i = 0; i < p.nnodes; ++i) nfree += swept_free(p, i);
  const size_t links = static_cast<size_t>(nfree) * p.K;
  node_ = allocate<int32_t>(nfree);
  neighbour_ = allocate<int32_t>(links);
  if (!node_ || !neighbour_) return false;
  if (nfree > 0 && !order_free_nodes(p, order, node_.get())) return false;
  for (int32_t t = 0; t < nfree; ++t)
    for (int32_t k = 0; k < p.K; ++k)
      neighbour_[static_cast<size_t>(t) * p.K + k] = neighbour_row(p, node_[t], k);
  plan_ = {p.K, p.ncols, nfree, node_.get(), neighbour_.get(), p.coefficient};
  return true;
}

double FastSolver::sweep() {
  const double written = kernel_(plan_, rows_);
  return written > unwritten_change_ ? written : unwritten_change_;
}

void FastSolver::finish() {
  if (problem_->ncols > 1) transpose<false>(*problem_, rows_);
}
