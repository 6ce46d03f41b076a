#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "mg_bound.h"
#include "mg_cycle.h"
#include "mg_hierarchy.h"
#include "mg_krylov.h"
#include "mg_system.h"
#include "multigrid.h"
#include "relax_pacer.h"
#include "thread_team.h"

namespace {

using mg::Unsuited;

// A field's bound is taken once its change falls below the tolerance over
// kFirstTry, again once the change has fallen by kRetry since the last try,
// and when the change has not reached a new least value for kFlat iterations.
constexpr double kFirstTry = 0.25;
constexpr double kRetry = 0.25;
constexpr int32_t kFlat = 3;
// A bound costs a few cycles whatever the number of fields in it: one that a
// field asks for waits an iteration (kJoinWait at most) for another field
// whose change is within kJoin of its own next try, to take both at once.
constexpr double kJoin = 4.0;
constexpr int32_t kJoinWait = 1;
// A carried residual that differs from the true one by this share of it
// is replaced (Run::replace_drifted_residuals).
constexpr double kDriftShare = 0.25;
// A field has stagnated when kNoGain bounds in a row, each taken because its
// change had stopped falling, failed to take a tenth off its best one,
// and no bound for as many iterations as it took to reach the best, or
// kSlow at least, did: a slow iteration is not a stagnant one. It has
// stagnated for certain when kStill bounds in a row fell short at an
// iterate that no longer moves (a change of 0) with the bound settled:
// every later bound would be the same.
constexpr int32_t kNoGain = 3;
constexpr double kGain = 0.9;
constexpr int32_t kSlow = 20;
constexpr int32_t kStill = 2;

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
  std::unique_ptr<mg::ErrorBound> bound;
  mg::RightHandSide b;

  Unsuited set_up(const RelaxProblem &p, double *y, RelaxReporter &reporter,
                  const MultigridOptions &options) {
    // The setup's long loops yield as the sweeps do, paced by the clock.
    PacedReporter paced(reporter);
    mg::Poll poll([&] { paced.step(); });
    Unsuited why = mg::build_free_system(p, system, &poll, hierarchy.workers);
    paced.yield();
    if (why != Unsuited::None) return why;
    if (system.row_of.empty()) {
      mg::write_floating(p, system);
      return Unsuited::None;
    }
    hierarchy.one_part_direct = options.one_part_direct;
    std::vector<double> kernel(system.scale.size());
    for (size_t a = 0; a < kernel.size(); ++a) kernel[a] = 1.0 / system.scale[a];
    why = mg::build_hierarchy(std::move(system.matrix), std::move(kernel), system.symmetric,
                              hierarchy, [&] { paced.yield(); }, &poll);
    if (why != Unsuited::None) return why;
    mg::split_levels(hierarchy,
                     options.min_block_rows > 0 ? options.min_block_rows : mg::kMinBlockRows,
                     options.block_reaches > 0 ? options.block_reaches : mg::kBlockReaches);
    const mg::Matrix &fine = hierarchy.levels[0].a;
    const size_t size = static_cast<size_t>(fine.n) * p.ncols;
    iterate.reset(new mg::Iterate{hierarchy.workers, fine, p.ncols, system.scale, y,
                                  mg::zero_block(hierarchy.workers, size)});
    cycle.reset(new mg::Cycle(hierarchy, p.ncols));
    if (system.symmetric) cg.reset(new mg::FlexibleCg(*iterate, *cycle));
    else gcr.reset(new mg::FlexibleGcr(*iterate, *cycle, mg::kGcrRestart));
    bound.reset(new mg::ErrorBound(hierarchy, *cycle, p.ncols, system.scale,
                                   options.cover_bytes));
    b.high = mg::zero_block(hierarchy.workers, size);
    b.low = mg::zero_block(hierarchy.workers, size);
    b.rounding = mg::zero_block(hierarchy.workers, size);
    // Nothing is written before everything is in place: a fallback leaves the potential as it was.
    mg::write_floating(p, system);
    mg::scale_fields(p, system);
    mg::start_and_residual(p, system, fine, y, b, iterate->r.data(), &poll, hierarchy.workers);
    paced.yield();
    return Unsuited::None;
  }

  void step(double *change) { cg ? cg->step(change) : gcr->step(change); }
  void restart_steps() { cg ? cg->restart() : gcr->restart(); }

