// One laplace_relax call per input: a small mesh (every K, NaN and Inf
// values, neighbour numbers in and out of range, padded fixed rows, fewer
// swept nodes than rows), possibly made hostile, on any sweep path, sometimes
// with a failed scratch allocation or an interrupt at a drawnow, and with
// name-value options good and bad. A valid call must give the reference
// solve's numbers and console text (with 'Omega','auto' or 'Method',
// 'multigrid', a well-formed solve; a multigrid call that swept instead, the
// reference's numbers) and the nonFinite warning exactly when it turned
// finite values non-finite;
// any other a laplace_relax: error before the scratch is taken.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_call.h"
#include "relax.h"
#include "forced_path.h"
#include "relax_fast.h"
#include "relax_reference.h"
#include "scratch_failure.h"

namespace {

using namespace std::string_literals;
using fuzz::kInf;
using fuzz::kNaN;
using standin::Value;

enum { MAX_SWEEPS, TOLERANCE, POTENTIAL, COEFFICIENT, NODE_FLAG, NEIGHBOURS, IN_COUNT };
const int kOutputs = 4;
const std::string kModule = "laplace_relax";

double neighbour_number(FuzzedDataProvider &in, int nrows, int self, bool fixed) {
  const int last = std::max(nrows, 1);
  switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0:
      if (fixed) return 0.0;  // how callers pad the rows of fixed nodes
      return in.PickValueInArray({0.0, -1.0, 0.99, -0.5, nrows + 1.0, nrows + 0.999, kNaN, kInf,
                                  -kInf, 2147483648.0, -2147483649.0, 4294967297.0, 1e300});
    case 1: return self + 1;
    case 2: return in.ConsumeIntegralInRange(1, last) + 0.75;  // truncated
    default: return in.ConsumeIntegralInRange(1, last);
  }
}

Mesh small_mesh(FuzzedDataProvider &in) {
  Mesh m;
  m.nrows = in.ConsumeIntegralInRange(0, 16);
  m.ncols = in.PickValueInArray({0, 1, 1, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17});  // lane remainders
  m.K = in.ConsumeIntegralInRange(1, 6);
  const int nnodes = in.ConsumeBool() ? m.nrows : in.ConsumeIntegralInRange(0, m.nrows);
  m.nbrows = nnodes + in.PickValueInArray({0, 0, 0, 1, 2});
  m.potential = fuzz::awkward_values(in, static_cast<size_t>(m.nrows) * m.ncols);
  const int coefficients = std::max(0, m.nrows + in.PickValueInArray({0, 0, 0, -1, 1, -2}));
  for (int n = 0; n < coefficients; ++n)
    m.coefficient.push_back(in.PickValueInArray({1.0, 1.0, 2.0, 0.5, 3.25, 0.0, -0.0, 1e-310,
                                                 -1.0, kNaN, kInf}));
  for (int n = 0; n < nnodes; ++n)
    m.node_flag.push_back(in.PickValueInArray(
        {-1.0, -1.0, -1.0, -1.0, -1.0, 0.0, 1.0, 2.5, kNaN, -0.0, -1.0000000000000002}));
  m.neighbours.resize(static_cast<size_t>(m.nbrows) * m.K);
  for (int k = 0; k < m.K; ++k)
    for (int i = 0; i < m.nbrows; ++i) {
      const bool fixed = i >= nnodes || m.node_flag[i] != -1.0;
      m.neighbours[i + static_cast<size_t>(k) * m.nbrows] =
          neighbour_number(in, m.nrows, i, fixed);
    }
  return m;
}

// The six arguments; the scalars sometimes with extra values, which are ignored.
std::vector<Value> arguments(FuzzedDataProvider &in, const Mesh &m) {
  const double max_sweeps = in.PickValueInArray(
      {0.0, 1.0, 2.0, 3.0, 7.0, 100.0, 101.0, 201.0, 250.0, 2.9, -0.5, -3.0, kNaN, kInf, -kInf,
       2147483648.0, -2147483649.0, 1e10});
  const double tolerance = in.PickValueInArray(
      {0.0, 0.0, -1.0, 1e-3, 1e-12, 1.0, 0.5, kNaN, kInf, -kInf, 4.9e-324, 1e300});
  std::vector<Value> args = m.arguments(max_sweeps, tolerance);
  if (in.ConsumeIntegralInRange(0, 7) == 0) args[MAX_SWEEPS] = standin::row({max_sweeps, 5.0});
  if (in.ConsumeIntegralInRange(0, 7) == 0) args[TOLERANCE] = standin::column({tolerance, 1.0});
  return args;
}

