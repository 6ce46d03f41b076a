#include "relax_fast.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// A build for measuring the plain sweep in a real host (benchmarks only).
#if defined(RELAX_PLAIN_ONLY)
constexpr bool kPlainOnly = true;
#else
constexpr bool kPlainOnly = false;
#endif

// A build whose kernel is capped below the widest the CPU runs, so that one
// machine measures the narrower kernels in a real host (benchmarks only):
// RELAX_FAST_ISA_CAP 0 is the baseline kernel, 1 AVX2. The cap only ever
// lowers the choice.
#if defined(RELAX_FAST_ISA_CAP)
constexpr FastIsa kBuildIsaCap = static_cast<FastIsa>(RELAX_FAST_ISA_CAP);
#else
constexpr FastIsa kBuildIsaCap = FastIsa::Avx512;
#endif

template <class T>
HeapArray<T> allocate(size_t count) {
  const size_t bytes = sizeof(T) * std::max<size_t>(1, count);
  return HeapArray<T>(static_cast<T *>(relax_scratch_malloc(bytes)));
}

bool swept_free(const RelaxProblem &p, int32_t i) {
  return i >= 0 && i < p.nnodes && p.node_flag[i] == kFreeNode;
}

// Whether each node first ... last-1 is swept: 1 for a free node, else 0.
void mark_free(const RelaxProblem &p, int32_t first, int32_t last, uint8_t *is_free) {
  for (int32_t i = first; i < last; ++i) is_free[i - first] = p.node_flag[i] == kFreeNode;
}

// Nodes are put in level order within blocks of consecutive node numbers,
// so that the order keeps the locality of the numbering. A level of about
// this many nodes keeps enough independent work in flight; wider levels
// spread over more pages and cache lines than the CPU keeps at hand.
constexpr int32_t kTargetWidth = 6;
constexpr int32_t kProbeNodes = 1 << 13;  // nodes of the block that sets the size
constexpr int32_t kMaxBlockNodes = 1 << 16;

// Neighbours closer than this in the numbering have their coefficients at hand.
constexpr int64_t kNearNodes = 1 << 12;

// Arrays of more bytes than this do not stay in a core's own cache from
// sweep to sweep, and arrays of more than kSharedCacheBytes not in the cache
// the cores share either.
constexpr size_t kCachedRowBytes = size_t{1} << 20;
constexpr size_t kSharedCacheBytes = size_t{8} << 20;

// The neighbours of the free nodes first ... last-1 (marked in `is_free`)
// as 0-based numbers, node-major in `local`, read column by column so that
// the table streams in. Rows of other nodes are never read (callers pad them
// with anything).
void convert_block(const RelaxProblem &p, int32_t first, int32_t last, const uint8_t *is_free,
                   int32_t *local) {
  for (int32_t k = 0; k < p.K; ++k) {
    const double *number = p.neighbours + static_cast<int64_t>(k) * p.nbrows;
    for (int32_t i = first; i < last; ++i) {
      // Any value in a fixed node's row: converted as 1, never read.
      const double n = is_free[i - first] ? number[i] : 1.0;
      local[static_cast<size_t>(i - first) * p.K + k] = static_cast<int32_t>(n) - 1;
    }
  }
}