  void describe(MultigridReport &report) const {
    report.symmetric = system.symmetric;
    report.levels = static_cast<int32_t>(hierarchy.levels.size());
    report.hierarchy_bytes = hierarchy.bytes() + sizeof(int32_t) * system.row_of.capacity() +
                             sizeof(double) * system.scale.capacity();
    report.work_bytes = cycle->bytes() + (cg ? cg->bytes() : gcr->bytes()) + bound->bytes() +
                        sizeof(double) * (b.high.capacity() + b.low.capacity() + b.rounding.capacity());
    report.floating = static_cast<int32_t>(system.floating.size());
  }
};

// Where each field stands; bounds, changes and tolerances in the field's
// scaled units (sigma_f times the potential's).
struct Field {
  enum State { Open, Certified, Stagnated, PassedOver } state = Open;
  double tolerance = 0.0;
  double bound = std::numeric_limits<double>::infinity();
  double best_bound = std::numeric_limits<double>::infinity();
  double try_below = 0.0;  // the change under which the next bound is taken
  double least_change = std::numeric_limits<double>::infinity();
  int32_t flat = 0, no_gain = 0, best_at = 0;
  int32_t still = 0;      // bounds in a row short at an iterate that no longer moves
  bool moved = false;     // a nonzero change since the last bound
  bool flat_now = false;  // the bound asked for because the change stopped falling
  bool asked = false;     // a bound asked for and not yet taken
  bool tried = false;     // a bound taken

  // A tolerance that no bound can meet (0 or below, or NaN) takes no bound
  // before the end: the iterations run to the limit, as the sweeps do.
  bool wants_bound(double change) {
    if (state != Open || !(tolerance > 0.0)) return false;
    if (!asked) flat_now = false;
    moved |= change != 0.0;
    if (change < least_change) {
      least_change = change;
      flat = 0;
    } else if (++flat >= kFlat) {
      flat = 0;
      flat_now = true;
    }
    asked = flat_now || change < try_below;
    return asked;
  }

  // Whether the field will soon ask for a bound, at `change` now.
  bool about_to_ask(double change) const {
    return state == Open && !asked && tolerance > 0.0 && change < kJoin * try_below;
  }

  // After a bound taken at a change of `change`; `uncovered`: no bound can
  // be finite; `settled`: the same iterate would give the same bound.
  void judge(double new_bound, double change, bool uncovered, bool settled, int32_t iteration) {
    asked = false;
    tried = true;
    bound = new_bound;
    still = !moved && settled ? still + 1 : 0;
    moved = false;
    if (std::isnan(new_bound)) state = PassedOver;
    else if (new_bound < tolerance) state = Certified;
    else if (uncovered || still >= kStill) state = Stagnated;
    else if (std::isinf(new_bound)) try_below = kRetry * change;  // v' still looked for
    else {
      if (new_bound < kGain * best_bound) no_gain = 0, best_at = iteration;
      else if (flat_now) ++no_gain;
      best_bound = std::min(best_bound, new_bound);
      try_below = kRetry * change;
      if (no_gain >= kNoGain && iteration - best_at >= std::max(kSlow, best_at)) state = Stagnated;
    }
  }
};

class Run {
 public:
  Run(Solver &solver, const RelaxProblem &p, double tolerance)
      : s_(solver), F_(p.ncols), fields_(p.ncols), change_(p.ncols), bounds_(p.ncols),
        tolerances_(p.ncols), want_(p.ncols) {
    for (int32_t f = 0; f < F_; ++f) {
      Field &field = fields_[f];
      field.tolerance = tolerances_[f] = tolerance * s_.system.field_scale[f];
      field.try_below = kFirstTry * field.tolerance;
    }
  }

  // One iteration and the bounds it calls for; the largest change in the potential.
  double iterate() {
    s_.step(change_.data());
    s_.bound->advance_cover();
    ++iteration_;
    double largest = -1.0;
    bool any = false;
    for (int32_t f = 0; f < F_; ++f) {
      largest = std::max(largest, change_[f] / s_.system.field_scale[f]);
      want_[f] = fields_[f].wants_bound(change_[f]);
      any |= want_[f] != 0;
    }
    if (any && waited_ < kJoinWait && joins_soon()) {
      ++waited_;
    } else if (any) {
      waited_ = 0;
      take_bounds();
    }
    return largest;
  }

