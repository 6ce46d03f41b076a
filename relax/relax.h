// Gauss-Seidel relaxation (optionally over-relaxed) of steady potential fields
// on an irregular node mesh: the sweep, the iteration and their options.
#ifndef RELAX_RELAX_H
#define RELAX_RELAX_H

#include <cstdint>
#include <memory>

#include "problem.h"

// Per-call working storage, reused for every node of every sweep.
struct RelaxScratch {
  double *neighbour_rows[kMaxNeighbours];  // each ncols doubles
  double *row_sum;                         // ncols doubles
  double neighbour_coeff[kMaxNeighbours];
  double edge_weight[kMaxNeighbours];
};

using ScratchBlock = std::unique_ptr<double, FreeDeleter>;

// Takes the heap block behind `scratch` (row_sum zeroed) for one call; the
// block is freed when its owner goes out of scope, also when the host unwinds
// the call. Null when the allocation fails.
ScratchBlock allocate_relax_scratch(int32_t ncols, RelaxScratch &scratch);

// Which sweep relax_solve runs. Modules let it choose; tests and benchmarks
// force a path to compare them.
enum class RelaxPath { Automatic, Plain, FastAscending, FastLevels };
enum class FastIsa { Baseline, Avx2, Avx512 };
// Where the fast sweep takes each node's weights from: computed from the
// coefficients as it goes, or stored once per call.
enum class PlanWeights { Automatic, Gathered, Stored };
// How a team of threads shares a sweep: groups of fields, each on a thread
// of its own, ranges of nodes or regions of the mesh (relax_team_order.h).
enum class TeamSplit { Automatic, Fields, Nodes, Regions };
struct SweepPath {
  RelaxPath path = RelaxPath::Automatic;
  FastIsa isa_cap = FastIsa::Avx512;  // lowered to the widest kernel the CPU runs
  int32_t block_nodes = 0;            // nodes per block of the level order; 0 to choose
  PlanWeights weights = PlanWeights::Automatic;
  bool threads_at_any_size = false;  // a team even where the call is too small to gain
  TeamSplit split = TeamSplit::Automatic;
};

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
  int32_t threads = 1;       // threads a solve may use, the calling one among them
  SweepPath sweep_path;
};

// The sweep path of every gateway call: automatic in the modules
// (relax_gateway_path.cpp); a test program links a replacement ahead of the
// module's library to force one.
SweepPath gateway_sweep_path();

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
