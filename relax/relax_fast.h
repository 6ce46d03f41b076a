// The fast sweep: the same numbers as relax_sweep, bit for bit, from a mesh
// compiled once per call.
//
// Once per call the free nodes are listed in the order they are swept, with
// their neighbours as integers and, where neighbours lie far apart, their
// weights. The potentials live node-major while the call runs (a node's
// fields side by side), so each field is one SIMD lane doing exactly the
// plain multiply, add and divide. The largest change is measured as each row
// is written. The nodes run in a level order within blocks of consecutive
// numbers (every node after the nodes it must follow), so that consecutive
// nodes do not wait for each other's results.
#ifndef RELAX_RELAX_FAST_H
#define RELAX_RELAX_FAST_H

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "relax.h"
#include "relax_team_order.h"
#include "thread_team.h"

// The free nodes in the order they are swept, entry t describing the t-th:
// its number and its neighbours' as integers and, with weighted plans, the
// total weight W and the edge weights c_i + c_j(k), computed once per call in
// relax_sweep's order of operations (so the same bits). The weights stream
// 8(K+1) bytes more per node and save the gather of K + 1 coefficients.
struct FastPlan {
  int32_t K;
  int32_t ncols;
  int32_t nfree;
  bool weighted;              // `weight` holds the weights; else the sweep reads coefficients
  bool prefetch;              // fetch the rows of nodes ahead: they do not fit in cache
  const int32_t *node;        // nfree: 0-based node numbers
  const int32_t *neighbour;   // nfree x K: 0-based neighbour numbers
  const double *weight;       // nfree x (K + 1): W, then c_i + c_j(k)
  const double *coefficient;  // per node
};

// One sweep of `plan` over `rows` (node-major, ncols per node) in plan order,
// with over-relaxation factor `omega` (1: Gauss-Seidel, as relax_sweep).
// Returns the largest |new - old| of the entries written, NaN passed over,
// -1.0 when none was comparable. One kernel per instruction set.
double sweep_plan_baseline(const FastPlan &plan, double *rows, double omega);
double sweep_plan_avx2(const FastPlan &plan, double *rows, double omega);
double sweep_plan_avx512(const FastPlan &plan, double *rows, double omega);

enum class SweepOrder { Ascending, Levels };

// Widest kernel this CPU runs.
FastIsa best_fast_isa();

template <class T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// The fast solver of one call. Holds its memory until it goes out of scope,
// also when the host unwinds the call.
class FastSolver {
 public:
  // Sweeps of one run at most: the reports wait for the run's end.
  static constexpr int32_t kMaxRun = 64;
  // Compiles the mesh; false when the plain path is to run instead (memory
  // ran out, or `path` forces the plain path). `snapshot` (nrows x ncols)
  // holds the node-major rows when there is more than one field. With
  // `threads` > 1 a call large enough to gain sweeps on a team of threads.
  bool prepare(const RelaxProblem &problem, double *snapshot, const SweepPath &path,
               int32_t threads = 1);
  // Up to `count` (<= runs_ahead()) sweeps with factor `omega`, ending after
  // the first whose largest change the tolerance exceeds: the sweeps run,
  // changes[k] the largest change of the k-th, as relax_solve measures it. A team
  // by ranges of nodes starts a range's next sweep as soon as the ranges
  // it reads are done with theirs, where the last sweep of the ranges that
  // have finished it already shows that the next one comes.
  int32_t sweeps(double omega, int32_t count, double tolerance, double *changes);
  // How many sweeps one call of sweeps() may run: 1 but on a team by ranges.
  int32_t runs_ahead() const { return max_run_; }
  // Writes the rows back into the potential.
  void finish();

 private:
  bool compile(const RelaxProblem &problem, SweepOrder order, int32_t block_nodes,
               bool weighted, bool prefetch);
  bool compile_for_team(const RelaxProblem &problem, int32_t threads, const SweepPath &path,
                        bool far_apart, bool weighted, bool prefetch);
  bool compile_team_plan(const RelaxProblem &problem, int32_t threads, const SweepPath &path,
                         bool far_apart, bool weighted, bool prefetch);
  static void sweep_chunks(void *solver, int32_t member);
  static void sweep_taken_chunk(void *solver, int32_t chunk);
  void sweep_chunk(int32_t sweep, int32_t chunk);
  bool takes_place(int32_t sweep);
  bool prepare_runs();

  FastPlan plan_part(int32_t begin, int32_t end) const;
  void start_field_groups(const RelaxProblem &problem, double *snapshot, int32_t count);
  static void sweep_group(void *solver, int32_t group);

  // Some of the fields, as a problem of their own, and their rows.
  struct FieldGroup {
    RelaxProblem problem;
    double *rows;
  };

  // Chunk c's progress, padded to a cache line so that one member's writes
  // do not evict the others' flags: the bands done in the run's sweeps so
  // far, s bands_ + b + 1 once band b of its sweep s is, (s + 1) bands_ once
  // all of sweep s is.
  struct Slot {
    std::atomic<int32_t> progress;
    char padding[60];
  };
  struct SweepCount {
    std::atomic<int32_t> chunks_done;
    char padding[60];
  };

  const RelaxProblem *problem_ = nullptr;
  double *rows_ = nullptr;  // the potential itself with one field, else the snapshot
  FastPlan plan_{};
  double unwritten_change_ = -1.0;  // 0.0 if an entry never written is finite
  double (*kernel_)(const FastPlan &, double *, double) = nullptr;
  HeapArray<int32_t> node_, neighbour_;
  HeapArray<double> weight_;
  TeamOrder order_;
  double omega_ = 1.0;                 // of the sweep the team runs
  HeapArray<Slot> slots_;               // one per chunk (chunks >= members)
  HeapArray<FieldGroup> groups_;        // a team by fields: one group per member
  int32_t group_count_ = 0;
  // A run of sweeps on a team by ranges of nodes.
  int32_t bands_ = 0;                 // of every chunk's sweep
  int32_t max_run_ = 1;
  HeapArray<int32_t> readers_, first_reader_;  // the higher chunks that wait for chunk c
  HeapArray<double> run_largest_;     // sweep s, chunk c: [s * chunks + c]; or group g: [g]
  HeapArray<SweepCount> run_done_;    // per sweep of the run
  double run_tolerance_ = 0.0;
  int32_t run_asked_ = 0;
  std::atomic<int32_t> certain_{0};   // sweeps of the run known to come
  std::atomic<int32_t> ended_{0};     // the run's first sweep that does not
  std::unique_ptr<ThreadTeam> team_;   // last: stopped before the memory it works on goes
};

#endif