  // Bounds of the fields still open, at the iterate returned.
  void finish() {
    for (int32_t f = 0; f < F_; ++f) want_[f] = fields_[f].state == Field::Open;
    if (std::find(want_.begin(), want_.end(), 1) == want_.end()) return;
    compute();
    for (int32_t f = 0; f < F_; ++f)
      if (want_[f]) fields_[f].bound = bounds_[f];
  }

  bool open() const {
    for (const Field &f : fields_)
      if (f.state == Field::Open) return true;
    return false;
  }
  int32_t stagnated() const {
    return static_cast<int32_t>(std::count_if(fields_.begin(), fields_.end(), [](const Field &f) {
      return f.state == Field::Stagnated;
    }));
  }
  // The largest bound in the potential's units, NaN passed over; -1 when none.
  double largest_bound() const {
    double largest = -1.0;
    for (int32_t f = 0; f < F_; ++f)
      if (!std::isnan(fields_[f].bound))
        largest = std::max(largest, fields_[f].bound / s_.system.field_scale[f]);
    return largest;
  }

 private:
  void compute(bool first_try = false) {
    s_.bound->compute(s_.iterate->y, s_.b, want_.data(), tolerances_.data(), bounds_.data(),
                      first_try, change_.data());
  }

  bool joins_soon() const {
    for (int32_t f = 0; f < F_; ++f)
      if (fields_[f].about_to_ask(change_[f])) return true;
    return false;
  }

  void take_bounds() {
    bool first_try = true;
    for (int32_t f = 0; f < F_; ++f) first_try &= !want_[f] || !fields_[f].tried;
    compute(first_try);
    for (int32_t f = 0; f < F_; ++f) {
      if (!want_[f]) continue;
      fields_[f].judge(bounds_[f], change_[f], s_.bound->uncovered(), s_.bound->settled(),
                       iteration_);
      if (fields_[f].state == Field::Certified || fields_[f].state == Field::Stagnated)
        freeze(f);
    }
    replace_drifted_residuals();
  }

  // The iteration carries its residual along by updates, each rounded:
  // where coefficients differ by many decades, the carried residual falls
  // far below the true one, and the iterate no longer improves while it
  // seems to. An open field whose carried residual has drifted from the
  // bound's own (summed without rounding) by a share of it takes that one
  // and the steps start again from it, while its bounds still gain.
  void replace_drifted_residuals() {
    const double *accurate = s_.bound->signed_residual();
    if (!accurate) return;
    mg::Block &r = s_.iterate->r;
    // Every field's largest drift and residual in one pass over the rows.
    std::vector<double> drift(F_, 0.0), size(F_, 0.0);
    for (size_t e = 0; e < r.size(); ++e) {
      const size_t f = e % F_;
      drift[f] = std::max(drift[f], std::fabs(r[e] - accurate[e]));
      size[f] = std::max(size[f], std::fabs(accurate[e]));
    }
    // While its bounds gain: at the rounding floor every residual drifts,
    // and a replacement would only keep the iterate moving.
    std::vector<char> take(F_, 0);
    bool replaced = false;
    for (int32_t f = 0; f < F_; ++f) {
      take[f] = want_[f] && fields_[f].state == Field::Open && fields_[f].no_gain == 0 &&
                drift[f] > kDriftShare * size[f];
      replaced |= take[f] != 0;
    }
    if (!replaced) return;
    for (size_t e = 0; e < r.size(); ++e)
      if (take[e % F_]) r[e] = accurate[e];
    s_.restart_steps();
  }

  // A field's residual set to zero takes no further steps: its values stay as certified.
  void freeze(int32_t f) {
    mg::Block &r = s_.iterate->r;
    for (size_t e = f; e < r.size(); e += F_) r[e] = 0.0;
  }

  Solver &s_;
  int32_t F_;
  std::vector<Field> fields_;
  std::vector<double> change_, bounds_, tolerances_;
  std::vector<char> want_;
  int32_t iteration_ = 0;
  int32_t waited_ = 0;  // iterations a bound asked for has waited
};