// Name-value pairs after the six arguments, mostly valid: names in any case,
// factors inside and outside (0, 2), 'auto', display levels, and strays
// (text with a NUL in it among them).
void append_options(FuzzedDataProvider &in, std::vector<Value> &args) {
  const int pairs = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegralInRange(1, 2) : 0;
  for (int p = 0; p < pairs; ++p) {
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
      args.push_back(standin::text(in.PickValueInArray({"Method"s, "method"s, "METHOD"s,
                                                         "Meth"s, "Method\0x"s})));
      args.push_back(in.ConsumeIntegralInRange(0, 7) == 0
                         ? standin::scalar(1.0)
                         : standin::text(in.PickValueInArray({"multigrid"s, "MultiGrid"s,
                                                              "sweep"s, "direct"s,
                                                              "multigrid\0"s})));
    } else if (in.ConsumeBool()) {
      args.push_back(standin::text(in.PickValueInArray({"Omega"s, "omega"s, "OMEGA"s, "Omeg"s,
                                                         "Omega\0xyz"s, "\0Omega"s})));
      switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
          args.push_back(standin::text(in.PickValueInArray({"auto"s, "Auto"s, "automatic"s,
                                                             "auto\0junk"s, "auto\0"s})));
          break;
        case 1: args.push_back(standin::row({1.5, 1.5})); break;
        default:
          args.push_back(standin::scalar(in.PickValueInArray(
              {1.0, 0.5, 1.5, 1.9, 1.999, 0.01, 0.0, 2.0, -1.0, kNaN, kInf})));
      }
    } else {
      args.push_back(standin::text(in.PickValueInArray({"Display"s, "display"s, "Disp"s,
                                                         "Display\0"s})));
      args.push_back(in.ConsumeIntegralInRange(0, 7) == 0
                         ? standin::scalar(1.0)
                         : standin::text(in.PickValueInArray({"iter"s, "final"s, "off"s, "OFF"s,
                                                              "loud"s, "off\0"s})));
    }
  }
}

// Lower-cased text of a char value; empty for anything else.
std::string lower_text(const Value &value) {
  if (value.array_class != standin::ArrayClass::Char || value.hollow || value.dims.size() != 2 ||
      value.dims[0] > 1)
    return "";
  std::string text;  // a NUL, like a code of no character, matches nothing
  for (double code : value.real)
    text += code >= 1.0 && code < 128.0 ? static_cast<char>(std::tolower(static_cast<int>(code)))
                                        : '?';
  return text;
}

// The options as the rules read them, and the mnemonic of the first
// refusal (null when they are valid).
struct Options {
  double omega = 1.0;
  bool auto_omega = false;
  bool omega_given = false;
  bool multigrid = false;
  std::string display = "iter";
};
const char *options_refusal(const std::vector<Value> &a, Options &options) {
  for (size_t slot = IN_COUNT; slot < a.size(); slot += 2) {
    const std::string name = lower_text(a[slot]);
    if (name != "omega" && name != "display" && name != "method") return "optionName";
    if (slot + 1 >= a.size()) return "optionPair";
    const Value &value = a[slot + 1];
    const std::string text = lower_text(value);
    options.omega_given |= name == "omega";
    if (name == "method") {
      if (text != "sweep" && text != "multigrid") return "optionValue";
      options.multigrid = text == "multigrid";
    } else if (name == "display") {
      if (text != "iter" && text != "final" && text != "off") return "optionValue";
      options.display = text;
    } else if (text == "auto") {
      options.auto_omega = true;
    } else {
      if (fuzz::matrix_refusal(value) || value.hollow || value.numel() != 1)
        return "optionValue";
      const double omega = value.real[0];
      if (!(omega > 0.0 && omega < 2.0)) return "optionValue";
      options.omega = omega;
      options.auto_omega = false;
    }
  }
  if (options.multigrid && options.omega_given) return "optionConflict";
  return nullptr;
}