// The levels of the free nodes first ... last-1 into `level` (one per node
// of the block), counted from 0. A node comes after each lower free node of
// the block that it reads (it needs that node's new value) and after each
// lower free node of the block that reads it (that node needs its old
// value); lower blocks are written before and higher ones after. Nodes of one
// level share no edge, so whatever their order each reads what the ascending
// order gives it. Returns the number of levels.
int32_t block_levels(const RelaxProblem &p, int32_t first, int32_t last, const uint8_t *is_free,
                     const int32_t *local, int32_t *level) {
  std::fill(level, level + (last - first), 0);
  int32_t levels = 0;
  // Positions in the block; a neighbour below the block wraps to a large one.
  const uint32_t size = static_cast<uint32_t>(last - first);
  for (uint32_t b = 0; b < size; ++b) {
    if (!is_free[b]) continue;
    const int32_t *neighbour = local + static_cast<size_t>(b) * p.K;
    // Selects instead of branches (which side a neighbour lies on is not
    // predictable): a neighbour outside the range in question reads, and
    // rewrites unchanged, node b's own entry.
    int32_t own = level[b];
    for (int32_t k = 0; k < p.K; ++k) {
      const uint32_t c = static_cast<uint32_t>(neighbour[k] - first);
      const uint32_t lower = c < b ? c : b;
      const int32_t after = (c < b) & is_free[lower] ? level[lower] + 1 : 0;
      own = std::max(own, after);
    }
    level[b] = own;
    levels = std::max(levels, own + 1);
    for (int32_t k = 0; k < p.K; ++k) {
      const uint32_t c = static_cast<uint32_t>(neighbour[k] - first);
      const bool in_range = (c > b) & (c < size);
      const uint32_t higher = in_range ? c : b;
      const int32_t before = level[higher];
      level[higher] = in_range & is_free[higher] ? std::max(before, own + 1) : before;
    }
  }
  return levels;
}

// Block size giving levels of about kTargetWidth nodes, judged on the first
// nodes of the mesh, unless `forced` (> 0) sets it.
int32_t block_size(const RelaxProblem &p, int32_t forced, uint8_t *is_free, int32_t *local,
                   int32_t *level) {
  if (forced > 0) return std::min(p.nnodes, forced);
  const int32_t probe = std::min(p.nnodes, kProbeNodes);
  mark_free(p, 0, probe, is_free);
  convert_block(p, 0, probe, is_free, local);
  const int32_t levels = block_levels(p, 0, probe, is_free, local, level);
  int32_t free_nodes = 0;
  for (int32_t i = 0; i < probe; ++i) free_nodes += is_free[i];
  if (levels == 0) return probe;
  const int64_t block = static_cast<int64_t>(probe) * kTargetWidth * levels / free_nodes;
  return static_cast<int32_t>(std::clamp<int64_t>(block, kTargetWidth, kMaxBlockNodes));
}

// Work arrays of the ordering, for blocks of up to `nodes` nodes.
struct BlockScratch {
  HeapArray<int32_t> local, level, start;
  HeapArray<uint8_t> is_free;
  BlockScratch(int32_t nodes, int32_t K)
      : local(allocate<int32_t>(static_cast<size_t>(nodes) * K)),
        level(allocate<int32_t>(nodes)),
        start(allocate<int32_t>(static_cast<size_t>(nodes) + 1)),
        is_free(allocate<uint8_t>(nodes)) {}
  explicit operator bool() const { return local && level && start && is_free; }
};

// Where append_block puts the free nodes in sweep order.
struct PlanArrays {
  int32_t *node;
  int32_t *neighbour;
  double *weight;  // null unless the plan is weighted
};

// W and c_i + c_j(k) of free node i with neighbours `neighbour` (0-based) at
// `weight`, in relax_sweep's order of operations.
void write_weights(const RelaxProblem &p, int32_t i, const int32_t *neighbour, double *weight) {
  const double c_i = p.coefficient[i];
  double coeff_sum = 0.0;
  for (int32_t k = 0; k < p.K; ++k) {
    const double c_j = p.coefficient[neighbour[k]];
    weight[1 + k] = c_j + c_i;
    coeff_sum = coeff_sum + c_j;
  }
  weight[0] = static_cast<double>(p.K) * c_i + coeff_sum;
}