// A team for a call large enough to gain from one, one member per
// kTeamValues node-fields at most (none where it cannot be had): a smaller
// call's jobs are too short to share.
std::unique_ptr<ThreadTeam> team_for(const RelaxProblem &p, const MultigridOptions &options) {
  const int64_t values = static_cast<int64_t>(p.nnodes) * p.ncols;
  const int64_t members =
      options.team_at_any_size ? options.threads
                               : std::min<int64_t>(options.threads, values / mg::kTeamValues);
  if (members < 2) return {};
  return std::unique_ptr<ThreadTeam>(new (std::nothrow) ThreadTeam(static_cast<int32_t>(members)));
}

RelaxOutcome no_iteration() { return {0, std::numeric_limits<double>::quiet_NaN(), 0.0}; }

// Only floating parts (or nothing) to solve: their values are exact.
RelaxOutcome solved_at_once(RelaxReporter &reporter) {
  reporter.progress(0, -1.0);
  reporter.yield();
  report_stop(reporter, RelaxStop::PrecisionReached);
  return {1, -1.0, 0.0};
}

}  // namespace

RelaxOutcome multigrid_solve(const RelaxProblem &p, double *snapshot, int32_t max_iterations,
                             double tolerance, RelaxReporter &reporter, MultigridReport &r,
                             const MultigridOptions &options) {
  r = MultigridReport();
  if (max_iterations <= 0) {
    report_stop(reporter, RelaxStop::SweepLimitReached);
    return no_iteration();
  }
  Unsuited why;
  std::unique_ptr<Solver> solver(new (std::nothrow) Solver);
  // Destroyed before the solver, and joined on every way out: no worker
  // outlives the call, nor touches its memory outside the team's jobs.
  const std::unique_ptr<ThreadTeam> team = solver ? team_for(p, options) : nullptr;
  if (solver)
    solver->hierarchy.workers =
        mg::Workers(team.get(), options.team_at_any_size ? 0 : mg::kLevelTeamValues);
  try {
    why = solver ? solver->set_up(p, snapshot, reporter, options) : Unsuited::NoMemory;
  } catch (const std::bad_alloc &) {
    why = Unsuited::NoMemory;
  }
  if (why != Unsuited::None) {
    r.fallback = why;
    return no_iteration();
  }
  if (solver->system.row_of.empty()) {
    r.floating = static_cast<int32_t>(solver->system.floating.size());
    return solved_at_once(reporter);
  }
  solver->describe(r);
  // A large level factorised in nested parts takes its time in their
  // solves: they yield too, as the setup does.
  PacedReporter paced(reporter);
  mg::Poll poll([&] { paced.step(); });
  solver->hierarchy.coarsest.poll_solves_with(&poll);
  solver->bound->poll_with(&poll);
  Run run(*solver, p, tolerance);
  for (int32_t iteration = 0;;) {
    // The bounds' solves are made as they are first wanted; without the
    // memory for them the call goes to the sweeps, the potential untouched.
    try {
      const double change = run.iterate();
      reporter.progress(iteration, change);
      reporter.yield();
      ++iteration;
      if (run.open() && iteration < max_iterations) continue;
      run.finish();
    } catch (const std::bad_alloc &) {
      r.fallback = Unsuited::NoMemory;
      return no_iteration();
    }
    mg::write_potential(p, solver->system, snapshot, solver->hierarchy.workers);
    solver->describe(r);  // with what the bounds built on the way
    r.stagnated = run.stagnated();
    const double largest = run.largest_bound();
    const bool converged = tolerance > largest;
    report_stop(reporter, converged ? RelaxStop::PrecisionReached : RelaxStop::SweepLimitReached);
    return {iteration, largest, 0.0};
  }
}

const char *multigrid_fallback_text(MultigridFallback why) {
  switch (why) {
    case MultigridFallback::None: return "none";
    case MultigridFallback::NoFreeNode: return "there is no free node to solve for";
    case MultigridFallback::ZeroWeight: return "a free node has a total weight of zero";
    case MultigridFallback::BadWeight: return "a weight is negative or not finite";
    case MultigridFallback::Stalled: return "the coarsening stopped shrinking the levels";
    case MultigridFallback::ZeroPivot: return "the coarsest level is singular";
    case MultigridFallback::NoMemory: return "its levels did not fit in memory";
  }
  return "unknown";
}
