#include <limits>
#include <memory>
#include <new>

#include "mg_cycle.h"
#include "mg_hierarchy.h"
#include "mg_krylov.h"
#include "mg_system.h"
#include "multigrid.h"
#include "relax_pacer.h"

namespace {

using mg::Unsuited;

constexpr int32_t kGcrRestart = 10;

void report_stop(RelaxReporter &reporter, RelaxStop why) {
  reporter.stopped(why);
  reporter.yield();
}

// Everything one call builds; freed on every way out, the host's unwinding included.
struct Solver {
  mg::FreeSystem system;
  mg::Hierarchy hierarchy;
  std::unique_ptr<mg::Iterate> iterate;
  std::unique_ptr<mg::Cycle> cycle;
  std::unique_ptr<mg::FlexibleCg> cg;
  std::unique_ptr<mg::FlexibleGcr> gcr;

  Unsuited set_up(const RelaxProblem &p, double *y, RelaxReporter &reporter) {
    // The setup's long loops yield as the sweeps do, paced by the clock.
    PacedReporter paced(reporter);
    mg::Poll poll([&] { paced.step(); });
    Unsuited why = mg::build_free_system(p, system, &poll);
    paced.yield();
    if (why != Unsuited::None) return why;
    std::vector<double> kernel(system.scale.size());
    for (size_t a = 0; a < kernel.size(); ++a) kernel[a] = 1.0 / system.scale[a];
    why = mg::build_hierarchy(std::move(system.matrix), std::move(kernel), system.symmetric,
                              hierarchy, [&] { paced.yield(); }, &poll);
    if (why != Unsuited::None) return why;
    const mg::Matrix &fine = hierarchy.levels[0].a;
    iterate.reset(new mg::Iterate{fine, p.ncols, system.scale, y, mg::Block(
                                      static_cast<size_t>(fine.n) * p.ncols)});
    cycle.reset(new mg::Cycle(hierarchy, p.ncols));
    if (system.symmetric) cg.reset(new mg::FlexibleCg(*iterate, *cycle));
    else gcr.reset(new mg::FlexibleGcr(*iterate, *cycle, kGcrRestart));
    mg::start_and_residual(p, system, fine, y, iterate->r.data(), &poll);
    paced.yield();
    return Unsuited::None;
  }

  double step() { return cg ? cg->step() : gcr->step(); }

  void describe(MultigridReport &report) const {
    report.symmetric = system.symmetric;
    report.levels = static_cast<int32_t>(hierarchy.levels.size());
    report.hierarchy_bytes = hierarchy.bytes() + sizeof(int32_t) * system.row_of.capacity() +
                             sizeof(double) * system.scale.capacity();
    report.work_bytes = cycle->bytes() + (cg ? cg->bytes() : gcr->bytes());
  }
};

}  // namespace

RelaxOutcome multigrid_solve(const RelaxProblem &p, double *snapshot, int32_t max_iterations,
                             double tolerance, RelaxReporter &reporter, MultigridReport &r) {
  r = MultigridReport();
  if (max_iterations <= 0) {
    report_stop(reporter, RelaxStop::SweepLimitReached);
    return {0, std::numeric_limits<double>::quiet_NaN(), 0.0};
  }
  Unsuited why;
  std::unique_ptr<Solver> solver(new (std::nothrow) Solver);
  try {
    why = solver ? solver->set_up(p, snapshot, reporter) : Unsuited::NoMemory;
  } catch (const std::bad_alloc &) {
    why = Unsuited::NoMemory;
  }
  if (why != Unsuited::None) {
    r.fallback = why;
    return {0, std::numeric_limits<double>::quiet_NaN(), 0.0};
  }
  solver->describe(r);
  const mg::FreeSystem &system = solver->system;
  for (int32_t iteration = 0;;) {
    const double max_change = solver->step();
    reporter.progress(iteration, max_change);
    reporter.yield();
    const bool converged = tolerance > max_change;
    if (converged || ++iteration >= max_iterations) {
      mg::write_potential(p, system, snapshot);
      report_stop(reporter, converged ? RelaxStop::PrecisionReached : RelaxStop::SweepLimitReached);
      return {converged ? iteration + 1 : iteration, max_change, 0.0};
    }
  }
}

const char *multigrid_fallback_text(MultigridFallback why) {
  switch (why) {
    case MultigridFallback::None: return "none";
    case MultigridFallback::NoFreeNode: return "there is no free node to solve for";
    case MultigridFallback::ZeroWeight: return "a free node has a total weight of zero";
    case MultigridFallback::BadWeight: return "a weight is negative or not finite";
    case MultigridFallback::NoFixedNode:
      return "free nodes form a part of the mesh that holds no fixed node";
    case MultigridFallback::Stalled: return "the coarsening stopped shrinking the levels";
    case MultigridFallback::ZeroPivot: return "the coarsest level is singular";
    case MultigridFallback::NoMemory: return "its levels did not fit in memory";
  }
  return "unknown";
}