bool fits_int32(size_t size) { return size <= fuzz::kInt32Max; }

// ReachesPotential: a hollow potential, whose data is first read when the
// output is made, after the scratch (or before it, through the snapshot,
// when that is too large for the stand-in to make).
enum class Expect { Refused, ReachesCopies, ReachesPotential, Solved };

struct Expectation {
  Expect kind;
  const char *mnemonic;  // the refusal's
};

Expectation refused(const char *mnemonic) { return {Expect::Refused, mnemonic}; }

// The argument rules, written out in the order they are applied: the counts,
// the shape checks, then (when the arrays they read have data) the entries
// that a sweep reads.
Expectation expectation(const std::vector<Value> &a, int nlhs) {
  if (const char *refusal = fuzz::count_refusal(a.size(), nlhs, IN_COUNT, kOutputs))
    return refused(refusal);
  for (int slot = 0; slot < IN_COUNT; ++slot)
    if (const char *refusal = fuzz::matrix_refusal(a[slot])) return refused(refusal);
  if (a[MAX_SWEEPS].numel() < 1 || a[TOLERANCE].numel() < 1) return refused("tooFewValues");
  const Value &u = a[POTENTIAL], &flag = a[NODE_FLAG], &nb = a[NEIGHBOURS];
  const size_t nrows = u.dims[0], ncols = u.dims[1], nnodes = flag.dims[0];
  if (!fits_int32(nrows) || !fits_int32(ncols) || !fits_int32(nrows * ncols))
    return refused("tooLarge");
  if (!fits_int32(nnodes)) return refused("tooLarge");
  if (flag.numel() < nnodes) return refused("tooFewValues");
  if (!fits_int32(nb.dims[0]) || !fits_int32(nb.dims[1])) return refused("tooLarge");
  if (nb.dims[1] < 1 || nb.dims[1] > 6) return refused("neighbourCount");
  if (nnodes > nrows || nnodes > nb.dims[0]) return refused("nodeCount");
  Options options;
  if (const char *refusal = options_refusal(a, options)) return refused(refusal);
  // The checks on the neighbour table read these three; the rest is read later.
  for (int slot : {COEFFICIENT, NODE_FLAG, NEIGHBOURS})
    if (a[slot].hollow) return {Expect::ReachesCopies, nullptr};

  const size_t coefficients = a[COEFFICIENT].numel();
  for (size_t i = 0; i < nnodes; ++i) {
    if (flag.real[i] != -1.0) continue;
    if (i >= coefficients) return refused("tooFewValues");
    for (size_t k = 0; k < nb.dims[1]; ++k) {
      const double number = nb.real[i + k * nb.dims[0]];
      if (!(number >= 1.0 && number < static_cast<double>(nrows) + 1.0))
        return refused("neighbourIndex");
      if (static_cast<size_t>(number) - 1 >= coefficients) return refused("tooFewValues");
    }
  }
  for (int slot : {MAX_SWEEPS, TOLERANCE})
    if (a[slot].hollow) return {Expect::ReachesCopies, nullptr};
  if (u.hollow) return {Expect::ReachesPotential, nullptr};
  return {Expect::Solved, nullptr};
}

// The mesh the module sees in a valid call's arguments.
Mesh mesh_of(const std::vector<Value> &a) {
  Mesh m;
  m.nrows = static_cast<int>(a[POTENTIAL].dims[0]);
  m.ncols = static_cast<int>(a[POTENTIAL].dims[1]);
  m.potential = a[POTENTIAL].real;
  m.coefficient = a[COEFFICIENT].real;
  m.node_flag.assign(a[NODE_FLAG].real.begin(), a[NODE_FLAG].real.begin() + a[NODE_FLAG].dims[0]);
  m.nbrows = static_cast<int>(a[NEIGHBOURS].dims[0]);
  m.K = static_cast<int>(a[NEIGHBOURS].dims[1]);
  m.neighbours = a[NEIGHBOURS].real;
  return m;
}