// The free nodes first ... last-1 in sweep order, each level ascending (a
// counting sort), appended at `to`. Returns how many were appended.
int32_t append_block(const RelaxProblem &p, SweepOrder order, int32_t first, int32_t last,
                     BlockScratch &work, const PlanArrays &to) {
  int32_t *level = work.level.get(), *start = work.start.get();
  uint8_t *is_free = work.is_free.get();
  mark_free(p, first, last, is_free);
  convert_block(p, first, last, is_free, work.local.get());
  int32_t levels = 1;
  if (order == SweepOrder::Levels)
    levels = block_levels(p, first, last, is_free, work.local.get(), level);
  else std::fill(level, level + (last - first), 0);
  std::fill(start, start + levels + 1, 0);
  for (int32_t i = first; i < last; ++i)
    if (is_free[i - first]) ++start[level[i - first] + 1];
  for (int32_t l = 0; l < levels; ++l) start[l + 1] += start[l];
  for (int32_t i = first; i < last; ++i) {
    if (!is_free[i - first]) continue;
    const size_t t = start[level[i - first]]++;
    const int32_t *neighbour = work.local.get() + static_cast<size_t>(i - first) * p.K;
    to.node[t] = i;
    std::copy_n(neighbour, p.K, to.neighbour + t * p.K);
    if (to.weight) write_weights(p, i, neighbour, to.weight + t * (p.K + 1));
  }
  return levels > 0 ? start[levels - 1] : 0;
}

// The free nodes in sweep order into `to`: ascending, or in levels block by
// block (blocks of `block_nodes` nodes, 0 to choose). False when memory runs
// out.
bool order_free_nodes(const RelaxProblem &p, SweepOrder order, int32_t block_nodes,
                      PlanArrays to) {
  const int32_t most = std::max(std::min(p.nnodes, std::max(kMaxBlockNodes, block_nodes)), 1);
  BlockScratch work(most, p.K);
  if (!work) return false;
  const int32_t block = order == SweepOrder::Levels
                            ? block_size(p, block_nodes, work.is_free.get(), work.local.get(),
                                         work.level.get())
                            : most;
  for (int32_t first = 0; first < p.nnodes; first += block) {
    const size_t count =
        append_block(p, order, first, std::min(p.nnodes, first + block), work, to);
    to.node += count;
    to.neighbour += count * p.K;
    if (to.weight) to.weight += count * (p.K + 1);
  }
  return true;
}

// Whether neighbours lie far apart in the numbering, judged on up to
// kProbeNodes free nodes spread over the mesh.
bool neighbours_far_apart(const RelaxProblem &p) {
  const int32_t step = std::max(1, p.nnodes / kProbeNodes);
  int64_t near = 0, far = 0;
  for (int32_t i = 0; i < p.nnodes; i += step) {
    if (!swept_free(p, i)) continue;
    for (int32_t k = 0; k < p.K; ++k)
      (std::abs(int64_t{neighbour_row(p, i, k)} - i) < kNearNodes ? near : far) += 1;
  }
  return far > near;
}

// Whether the plan carries the weights. They save gathering K + 1
// coefficients per node and 2K + 2 of its additions and multiplications, and
// cost 8(K+1) bytes more per node: a gain when neighbours lie far apart
// (each gathered coefficient is a cache miss of its own), whatever the
// number of fields. On a locally numbered mesh the coefficients are at hand;
// there the weights pay only with one field, whose sweep is bound by its
// arithmetic, and only while they stay in the shared cache (one field 1.4
// times faster on 2-D 300 x 300 and 3-D 40^3 grids on an AVX2 EPYC, no
// faster on 10^6 nodes, several fields slower).
bool stores_weights(const RelaxProblem &p, PlanWeights forced, bool far_apart) {
  if (forced != PlanWeights::Automatic) return forced == PlanWeights::Stored;
  const size_t weight_bytes = sizeof(double) * (p.K + 1) * static_cast<size_t>(p.nnodes);
  return far_apart || (p.ncols == 1 && weight_bytes <= kSharedCacheBytes);
}

