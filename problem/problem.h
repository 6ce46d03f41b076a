// What every method of laplace_relax shares: the problem as the host's arrays
// give it, how a solve reports and how it ended, and the per-call memory.
//
// Every array is a column-major view over host-owned doubles; nothing here
// owns memory. Sizes are 32-bit signed, as the module's interface defines them.
#ifndef PROBLEM_PROBLEM_H
#define PROBLEM_PROBLEM_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// MSVC may fuse a * b + c under /fp:precise (before Visual Studio 2022, and
// with /arch:AVX2): every kernel that includes this header is compiled without.
#if defined(_MSC_VER) && !defined(__clang__)
#pragma fp_contract(off)
#endif

inline constexpr double kFreeNode = -1.0;    // node_flag value of a free node
inline constexpr int kMaxNeighbours = 6;     // a node names at most this many
inline constexpr int32_t kReportEvery = 100; // sweeps between progress reports

struct RelaxProblem {
  double *potential;         // nrows x ncols; row r = node r, column = field
  const double *coefficient; // per node, indexed by 0-based node number
  const double *node_flag;   // nnodes; kFreeNode marks a free node
  const double *neighbours;  // nbrows x K; 1-based node numbers as doubles
  int32_t nrows;
  int32_t ncols;
  int32_t nnodes;
  int32_t nbrows;
  int32_t K;                 // neighbours per node, 1 ... kMaxNeighbours
};

// 0-based row named by neighbour entry (i, k): truncation toward zero, minus one.
inline int32_t neighbour_row(const RelaxProblem &problem, int32_t i, int32_t k) {
  const double number = problem.neighbours[i + static_cast<int64_t>(k) * problem.nbrows];
  return static_cast<int32_t>(number) - 1;
}

// std::malloc and std::free for the solvers' own memory (relax_scratch_malloc.cpp,
// replaceable at link time by tests that make allocations fail or end against
// a guard page).
void *relax_scratch_malloc(size_t bytes);
void relax_scratch_free(void *block);

// Gives the memory that a call freed back to the system. glibc keeps what
// it takes from the heap for later allocations, in an arena per thread that
// allocated: after a call on 10^6 nodes a session held 100-140 MB more than
// before it, which no other part of the session might reuse. Elsewhere
// nothing to do.
void return_freed_memory();

// Frees per-call heap memory taken with relax_scratch_malloc.
struct FreeDeleter {
  void operator()(void *block) const { relax_scratch_free(block); }
};

// An entry that a sweep would read out of bounds.
struct NeighbourFault {
  enum Kind { NodeWithoutCoefficient, NumberOutOfRange, NeighbourWithoutCoefficient };
  Kind kind;
  int32_t node;    // 0-based free node
  int32_t k;       // 0-based neighbour column (unused for NodeWithoutCoefficient)
  double number;   // the neighbour entry as given
};

// Finds the first free node whose own coefficient, or one of whose neighbour
// numbers or their coefficients, lies outside the arrays. Fixed nodes' rows
// are never read by a sweep and are not looked at.
bool find_neighbour_fault(const RelaxProblem &problem, size_t coefficient_count,
                          NeighbourFault &fault);

// How a solve ended.
struct RelaxOutcome {
  int32_t sweeps;     // sweeps (or iterations) run
  double max_change;  // of the last sweep: -1 if nothing comparable, NaN if none ran
  double omega;       // over-relaxation factor of the last sweep (1: Gauss-Seidel)
};

// Where a solve left non-finite values that it did not start with.
struct NonFiniteCount {
  int32_t nodes;   // free nodes with such a value in some field
  int32_t fields;  // fields with such a value at some free node
};

// Counts the free nodes and fields whose value in `problem.potential` (after
// a solve, by any method) is not finite while it was in `start` (the
// potential the solve began from, same layout). Fixed and unswept rows are
// never written and are not looked at.
NonFiniteCount count_turned_non_finite(const RelaxProblem &problem, const double *start);

// What the console shows: nothing, the stopping message, or also the
// progress reports. The host is asked to redraw at the same points whatever
// the level (that is where Ctrl-C gets through).
enum class RelaxDisplay { Off, Final, Iter };

enum class RelaxStop { PrecisionReached, SweepLimitReached };

// Where the iteration's news goes; the gateway binds it to the host console.
class RelaxReporter {
 public:
  // After sweeps 0, kReportEvery, 2 kReportEvery, ...
  virtual void progress(int32_t sweep, double max_change) = 0;
  virtual void stopped(RelaxStop why) = 0;
  // Called after each of the above: the host shows pending output and may
  // unwind the call here (an interrupt).
  virtual void yield() = 0;

 protected:
  ~RelaxReporter() = default;
};

// Seconds on a steady clock, by which the solvers pace their yields to the
// host (gateways/relax_gateway_path.cpp; test programs link a replacement,
// so that their yields do not depend on the machine's speed).
double relax_clock_seconds();

#endif