int32_t expected_sweep_limit(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The reference's console text at a display level: everything, only the
// stopping message, or nothing.
std::string displayed(const std::string &console, const std::string &display) {
  if (display == "iter") return console;
  if (display == "off") return "";
  return console.substr(console.rfind("stopping criterion"));
}

// One drawnow after each report and after the stopping message, whatever the
// display level: `reports` + 1 of them (unchecked when negative), and every
// message followed by one.
void check_console_events(const standin::CallResult &result, long reports) {
  bool pending_print = false;
  long drawnows = 0;
  for (const auto &event : result.console) {
    if (event.kind == standin::ConsoleEvent::Print) {
      pending_print = true;
      continue;
    }
    fuzz::require(event.text == "drawnow", "evaluated " + event.text);
    pending_print = false;
    ++drawnows;
  }
  fuzz::require(!pending_print, "message without a drawnow after it");
  fuzz::require(reports < 0 || drawnows == reports + 1, "a drawnow missing or extra");
}

long reports_in(const std::string &console) {
  long reports = 0;
  for (size_t at = console.find("it="); at != std::string::npos; at = console.find("it=", at + 1))
    ++reports;
  return reports;
}

bool ends_with_a_stop(const std::string &printed) {
  const size_t at = printed.rfind("stopping criterion: ");
  return at != std::string::npos && printed.find('\n', at) == printed.size() - 1;
}

// The warnings a multigrid call may give besides nonFinite: that it swept
// instead, that it left out floating parts, that its bound stagnated.
bool multigrid_warning(const std::string &identifier) {
  return identifier == "laplace_relax:multigridFallback" ||
         identifier == "laplace_relax:floatingNodes" ||
         identifier == "laplace_relax:multigridStagnated";
}

// The nonFinite warning a solve that ended with `end` must give: one, naming
// the free nodes and fields whose value is not finite where the start was,
// or none; a multigrid call may give its own warnings before it, others none.
void check_warnings(const standin::CallResult &result, const Mesh &m,
                    const std::vector<double> &end, bool multigrid = false) {
  std::vector<standin::HostWarning> warnings;
  for (const auto &w : result.warnings) {
    if (multigrid && multigrid_warning(w.identifier)) continue;
    warnings.push_back(w);
  }
  long nodes = 0, fields = 0;
  for (int c = 0; c < m.ncols; ++c)
    for (int i = 0; i < m.nnodes(); ++i) {
      const size_t e = i + static_cast<size_t>(c) * m.nrows;
      if (m.node_flag[i] == -1.0 && std::isfinite(m.potential[e]) && !std::isfinite(end[e])) {
        ++fields;
        break;
      }
    }
  for (int i = 0; i < m.nnodes(); ++i)
    for (int c = 0; c < m.ncols && m.node_flag[i] == -1.0; ++c) {
      const size_t e = i + static_cast<size_t>(c) * m.nrows;
      if (std::isfinite(m.potential[e]) && !std::isfinite(end[e])) {
        ++nodes;
        break;
      }
    }
  if (nodes == 0) return fuzz::require(warnings.empty(), "warned of nothing");
  fuzz::require(warnings.size() == 1 &&
                    warnings[0].identifier == "laplace_relax:nonFinite",
                "no nonFinite warning, or another one");
  const std::string counts = " " + std::to_string(nodes) + " free node" +
                             (nodes == 1 ? "" : "s") + " in " + std::to_string(fields) +
                             " field" + (fields == 1 ? "" : "s") + " ";
  fuzz::require(warnings[0].message.find(counts) != std::string::npos,
                "warning \"" + warnings[0].message + "\" does not say" + counts);
}

// A solve with numbers of its own ('auto', 'multigrid'), checked for form:
// the potential's shape, the count within the limit, the console at the
// display level and the warning; then `fourth` checks the fourth output.
template <class Fourth>
void check_solved_form(const standin::CallResult &result, const std::vector<Value> &args,
                       int nlhs, const Options &options, Fourth fourth) {
  const Mesh m = mesh_of(args);
  const int32_t limit = std::max(expected_sweep_limit(args[MAX_SWEEPS].real[0]), 0);
  fuzz::check_matrix(result.output(0), m.nrows, m.ncols);
  if (nlhs >= 2) {
    fuzz::check_matrix(result.output(1), 1, 1);
    const double sweeps = result.output(1).real[0];
    fuzz::require(sweeps >= std::min(limit, 1) && sweeps <= limit, "sweeps outside the limit");
  }
  if (nlhs >= 4) {
    fuzz::check_matrix(result.output(3), 1, 1);
    fourth(m, result.output(3).real[0]);
  }
  const std::string printed = result.printed();
  if (options.display == "off") fuzz::require(printed.empty(), "printed with display off");
  else fuzz::require(ends_with_a_stop(printed), "no stopping message");
  if (options.display == "final")
    fuzz::require(reports_in(printed) == 0, "progress printed with display final");
  check_console_events(result, -1);
  check_warnings(result, m, result.output(0).real, options.multigrid);
}

// With an estimated factor, the factor lies in [1, 2).
void check_auto_solved(const standin::CallResult &result, const std::vector<Value> &args,
                       int nlhs, const Options &options) {
  check_solved_form(result, args, nlhs, options, [](const Mesh &, double omega) {
    fuzz::require(omega >= 1.0 && omega < 2.0, "estimated factor outside [1, 2)");
  });
}

// With 'multigrid', the fourth output is 0, or 1 where the call swept
// instead, and then the numbers are the reference's Gauss-Seidel ones.
void check_multigrid_solved(const standin::CallResult &result, const std::vector<Value> &args,
                            int nlhs, const Options &options) {
  check_solved_form(result, args, nlhs, options, [&](const Mesh &m, double swept) {
    fuzz::require(swept == 0.0 || swept == 1.0, "fourth output neither 0 nor 1");
    if (swept == 0.0) return;
    const ReferenceSolve expected = reference_solve(
        m, expected_sweep_limit(args[MAX_SWEEPS].real[0]), args[TOLERANCE].real[0]);
    fuzz::require(fuzz::same_numbers(result.output(0).real, expected.potential),
                  "swept instead, but not as the reference");
  });
}

void check_solved(const standin::CallResult &result, const std::vector<Value> &args, int nlhs) {
  fuzz::check_returned(result);
  Options options;
  options_refusal(args, options);
  const Mesh m = mesh_of(args);
  fuzz::require(result.outputs.size() == static_cast<size_t>(std::max(nlhs, 1)),
                "wrong number of output slots");
  for (const auto &slot : result.outputs) fuzz::require(slot.has_value(), "output slot not set");
  if (options.auto_omega) return check_auto_solved(result, args, nlhs, options);
  if (options.multigrid) return check_multigrid_solved(result, args, nlhs, options);
  const ReferenceSolve expected =
      reference_solve(m, expected_sweep_limit(args[MAX_SWEEPS].real[0]), args[TOLERANCE].real[0],
                      options.omega);
  fuzz::check_matrix(result.output(0), m.nrows, m.ncols);
  fuzz::require(fuzz::same_numbers(result.output(0).real, expected.potential),
                "potential differs from the reference");
  if (nlhs >= 2) {
    fuzz::check_matrix(result.output(1), 1, 1);
    fuzz::require(result.output(1).real[0] == expected.sweeps, "sweeps differ");
  }
  if (nlhs >= 3) {
    fuzz::check_matrix(result.output(2), 1, 1);
    fuzz::require(fuzz::same_numbers(result.output(2).real, {expected.max_change}),
                  "max_change differs");
  }
  if (nlhs >= 4) {
    fuzz::check_matrix(result.output(3), 1, 1);
    fuzz::require(result.output(3).real[0] == options.omega, "factor differs");
  }
  const std::string text = displayed(expected.console, options.display);
  fuzz::require(result.printed() == text,
                "console differs:\n" + result.printed() + "--- expected:\n" + text);
  check_console_events(result, reports_in(expected.console));
  check_warnings(result, m, expected.potential);
}

void check_interrupted(const standin::CallResult &result, const std::vector<Value> &args) {
  fuzz::require(!result.error && !result.violation, "interrupt turned into an error");
  fuzz::require(result.outputs.empty(), "interrupted call returned outputs");
  Options options;
  options_refusal(args, options);
  // The only warning that comes before the solve ends: the multigrid's
  // fallback, raised before the sweeps start.
  for (const auto &w : result.warnings)
    fuzz::require(options.multigrid && w.identifier == "laplace_relax:multigridFallback",
                  "an interrupted solve warned");
  if (options.auto_omega || options.multigrid) return;
  const ReferenceSolve expected =
      reference_solve(mesh_of(args), expected_sweep_limit(args[MAX_SWEEPS].real[0]),
                      args[TOLERANCE].real[0], options.omega);
  const std::string text = displayed(expected.console, options.display);
  fuzz::require(text.compare(0, result.printed().size(), result.printed()) == 0,
                "console before the interrupt differs");
}

const RelaxPath kPaths[] = {RelaxPath::Automatic, RelaxPath::Plain, RelaxPath::FastAscending,
                            RelaxPath::FastLevels};
const FastIsa kIsas[] = {FastIsa::Baseline, FastIsa::Avx2, FastIsa::Avx512};
const PlanWeights kWeights[] = {PlanWeights::Automatic, PlanWeights::Gathered,
                                PlanWeights::Stored};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const fuzz::Counts counts = fuzz::call_counts(in, IN_COUNT, kOutputs);
  const Mesh mesh = small_mesh(in);
  std::vector<Value> args = arguments(in, mesh);
  if (fuzz::wants_hostility(in))
    for (Value &arg : args) arg = fuzz::hostile(in, arg);
  fuzz::fit_arguments(in, args, counts.nrhs);
  if (counts.nrhs == IN_COUNT) append_options(in, args);
  // Level-order blocks of a few nodes put block edges inside these small meshes.
  const forced_path::Scope forced({in.PickValueInArray(kPaths), in.PickValueInArray(kIsas),
                                   in.PickValueInArray({0, 0, 1, 2, 3, 5}),
                                   in.PickValueInArray(kWeights)});
  // 1 fails the gateway's scratch; later requests are the fast sweep's own
  // memory, whose failure falls back to the plain sweep.
  const int failing_request =
      in.ConsumeIntegralInRange(0, 15) == 0 ? in.ConsumeIntegralInRange(1, 4) : 0;
  const bool fail_scratch = failing_request == 1;
  const int interrupt_at =  // the drawnow that throws; 0 for none
      in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegralInRange(1, 4) : 0;

  const Expectation expect = expectation(args, counts.nlhs);
  if (failing_request > 0) scratch_failure::fail_request(failing_request);
  const size_t scratch_before = scratch_failure::requests();
  int evals = 0;
  const standin::CallResult result =
      standin::call(mexFunction, counts.nlhs, args, [&](const std::string &) {
        if (++evals == interrupt_at) throw standin::Interrupt{};
      });
  const bool scratch_taken = scratch_failure::requests() != scratch_before;
  fuzz::check_common(result);

  switch (expect.kind) {
    case Expect::Refused:
      fuzz::check_refused(result, kModule, expect.mnemonic);
      fuzz::require(!scratch_taken, "refused call took the scratch");
      break;
    case Expect::ReachesCopies:
      fuzz::check_reached_copies(result);
      fuzz::require(!scratch_taken, "scratch taken before the copies");
      break;
    case Expect::ReachesPotential:
      if (fail_scratch && !result.violation) fuzz::check_refused(result, kModule, "outOfMemory");
      else fuzz::check_reached_copies(result);
      break;
    case Expect::Solved:
      if (fail_scratch) {
        fuzz::check_refused(result, kModule, "outOfMemory");
      } else if (result.interrupted) {
        fuzz::require(evals == interrupt_at, "interrupted without an interrupt");
        check_interrupted(result, args);
      } else {
        check_solved(result, args, counts.nlhs);
      }
      break;
  }
  scratch_failure::disarm();  // a refused call never reached the allocation
  return 0;
}