// Whether the sweep asks for the rows of nodes ahead of it: when the rows do
// not stay in cache and a node's rows are not where the hardware's own
// prefetch looks: neighbours far apart, or several fields of rows that come
// from memory. Rows numbered locally that come from the shared cache the
// hardware fetches well alone (one field always; 4 fields were 1.4 times
// faster without the sweep's own requests on 2-3 MB of rows on an AVX2 EPYC,
// 8 fields the same).
bool fetches_ahead(const RelaxProblem &p, bool far_apart) {
  const size_t row_bytes = sizeof(double) * p.nrows * p.ncols;
  if (far_apart) return row_bytes > kCachedRowBytes;
  return p.ncols > 1 && row_bytes > kSharedCacheBytes;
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
// of nodes so that both sides stay in cache; on `team` where there is one.
// With `position`, row r goes to (comes from) row position[r].
template <bool kToRows>
void transpose(const RelaxProblem &p, double *rows, ThreadTeam *team,
               const int32_t *position = nullptr) {
  constexpr int32_t kBlock = 64;
  for_node_blocks(team, p.nrows, [&](int32_t begin, int32_t end) {
    for (int32_t first = begin; first < end; first += kBlock) {
      const int32_t last = std::min(end, first + kBlock);
      for (int32_t c = 0; c < p.ncols; ++c) {
        double *column = p.potential + static_cast<int64_t>(c) * p.nrows;
        for (int32_t r = first; r < last; ++r) {
          const int64_t at = position ? position[r] : r;
          double &row_entry = rows[at * p.ncols + c];
          if (kToRows) row_entry = column[r];
          else column[r] = row_entry;
        }
      }
    }
  });
}

using Kernel = double (*)(const FastPlan &, double *, double);

// Calls of fewer node-fields than this run on the calling thread alone, and
// a team gets a member per this many node-fields at most: below that the
// waits and the team's start cost more than the threads gain.
constexpr int64_t kTeamNodeFields = int64_t{1} << 15;
constexpr int64_t kNodeFieldsPerMember = int64_t{1} << 13;
// Ranges of nodes wait for each other inside a sweep: a member needs more
// work between the waits, and the team's start is longer. A node of one
// field counts as this many node-fields of several: its sweep is bound by
// the latency of its arithmetic, not by the lanes.
constexpr int64_t kNodeFieldsPerRange = int64_t{1} << 15;
constexpr int64_t kOneFieldNodeWork = 4;

// The members worth starting for `threads` threads on `p`: no more than
// the CPUs the process may run on, since a member that shares a core holds
// up every other at each wait and at the end of each sweep.
int32_t team_members(const RelaxProblem &p, const SweepPath &path, int32_t threads) {
  const int64_t node_fields = static_cast<int64_t>(p.nnodes) * p.ncols;
  if (threads <= 1) return 1;
  if (path.threads_at_any_size) return threads;
  if (node_fields < kTeamNodeFields) return 1;
  const int64_t most = std::min<int64_t>(threads, available_cpus());
  return static_cast<int32_t>(std::min<int64_t>(most, node_fields / kNodeFieldsPerMember));
}

// A team by nodes keeps every field in the kernel's vectors and reads the
// plan once: faster than groups of fields on the grids measured (150 x 150
// with 16 fields, 300 x 300 with 8: 1.9 and 1.5 times one thread on 8
// against 0.7 and 0.9; a shuffled 300 x 300 with 8 fields by regions 4.5-6
// times against 0.6-0.8). Field groups split a sweep with no wait inside
// it, and take the threads where the nodes cannot (levels too narrow for a
// team) on meshes whose neighbours lie far apart in the numbering, while the
// rows stay in the caches (beyond, each group would stream the whole plan
// from memory for a share of the fields). Below this many fields a group
// has too little to do per node.
constexpr size_t kGroupRowBytes = size_t{16} << 20;
constexpr int32_t kFewestGroupFields = 4;

bool fields_take_the_team(const RelaxProblem &p, TeamSplit split, bool far_apart) {
  if (split != TeamSplit::Automatic) return split == TeamSplit::Fields && p.ncols > 1;
  const size_t row_bytes = sizeof(double) * p.nrows * p.ncols;
  return far_apart && p.ncols >= kFewestGroupFields && row_bytes <= kGroupRowBytes;
}

// Plan entry t's neighbours (and weights) for free node i.
void write_entry(const RelaxProblem &p, int32_t i, int32_t t, const PlanArrays &to) {
  int32_t *neighbour = to.neighbour + static_cast<size_t>(t) * p.K;
  for (int32_t k = 0; k < p.K; ++k) neighbour[k] = neighbour_row(p, i, k);
  if (to.weight) write_weights(p, i, neighbour, to.weight + static_cast<size_t>(t) * (p.K + 1));
}

Kernel kernel_for(FastIsa isa) {
  switch (std::min({isa, best_fast_isa(), kBuildIsaCap})) {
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

bool FastSolver::prepare(const RelaxProblem &p, double *snapshot, const SweepPath &path,
                         int32_t threads) {
  if (kPlainOnly || path.path == RelaxPath::Plain) return false;
  const SweepOrder order =
      path.path == RelaxPath::FastAscending ? SweepOrder::Ascending : SweepOrder::Levels;
  const bool far_apart = neighbours_far_apart(p);
  const bool prefetch = fetches_ahead(p, far_apart);
  // Out of memory for a team: one thread; for that too: hold nothing while
  // the plain path runs.
  const int32_t members = team_members(p, path, threads);
  const bool weighted = stores_weights(p, path.weights, far_apart);
  const bool forced_fields = path.split == TeamSplit::Fields;
  int32_t node_members = members;
  if (!path.threads_at_any_size) {
    const int64_t work = int64_t{p.nnodes} * (p.ncols == 1 ? kOneFieldNodeWork : p.ncols);
    node_members =
        static_cast<int32_t>(std::clamp<int64_t>(work / kNodeFieldsPerRange, 1, members));
  }
  const bool by_nodes = !forced_fields && node_members > 1 &&
                        compile_for_team(p, node_members, path, far_apart, weighted, prefetch);
  if (!by_nodes && !compile(p, order, path.block_nodes, weighted, prefetch)) {
    node_.reset();
    neighbour_.reset();
    weight_.reset();
    return false;
  }
  problem_ = &p;
  rows_ = p.ncols == 1 && !order_.by_regions ? p.potential : snapshot;
  unwritten_change_ = change_of_unwritten(p);
  kernel_ = kernel_for(path.isa_cap);
  if (!by_nodes && members > 1 && fields_take_the_team(p, path.split, far_apart))
    start_field_groups(p, snapshot, std::min(members, p.ncols));
  if (groups_) {
    for (int32_t g = 0; g < group_count_; ++g)
      if (groups_[g].problem.ncols > 1)
        transpose<true>(groups_[g].problem, groups_[g].rows, team_.get());
  } else if (p.ncols > 1 || order_.by_regions) {
    transpose<true>(p, rows_, team_.get(), order_.position.get());
  }
  return true;
}

// Fields split as evenly as they go among `count` groups, each group's
// node-major rows in the snapshot where its columns lie (one field: the
// potential's own column). Without memory or threads for them: one thread.
void FastSolver::start_field_groups(const RelaxProblem &p, double *snapshot, int32_t count) {
  groups_ = allocate<FieldGroup>(count);
  run_largest_ = allocate<double>(count);
  if (groups_ && run_largest_) team_.reset(new (std::nothrow) ThreadTeam(count));
  if (!team_ || team_->size() < count) {
    team_.reset();
    groups_.reset();
    run_largest_.reset();
    return;
  }
  group_count_ = count;
  for (int32_t g = 0, first = 0; g < count; ++g) {
    const int32_t fields = p.ncols / count + (g < p.ncols % count);
    RelaxProblem &part = groups_[g].problem;
    part = p;
    part.potential = p.potential + static_cast<int64_t>(first) * p.nrows;
    part.ncols = fields;
    groups_[g].rows = fields == 1 ? part.potential : snapshot + static_cast<int64_t>(first) * p.nrows;
    first += fields;
  }
}

// Group g's fields, the whole plan; its largest change to run_largest_[g].
void FastSolver::sweep_group(void *solver, int32_t g) {
  FastSolver &s = *static_cast<FastSolver *>(solver);
  FastPlan plan = s.plan_;
  plan.ncols = s.groups_[g].problem.ncols;
  s.run_largest_[g] = s.kernel_(plan, s.groups_[g].rows, s.omega_);
}

bool FastSolver::compile(const RelaxProblem &p, SweepOrder order, int32_t block_nodes,
                         bool weighted, bool prefetch) {
  int32_t nfree = 0;
  if (static_cast<int64_t>(p.nrows) * p.ncols > 0)
    for (int32_t i = 0; i < p.nnodes; ++i) nfree += swept_free(p, i);
  node_ = allocate<int32_t>(nfree);
  neighbour_ = allocate<int32_t>(static_cast<size_t>(nfree) * p.K);
  if (weighted) weight_ = allocate<double>(static_cast<size_t>(nfree) * (p.K + 1));
  if (!node_ || !neighbour_ || (weighted && !weight_)) return false;
  const PlanArrays arrays = {node_.get(), neighbour_.get(), weight_.get()};
  if (nfree > 0 && !order_free_nodes(p, order, block_nodes, arrays)) return false;
  plan_ = {p.K,         p.ncols,          nfree,         weighted, prefetch,
           node_.get(), neighbour_.get(), weight_.get(), p.coefficient};
  return true;
}

bool FastSolver::compile_for_team(const RelaxProblem &p, int32_t threads, const SweepPath &path,
                                  bool far_apart, bool weighted, bool prefetch) {
  if (compile_team_plan(p, threads, path, far_apart, weighted, prefetch)) return true;
  team_.reset();
  slots_.reset();
  order_ = TeamOrder();
  readers_.reset();
  first_reader_.reset();
  run_largest_.reset();
  run_done_.reset();
  max_run_ = 1;
  return false;
}

bool FastSolver::compile_team_plan(const RelaxProblem &p, int32_t threads,
                                   const SweepPath &path, bool far_apart, bool weighted,
                                   bool prefetch) {
  // The team starts first: it shares out the ordering and the plan.
  team_.reset(new (std::nothrow) ThreadTeam(threads));
  if (!team_) return false;
  TeamOrder order;
  if (!order_for_team(p, team_->size(), path.threads_at_any_size, path.split, far_apart,
                      team_.get(), order) ||
      order.members <= 1)
    return false;
  // Regions read the rows where the team places them, not where the
  // coefficients lie: their plan carries the weights.
  weighted = weighted || order.by_regions;
  if (order.members < team_->size()) team_.reset(new (std::nothrow) ThreadTeam(order.members));
  if (!team_ || team_->size() < order.members) return false;
  neighbour_ = allocate<int32_t>(static_cast<size_t>(order.nfree) * p.K);
  if (weighted) weight_ = allocate<double>(static_cast<size_t>(order.nfree) * (p.K + 1));
  slots_ = allocate<Slot>(order.chunks);
  if (!neighbour_ || (weighted && !weight_) || !slots_) return false;
  for (int32_t c = 0; c < order.chunks; ++c) new (&slots_[c]) Slot{};
  const PlanArrays arrays = {order.node.get(), neighbour_.get(), weight_.get()};
  for_node_blocks(team_.get(), order.nfree, [&](int32_t first, int32_t last) {
    for (int32_t t = first; t < last; ++t) write_entry(p, order.node[t], t, arrays);
  });
  if (order.by_regions) to_positions(order, p.K, neighbour_.get(), team_.get());
  else if (p.ncols > 1) order_bands_in_blocks(order, p.K, neighbour_.get(), weight_.get(), team_.get());
  plan_ = {p.K,         p.ncols,          order.nfree,   weighted, prefetch,
           order.node.get(), neighbour_.get(), weight_.get(), p.coefficient};
  order_ = std::move(order);
  return prepare_runs();
}

// Member m's chunks m, m + members, ..., sweep after sweep of the run while
// the sweeps come: each chunk on the same core every sweep, and the chunks
// a chunk waits for in the sweep on other members.
void FastSolver::sweep_chunks(void *solver, int32_t m) {
  FastSolver &s = *static_cast<FastSolver *>(solver);
  const int32_t chunks = s.order_.chunks, members = s.team_->size();
  for (int32_t sweep = 0; sweep < s.run_asked_ && s.takes_place(sweep); ++sweep)
    for (int32_t c = m; c < chunks; c += members) s.sweep_chunk(sweep, c);
}

// Chunk c of a single sweep, for whichever member takes it first.
void FastSolver::sweep_taken_chunk(void *solver, int32_t c) {
  static_cast<FastSolver *>(solver)->sweep_chunk(0, c);
}

// Chunk c in sweep `sweep` of the run, band by band, every band after the
// lower chunks it waits for are done with theirs in this sweep, and the
// whole after the higher chunks that wait for it are done with the sweep
// before (c reads their values of that sweep). Every wait is for a chunk
// earlier in sweep order, or in an earlier sweep: none waits forever.
void FastSolver::sweep_chunk(int32_t sweep, int32_t c) {
  const TeamOrder &order = order_;
  Slot *slot = slots_.get();
  const int32_t base = sweep * bands_;
  for (int32_t r = first_reader_[c]; r < first_reader_[c + 1]; ++r)
    wait_at_least(slot[readers_[r]].progress, base);
  double largest = -1.0;
  const int32_t first = order.first_segment[c];
  int32_t begin = first > 0 ? order.segment[first - 1].end : 0;
  // By ranges a band waits for the same band of the lower chunks, by
  // regions for the bands below it of every linked chunk, higher ones too:
  // so each first shows that its own bands below are done.
  const int32_t waited_bands = order.by_regions ? 0 : 1;
  for (int32_t g = first; g < order.first_segment[c + 1]; ++g) {
    const BandSegment segment = order.segment[g];
    slot[c].progress.store(base + segment.band, std::memory_order_release);
    for (int32_t w = order.first_waited[c]; w < order.first_waited[c + 1]; ++w)
      wait_at_least(slot[order.waited[w]].progress, base + segment.band + waited_bands);
    const double change = kernel_(plan_part(begin, segment.end), rows_, omega_);
    if (change > largest) largest = change;
    slot[c].progress.store(base + segment.band + 1, std::memory_order_release);
    begin = segment.end;
  }
  run_largest_[static_cast<size_t>(sweep) * order.chunks + c] = largest;
  // A change the tolerance does not exceed: the next sweep comes.
  if (!(run_tolerance_ > largest)) {
    int32_t known = certain_.load(std::memory_order_relaxed);
    while (known < sweep + 2 &&
           !certain_.compare_exchange_weak(known, sweep + 2, std::memory_order_release)) {
    }
  }
  slot[c].progress.store(base + bands_, std::memory_order_release);
  run_done_[sweep].chunks_done.fetch_add(1, std::memory_order_release);
}

// Whether sweep `sweep` of the run comes: known once a chunk finishes the
// sweep before with a change that the tolerance does not exceed, else once
// every chunk has finished it (then the run ends there).
bool FastSolver::takes_place(int32_t sweep) {
  if (sweep == 0) return true;
  bool comes = false;
  wait_until([&] {
    if (certain_.load(std::memory_order_acquire) > sweep) return comes = true;
    if (ended_.load(std::memory_order_acquire) <= sweep) return true;
    if (run_done_[sweep - 1].chunks_done.load(std::memory_order_acquire) < order_.chunks)
      return false;
    comes = certain_.load(std::memory_order_acquire) > sweep;
    if (!comes) {
      int32_t end = ended_.load(std::memory_order_relaxed);
      while (end > sweep && !ended_.compare_exchange_weak(end, sweep, std::memory_order_release)) {
      }
    }
    return true;
  });
  return comes;
}

// What runs of sweeps need beyond one sweep: the higher chunks that wait
// for each chunk, and each sweep's counts and changes. Without the memory
// for them, one sweep at a time.
bool FastSolver::prepare_runs() {
  const TeamOrder &order = order_;
  const int32_t chunks = order.chunks;
  for (int32_t g = 0; g < order.first_segment[chunks]; ++g)
    bands_ = std::max(bands_, order.segment[g].band + 1);
  max_run_ = static_cast<int32_t>(std::clamp<int64_t>(INT32_MAX / (int64_t{bands_} + 1) - 1, 1, kMaxRun));
  first_reader_ = allocate<int32_t>(static_cast<size_t>(chunks) + 1);
  readers_ = allocate<int32_t>(order.first_waited[chunks]);
  run_done_ = allocate<SweepCount>(max_run_);
  run_largest_ = allocate<double>(static_cast<size_t>(max_run_) * chunks);
  if (!first_reader_ || !readers_ || !run_done_ || !run_largest_) return false;
  for (int32_t s = 0; s < max_run_; ++s) new (&run_done_[s]) SweepCount{};
  std::fill(first_reader_.get(), first_reader_.get() + chunks + 1, 0);
  for (int32_t w = 0; w < order.first_waited[chunks]; ++w) ++first_reader_[order.waited[w] + 1];
  for (int32_t c = 0; c < chunks; ++c) first_reader_[c + 1] += first_reader_[c];
  HeapArray<int32_t> next = allocate<int32_t>(chunks);
  if (!next) return false;
  std::copy(first_reader_.get(), first_reader_.get() + chunks, next.get());
  for (int32_t c = 0; c < chunks; ++c)
    for (int32_t w = order.first_waited[c]; w < order.first_waited[c + 1]; ++w)
      readers_[next[order.waited[w]]++] = c;
  return true;
}

FastPlan FastSolver::plan_part(int32_t begin, int32_t end) const {
  FastPlan part = plan_;
  part.node += begin;
  part.neighbour += static_cast<size_t>(begin) * part.K;
  if (part.weighted) part.weight += static_cast<size_t>(begin) * (part.K + 1);
  part.nfree = end - begin;
  return part;
}

int32_t FastSolver::sweeps(double omega, int32_t count, double tolerance, double *changes) {
  omega_ = omega;
  if (!team_) {
    const double written = kernel_(plan_, rows_, omega);
    changes[0] = written > unwritten_change_ ? written : unwritten_change_;
    return 1;
  }
  // The largest of the parts' largest changes: the same whatever the order.
  auto largest_of = [&](const double *largest, int32_t parts) {
    double written = -1.0;
    for (int32_t m = 0; m < parts; ++m)
      if (largest[m] > written) written = largest[m];
    return written > unwritten_change_ ? written : unwritten_change_;
  };
  if (groups_) {
    team_->run_blocks(group_count_, sweep_group, this);
    changes[0] = largest_of(run_largest_.get(), group_count_);
    return 1;
  }
  const int32_t chunks = order_.chunks, asked = std::clamp(count, 1, max_run_);
  for (int32_t c = 0; c < chunks; ++c) slots_[c].progress.store(0, std::memory_order_relaxed);
  for (int32_t k = 0; k < asked; ++k) run_done_[k].chunks_done.store(0, std::memory_order_relaxed);
  run_tolerance_ = tolerance;
  certain_.store(tolerance > unwritten_change_ ? 1 : asked, std::memory_order_relaxed);
  ended_.store(asked, std::memory_order_relaxed);
  run_asked_ = asked;
  // One sweep: each chunk to the member that comes for it first, so that a
  // member the system holds up delays the sweep by a chunk at most.
  // Regions wait for each other both ways: each on a member of its own.
  if (asked == 1 && !order_.by_regions) team_->run_blocks(chunks, sweep_taken_chunk, this);
  else team_->run(team_->size(), sweep_chunks, this);
  const int32_t run = ended_.load(std::memory_order_relaxed);
  for (int32_t k = 0; k < run; ++k)
    changes[k] = largest_of(run_largest_.get() + static_cast<size_t>(k) * chunks, chunks);
  return run;
}

void FastSolver::finish() {
  if (groups_) {
    for (int32_t g = 0; g < group_count_; ++g)
      if (groups_[g].problem.ncols > 1)
        transpose<false>(groups_[g].problem, groups_[g].rows, team_.get());
  } else if (problem_->ncols > 1 || order_.by_regions) {
    transpose<false>(*problem_, rows_, team_.get(), order_.position.get());
  }
}
