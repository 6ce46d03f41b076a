#include "relax_fast.h"

#include <algorithm>
#include <cmath>

namespace {

RelaxPath g_forced_path = RelaxPath::Automatic;
FastIsa g_isa_cap = FastIsa::Avx512;

template <class T>
HeapArray<T> allocate(size_t count) {
  return HeapArray<T>(static_cast<T *>(std::malloc(sizeof(T) * std::max<size_t>(1, count))));
}

bool swept_free(const RelaxProblem &p, int32_t i) {
  return i >= 0 && i < p.nnodes && p.node_flag[i] == kFreeNode;
}

// Below this many fields a node's own lanes are too few to hide the wait for
// its predecessor's result, and the level order pays.
constexpr int32_t kLevelsBelowFields = 8;

// The sweep level of every node: a node comes after each lower free node that
// it reads (it needs that node's new value) and after each lower free node
// that reads it (that node needs its old value). Nodes of one level share no
// edge, so any order of them reads what the ascending order gives each one.
// Returns the number of levels, or -1 when memory runs out.
int32_t sweep_levels(const RelaxProblem &p, int32_t *level) {
  int32_t levels = 0;
  std::fill(level, level + p.nnodes, 0);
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

// The free nodes in sweep order into `nodes`: ascending, or by level and
// ascending within a level (a stable counting sort). False when memory runs out.
bool order_free_nodes(const RelaxProblem &p, SweepOrder order, int32_t *nodes) {
  if (order == SweepOrder::Ascending) {
    for (int32_t i = 0, t = 0; i < p.nnodes; ++i)
      if (swept_free(p, i)) nodes[t++] = i;
    return true;
  }
  const HeapArray<int32_t> level = allocate<int32_t>(p.nnodes);
  if (!level) return false;
  const int32_t levels = sweep_levels(p, level.get());
  const HeapArray<int32_t> start = allocate<int32_t>(static_cast<size_t>(levels) + 1);
  if (!start) return false;
  std::fill(start.get(), start.get() + levels + 1, 0);
  for (int32_t i = 0; i < p.nnodes; ++i)
    if (swept_free(p, i)) ++start[level[i] + 1];
  for (int32_t l = 0; l < levels; ++l) start[l + 1] += start[l];
  for (int32_t i = 0; i < p.nnodes; ++i)
    if (swept_free(p, i)) nodes[start[level[i]]++] = i;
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

void force_relax_path(RelaxPath path, FastIsa isa) {
  g_forced_path = path;
  g_isa_cap = isa;
}

bool FastSolver::prepare(const RelaxProblem &p, double *snapshot) {
#if defined(RELAX_PLAIN_ONLY)
  (void)p;
  (void)snapshot;
  return false;
#else
  if (g_forced_path == RelaxPath::Plain) return false;
  SweepOrder order = p.ncols < kLevelsBelowFields ? SweepOrder::Levels : SweepOrder::Ascending;
  if (g_forced_path == RelaxPath::FastAscending) order = SweepOrder::Ascending;
  if (g_forced_path == RelaxPath::FastLevels) order = SweepOrder::Levels;
  if (!compile(p, order)) return false;
  problem_ = &p;
  rows_ = p.ncols == 1 ? p.potential : snapshot;
  unwritten_change_ = change_of_unwritten(p);
  kernel_ = kernel_for(g_isa_cap);
  if (p.ncols > 1) transpose<true>(p, rows_);
  return true;
#endif
}

bool FastSolver::compile(const RelaxProblem &p, SweepOrder order) {
  int32_t nfree = 0;
  if (static_cast<int64_t>(p.nrows) * p.ncols > 0)
    for (int32_t i = 0; i < p.nnodes; ++i) nfree += swept_free(p, i);
  const size_t links = static_cast<size_t>(nfree) * p.K;
  row_ = allocate<int32_t>(nfree);
  neighbour_row_ = allocate<int32_t>(links);
  edge_weight_ = allocate<double>(links);
  total_weight_ = allocate<double>(nfree);
  if (!row_ || !neighbour_row_ || !edge_weight_ || !total_weight_) return false;
  if (nfree > 0 && !order_free_nodes(p, order, row_.get())) return false;

  // The weights in relax_sweep's order of operations.
  for (int32_t t = 0; t < nfree; ++t) {
    const int32_t i = row_[t];
    const double c_i = p.coefficient[i];
    double coeff_sum = 0.0;
    for (int32_t k = 0; k < p.K; ++k) {
      const int32_t j = neighbour_row(p, i, k);
      const size_t link = static_cast<size_t>(t) * p.K + k;
      neighbour_row_[link] = j * p.ncols;
      edge_weight_[link] = p.coefficient[j] + c_i;
      coeff_sum = coeff_sum + p.coefficient[j];
    }
    total_weight_[t] = static_cast<double>(p.K) * c_i + coeff_sum;
    row_[t] = i * p.ncols;
  }
  plan_ = {p.K, p.ncols, nfree, row_.get(), neighbour_row_.get(), edge_weight_.get(),
           total_weight_.get()};
  return true;
}

double FastSolver::sweep() {
  const double written = kernel_(plan_, rows_);
  return written > unwritten_change_ ? written : unwritten_change_;
}

void FastSolver::finish() {
  if (problem_->ncols > 1) transpose<false>(*problem_, rows_);
}
