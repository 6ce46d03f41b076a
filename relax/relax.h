// Gauss-Seidel relaxation (optionally over-relaxed) of steady potential fields on an irregular node mesh.
//
// Every array is a column-major view over host-owned doubles; nothing here
// owns memory. Sizes are 32-bit signed, as the module's interface defines them.
#ifndef RELAX_RELAX_H
#define RELAX_RELAX_H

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
inline constexpr int kMaxNeighbours = 6;     // the scratch holds this many rows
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

// Per-call working storage, reused for every node of every sweep.
struct RelaxScratch {
  double *neighbour_rows[kMaxNeighbours];  // each ncols doubles
  double *row_sum;                         // ncols doubles
  double neighbour_coeff[kMaxNeighbours];
  double edge_weight[kMaxNeighbours];
};

// Frees per-call heap memory taken with relax_scratch_malloc.
struct FreeDeleter {
  void operator()(void *block) const { std::free(block); }
};
using ScratchBlock = std::unique_ptr<double, FreeDeleter>;

// Takes the heap block behind `scratch` (row_sum zeroed) for one call; the
// block is freed when its owner goes out of scope, also when the host unwinds
// the call. Null when the allocation fails.
ScratchBlock allocate_relax_scratch(int32_t ncols, RelaxScratch &scratch);

// std::malloc for the scratch block (relax_scratch_malloc.cpp, replaceable at
// link time by tests that make it fail).
void *relax_scratch_malloc(size_t bytes);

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
  int32_t sweeps;     // sweeps run
  double max_change;  // of the last sweep: -1 if nothing comparable, NaN if none ran
  double omega;       // over-relaxation factor of the last sweep (1: Gauss-Seidel)
};

// Which sweep relax_solve runs. Modules let it choose; tests and benchmarks
// force a path to compare them.
enum class RelaxPath { Automatic, Plain, FastAscending, FastLevels };
enum class FastIsa { Baseline, Avx2, Avx512 };
// Where the fast sweep takes each node's weights from: computed from the
// coefficients as it goes, or stored once per call.
enum class PlanWeights { Automatic, Gathered, Stored };
struct SweepPath {
  RelaxPath path = RelaxPath::Automatic;
  FastIsa isa_cap = FastIsa::Avx512;  // lowered to the widest kernel the CPU runs
  int32_t block_nodes = 0;            // nodes per block of the level order; 0 to choose
  PlanWeights weights = PlanWeights::Automatic;
};

// What the console shows: nothing, the stopping message, or also the
// progress reports. The host is asked to redraw at the same points whatever
// the level (that is where Ctrl-C gets through).
enum class RelaxDisplay { Off, Final, Iter };

// How laplace_relax solves: sweeps (relax_solve) or the multigrid method
// (multigrid/multigrid.h).
enum class RelaxMethod { Sweep, Multigrid };

// Everything about a solve that is not the problem itself, as the gateway's
// options fill it. The display level is for the reporter the caller binds;
// relax_solve reads the rest.
struct RelaxOptions {
  double omega = 1.0;       // over-relaxation factor, 0 < omega < 2; 1 is Gauss-Seidel
  bool auto_omega = false;  // estimate the factor from the iteration instead
  RelaxDisplay display = RelaxDisplay::Iter;
  RelaxMethod method = RelaxMethod::Sweep;
  bool omega_given = false;  // 'Omega' was among the options
  SweepPath sweep_path;
};

// The sweep path of every gateway call: automatic in the modules
// (relax_gateway_path.cpp); a test program links a replacement ahead of the
// module's library to force one.
SweepPath gateway_sweep_path();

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

// 0-based row named by neighbour entry (i, k): truncation toward zero, minus one.
inline int32_t neighbour_row(const RelaxProblem &problem, int32_t i, int32_t k) {
  const double number = problem.neighbours[i + static_cast<int64_t>(k) * problem.nbrows];
  return static_cast<int32_t>(number) - 1;
}

// One in-place sweep over nodes 0 ... nnodes-1 in ascending order. Each free
// node gets the Gauss-Seidel value g or, for omega != 1, u + omega * (g - u)
// from its value u before the update (g where u is not finite).
void relax_sweep(const RelaxProblem &problem, RelaxScratch &scratch, double omega = 1.0);

// Sweeps until the tolerance exceeds the largest change of a sweep or
// max_sweeps sweeps have run, telling `reporter` as it goes. The snapshot
// (nrows x ncols) is overwritten.
RelaxOutcome relax_solve(const RelaxProblem &problem, RelaxScratch &scratch, double *snapshot,
                         int32_t max_sweeps, double tolerance, const RelaxOptions &options,
                         RelaxReporter &reporter);

// The sweep limit a double stands for: truncated toward zero; NaN, infinities
// and values outside the 32-bit range give INT32_MIN (no sweep runs).
int32_t sweep_limit_from_double(double value);

#endif
