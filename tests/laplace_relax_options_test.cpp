// laplace_relax's name-value options 'Omega', 'Display', 'Method' and 'Threads' and its fourth
// output, through the stand-in host.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "forced_path.h"
#include "relax_reference.h"

namespace {

using standin::ArrayClass;
using standin::CallResult;
using standin::ConsoleEvent;
using standin::Value;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The six positional arguments of `m`, then `options`.
std::vector<Value> with_options(const Mesh &m, double max_sweeps, double tolerance,
                                std::vector<Value> options) {
  // The module receives one flat list: six positional arguments, then names and values in turn.
  std::vector<Value> args = m.arguments(max_sweeps, tolerance);
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

Value text(const char *characters) { return standin::text(characters); }
// Text with NUL characters in it, each literal's characters but its last NUL.
template <size_t N>
Value chars(const char (&characters)[N]) {
  // N counts the NUL the compiler adds, so N - 1 keeps the ones written inside. "off\0" has N = 5
  // and gives four characters, the last a NUL. Building the string from the pointer alone would
  // stop at the first NUL and lose the point of the case.
  return standin::text(std::string(characters, N - 1));
}

// Relabels the class and leaves the numbers alone, so a value such as 1.5 is refused for its class
// and not for its size.
Value of_class(ArrayClass array_class, Value value) {
  value.array_class = array_class;
  return value;
}

TEST(LaplaceRelaxOptions, BadOptionsAreRefusedBeforeAnythingIsMade) {
  // 1.5 is a valid factor, so the all-zero imaginary part is the only reason to refuse it. The
  // sparse copy below works the same way.
  Value complex_omega = standin::scalar(1.5);
  complex_omega.imag = {0.0};
  Value sparse_omega = standin::scalar(1.5);
  sparse_omega.sparse = true;
  // Ten characters laid out as 2 x 5: a char array, but not a single row of text.
  Value two_row_name = standin::matrix(2, 5, std::vector<double>(10, 'o'));
  two_row_name.array_class = ArrayClass::Char;
  // The identifier tells which rule was broken: optionName for a name that is not recognised,
  // optionPair for a name without a value, optionValue for an unusable value, and optionConflict
  // for options that are valid alone but not together.
  struct Case {
    const char *name;
    std::vector<Value> options;
    const char *identifier;
  };
  // Some cases matter for their position. A bad pair after a good one must still be found, so
  // checking cannot stop at the first pair. The conflict between Omega and multigrid is tried in
  // both orders, since it must not depend on which option comes first. A factor must lie strictly
  // between 0 and 2, so both ends are refused.
  const Case cases[] = {
      {"unknown name", {text("Tolerance"), standin::scalar(1)}, "optionName"},
      {"name cut short", {text("Om"), standin::scalar(1)}, "optionName"},
      {"empty name", {text(""), standin::scalar(1)}, "optionName"},
      {"name as a number", {standin::scalar(1.5), text("Omega")}, "optionName"},
      {"name as a cell", {of_class(ArrayClass::Cell, standin::scalar(0)), standin::scalar(1)},
       "optionName"},
      {"two-row char name", {two_row_name, standin::scalar(1)}, "optionName"},
      {"long unknown name", {text("OmegaOmegaOmegaOmega"), standin::scalar(1)}, "optionName"},
      // The whole array is the text: what follows a NUL counts, and so does the NUL.
      {"name, NUL, more", {chars("Omega\0xyz"), standin::scalar(1.5)}, "optionName"},
      {"name, then a NUL", {chars("Display\0"), text("off")}, "optionName"},
      {"a NUL, then the name", {chars("\0Omega"), standin::scalar(1.5)}, "optionName"},
      {"only a NUL", {chars("\0"), standin::scalar(1.5)}, "optionName"},
      {"Omega without a value", {text("Omega")}, "optionPair"},
      {"Display without a value", {text("Omega"), standin::scalar(1.5), text("Display")},
       "optionPair"},
      {"Omega 0", {text("Omega"), standin::scalar(0)}, "optionValue"},
      {"Omega 2", {text("Omega"), standin::scalar(2)}, "optionValue"},
      {"Omega -1", {text("Omega"), standin::scalar(-1)}, "optionValue"},
      {"Omega NaN", {text("Omega"), standin::scalar(kNaN)}, "optionValue"},
      {"Omega Inf", {text("Omega"), standin::scalar(kInf)}, "optionValue"},
      {"Omega two values", {text("Omega"), standin::row({1.5, 1.5})}, "optionValue"},
      {"Omega empty", {text("Omega"), standin::empty()}, "optionValue"},
      {"Omega complex", {text("Omega"), complex_omega}, "optionValue"},
      {"Omega sparse", {text("Omega"), sparse_omega}, "optionValue"},
      {"Omega single", {text("Omega"), of_class(ArrayClass::Single, standin::scalar(1.5))},
       "optionValue"},
      {"Omega int32", {text("Omega"), of_class(ArrayClass::Int32, standin::scalar(1))},
       "optionValue"},
      {"Omega other text", {text("Omega"), text("best")}, "optionValue"},
      {"Display unknown text", {text("Display"), text("verbose")}, "optionValue"},
      {"Display empty text", {text("Display"), text("")}, "optionValue"},
      {"auto, NUL, more", {text("Omega"), chars("auto\0junk")}, "optionValue"},
      {"off, then a NUL", {text("Display"), chars("off\0")}, "optionValue"},
      {"iter, NUL, final", {text("Display"), chars("iter\0final")}, "optionValue"},
      {"Display a number", {text("Display"), standin::scalar(1)}, "optionValue"},
      {"good pair, then a bad one", {text("Display"), text("off"), text("Omega"), text("x")},
       "optionValue"},
      {"Method unknown text", {text("Method"), text("direct")}, "optionValue"},
      {"Method a number", {text("Method"), standin::scalar(1)}, "optionValue"},
      {"Method without a value", {text("Method")}, "optionPair"},
      {"Threads 0", {text("Threads"), standin::scalar(0)}, "optionValue"},
      {"Threads -2", {text("Threads"), standin::scalar(-2)}, "optionValue"},
      {"Threads 2.5", {text("Threads"), standin::scalar(2.5)}, "optionValue"},
      {"Threads NaN", {text("Threads"), standin::scalar(kNaN)}, "optionValue"},
      {"Threads Inf", {text("threads"), standin::scalar(kInf)}, "optionValue"},
      {"Threads two values", {text("Threads"), standin::row({2, 2})}, "optionValue"},
      {"Threads empty", {text("Threads"), standin::empty()}, "optionValue"},
      {"Threads complex", {text("Threads"), complex_omega}, "optionValue"},
      {"Threads int32", {text("Threads"), of_class(ArrayClass::Int32, standin::scalar(2))},
       "optionValue"},
      {"Threads text", {text("Threads"), text("all")}, "optionValue"},
      {"Threads without a value", {text("THREADS")}, "optionPair"},
      {"Omega with multigrid", {text("Omega"), standin::scalar(1.5), text("Method"),
                                text("multigrid")}, "optionConflict"},
      {"multigrid with Omega auto", {text("method"), text("MULTIGRID"), text("Omega"),
                                     text("auto")}, "optionConflict"},
  };
  const Mesh m = line_mesh(6);
  for (const auto &c : cases) {
    // Run with one and with four outputs requested, so the refusal does not depend on how many
    // results the caller wants.
    for (int nlhs : {1, 4}) {
      const CallResult result = standin::call(mexFunction, nlhs, with_options(m, 10, 0.0, c.options));
      ASSERT_TRUE(result.error) << c.name;
      EXPECT_EQ(result.error->identifier, std::string("laplace_relax:") + c.identifier)
          << c.name << ": " << result.error->message;
      EXPECT_TRUE(result.console.empty()) << c.name;
      // Either no output list or an unset first output is accepted; what must not exist is a
      // result.
      EXPECT_TRUE(result.outputs.empty() || !result.outputs[0]) << c.name;
      EXPECT_TRUE(result.inputs_unchanged) << c.name;
      // Checked after each call, so a leak is reported with the case that caused it.
      EXPECT_EQ(standin::live_arrays(), 0u) << c.name;
    }
  }
}

TEST(LaplaceRelaxOptions, NamesAndTextValuesInAnyCase) {
  const Mesh m = line_mesh(30);
  // One reference solve with factor 1.5 serves all the spellings, so each must reach the same bits
  // and the same console text.
  const ReferenceSolve expected = reference_solve(m, 120, 0.0, 1.5);
  // Repeated options show that the last value counts: 0.5 followed by 1.5, and AUTO followed by
  // 1.5, both solve with 1.5. The Threads rows show that the thread count must not change a bit of
  // the result, even at 1e300, a whole number far too large for an int.
  const std::vector<std::vector<Value>> spellings = {
      {text("Omega"), standin::scalar(1.5)},
      {text("omega"), standin::scalar(1.5)},
      {text("OMEGA"), standin::scalar(1.5), text("DISPLAY"), text("ITER")},
      {text("oMeGa"), standin::scalar(0.5), text("Omega"), standin::scalar(1.5)},  // last wins
      {text("Omega"), text("AUTO"), text("Omega"), standin::scalar(1.5)},
      {text("tHrEaDs"), standin::scalar(3), text("Omega"), standin::scalar(1.5)},
      {text("Omega"), standin::scalar(1.5), text("Threads"), standin::scalar(1e300)},
  };
  for (size_t s = 0; s < spellings.size(); ++s) {
    const CallResult result = standin::call(mexFunction, 1, with_options(m, 120, 0.0, spellings[s]));
    ASSERT_FALSE(result.error) << s << ": " << result.error->message;
    // Indexed by position in the list, since the spellings have no names of their own.
    EXPECT_TRUE(same_bits(result.output().real, expected.potential)) << s;
    EXPECT_EQ(result.printed(), expected.console) << s;
  }
}

TEST(LaplaceRelaxOptions, FactorOneIsTheCallWithoutOptions) {
  std::mt19937_64 rng(17);
  for (int trial = 0; trial < 40; ++trial) {
    const Mesh m = random_mesh(rng);
    // The limit runs through 1 to 9 sweeps as the trials go on: trial 0 gives 1, trial 8 gives 9
    // and trial 9 starts again at 1. The tolerance is 0.
    const CallResult plain = standin::call(mexFunction, 3, m.arguments(1 + trial % 9, 0.0));
    // Naming the factor 1 and the display 'iter' must equal leaving both out, which pins these two
    // as the defaults.
    const CallResult with_one = standin::call(
        mexFunction, 3,
        with_options(m, 1 + trial % 9, 0.0, {text("Omega"), standin::scalar(1), text("Display"),
                                              text("iter")}));
    ASSERT_FALSE(plain.error || with_one.error) << trial;
    EXPECT_TRUE(same_bits(with_one.output(0).real, plain.output(0).real)) << trial;
    EXPECT_EQ(with_one.output(1).real, plain.output(1).real) << trial;
    EXPECT_TRUE(same_bits(with_one.output(2).real, plain.output(2).real)) << trial;
    // Compares the whole list of events, so the redraws and their order must agree as well as the
    // text.
    EXPECT_EQ(with_one.console, plain.console) << trial;
  }
}

TEST(LaplaceRelaxOptions, FixedFactorSolvesAsTheReference) {
  // The generator lives outside the loop, so each factor gets a different mesh, while the whole
  // sequence is the same on each run.
  std::mt19937_64 rng(23);
  // One factor below 1, two above it, and 1.999 close to the upper limit of 2, which is itself
  // refused.
  for (double omega : {0.25, 1.2, 1.75, 1.999}) {
    const Mesh m = random_mesh(rng);
    // With a tolerance of 1e-3 the solve may stop before the ninth sweep, so the sweep count is
    // taken from the reference and not assumed to be 9.
    const ReferenceSolve expected = reference_solve(m, 9, 1e-3, omega);
    const CallResult result = standin::call(
        mexFunction, 4, with_options(m, 9, 1e-3, {text("Omega"), standin::scalar(omega)}));
    ASSERT_FALSE(result.error) << omega;
    EXPECT_TRUE(same_numbers(result.output(0).real, expected.potential)) << omega;
    EXPECT_EQ(result.output(1).real[0], expected.sweeps) << omega;
    EXPECT_EQ(result.printed(), expected.console) << omega;
  }
}

TEST(LaplaceRelaxOptions, FourthOutputIsTheFactorUsed) {
  const Mesh m = line_mesh(20);
  struct Case {
    const char *name;
    std::vector<Value> options;
    double max_sweeps;
    double omega;
  };
  // The last case allows no sweep at all: the factor must be reported even though it was never
  // applied.
  const Case cases[] = {
      {"no option: Gauss-Seidel", {}, 50, 1.0},
      {"fixed factor", {text("Omega"), standin::scalar(1.7)}, 50, 1.7},
      {"fixed factor, no sweep", {text("Omega"), standin::scalar(1.7)}, 0, 1.7},
  };
  for (const auto &c : cases) {
    const CallResult result = standin::call(mexFunction, 4, with_options(m, c.max_sweeps, 0.0, c.options));
    ASSERT_FALSE(result.error) << c.name;
    // Asserts that four outputs exist before the fourth is read.
    ASSERT_EQ(result.outputs.size(), 4u) << c.name;
    EXPECT_EQ(result.output(3).dims, (std::vector<size_t>{1, 1})) << c.name;
    EXPECT_EQ(result.output(3).real[0], c.omega) << c.name;
  }
}

TEST(LaplaceRelaxOptions, AutoReportsTheEstimatedFactor) {
  const Mesh m = line_mesh(60);
  // Both solves get the same mesh, tolerance and sweep limit, so their sweep counts can be
  // compared directly.
  const CallResult automatic = standin::call(
      mexFunction, 4, with_options(m, 100000, 1e-12, {text("Omega"), text("auto")}));
  const CallResult gauss_seidel = standin::call(mexFunction, 4, m.arguments(100000, 1e-12));
  ASSERT_FALSE(automatic.error || gauss_seidel.error);
  const double omega = automatic.output(3).real[0];
  // The exact estimate is not fixed here. It must exceed 1.5, which rules out falling back to
  // plain Gauss-Seidel at 1, and stay below 2, the limit that is refused for a fixed factor.
  EXPECT_GT(omega, 1.5);
  EXPECT_LT(omega, 2.0);
  // The estimated factor must save at least nine sweeps in ten: if Gauss-Seidel needs 5000, the
  // automatic solve must take fewer than 500.
  EXPECT_LT(10 * automatic.output(1).real[0], gauss_seidel.output(1).real[0]);
  // Takes the text from the last "stopping" to the end, so the solve must have met its tolerance
  // instead of the sweep limit, and nothing may be printed after that line.
  EXPECT_EQ(automatic.printed().substr(automatic.printed().rfind("stopping")),
            "stopping criterion: calculation precision reached\n");
}

// A run of 250 sweeps: reports after sweeps 0, 100 and 200, then the limit.
std::vector<ConsoleEvent> console_of(const char *display) {
  const Mesh m = line_mesh(60);
  std::vector<Value> options;
  // A null display adds no option at all, which gives the default behaviour to compare with.
  if (display) options = {text("Display"), text(display)};
  // With a tolerance of 0 the run is meant to go to its limit of 250 sweeps, so the number of
  // reports is known in advance.
  const CallResult result = standin::call(mexFunction, 1, with_options(m, 250, 0.0, options));
  EXPECT_FALSE(result.error) << display;
  return result.console;
}

TEST(LaplaceRelaxOptions, DisplayChoosesTheTextButEveryLevelRedraws) {
  // The default run serves as the yardstick: asking for 'iter' by name must give the same events.
  const std::vector<ConsoleEvent> iter = console_of(nullptr);
  EXPECT_EQ(console_of("iter"), iter);
  const ConsoleEvent drawnow{ConsoleEvent::Eval, "drawnow"};
  const ConsoleEvent limit{ConsoleEvent::Print,
                           "stopping criterion: maximum iteration number reached\n"};
  // Three reports redraw without printing, then the stopping line is printed and followed by its
  // own redraw: five events in all.
  EXPECT_EQ(console_of("final"), (std::vector<ConsoleEvent>{drawnow, drawnow, drawnow, limit,
                                                           drawnow}));
  // The same four redraws remain, three for the reports and one for the end, with no text between
  // them.
  EXPECT_EQ(console_of("off"), (std::vector<ConsoleEvent>(4, drawnow)));
  std::vector<ConsoleEvent> iter_evals;
  for (const auto &event : iter)
    if (event.kind == ConsoleEvent::Eval) iter_evals.push_back(event);
  // Completes the comparison: 'iter' prints more but asks for the same four redraws.
  EXPECT_EQ(iter_evals.size(), 4u);
}

// The texts of a console and the redraw right after each.
std::vector<ConsoleEvent> texts_and_their_redraws(const std::vector<ConsoleEvent> &console) {
  // Keeps each print and the event directly after it. From print, redraw, redraw it keeps the
  // first two, so redraws added between reports drop out and two runs can be compared. A console
  // without prints, as with 'off', gives an empty list.
  std::vector<ConsoleEvent> kept;
  for (size_t e = 0; e < console.size(); ++e)
    if (console[e].kind == ConsoleEvent::Print ||
        (e > 0 && console[e - 1].kind == ConsoleEvent::Print))
      kept.push_back(console[e]);
  return kept;
}

// Counts all evaluation requests, whether they belong to a report or were added as time passed.
size_t redraws(const std::vector<ConsoleEvent> &console) {
  return std::count_if(console.begin(), console.end(),
                       [](const ConsoleEvent &event) { return event.kind == ConsoleEvent::Eval; });
}

// With time passing (10 ms at each read of the clock, about a sweep), the host
// is asked to redraw between the reports too, at every level; the text, the
// numbers and the reports' own redraws stay as they were, and an interrupt
// at a paced redraw unwinds the call.
TEST(LaplaceRelaxOptions, TimePassingAddsRedrawsAndChangesNothingElse) {
  const Mesh m = line_mesh(60);
  for (const char *display : {"iter", "final", "off"}) {
    const auto args = with_options(m, 250, 0.0, {text("Display"), text(display)});
    // This run must come before the clock is changed, because it is the baseline for both runs
    // below.
    const CallResult still = standin::call(mexFunction, 4, args);
    // The stepped clock lasts until the end of this pass through the loop, so it covers the paced
    // and the interrupted call, and the next display level starts its baseline without it.
    const forced_path::ClockScope passing(0.01);
    const CallResult paced = standin::call(mexFunction, 4, args);
    ASSERT_FALSE(still.error || paced.error) << display;
    EXPECT_EQ(paced.printed(), still.printed()) << display;
    // All four outputs must agree bit for bit, so the extra redraws may not influence the numbers
    // or the sweep count.
    for (int slot = 0; slot < 4; ++slot)
      EXPECT_TRUE(same_bits(paced.output(slot).real, still.output(slot).real)) << display;
    EXPECT_EQ(texts_and_their_redraws(paced.console), texts_and_their_redraws(still.console))
        << display;
    EXPECT_EQ(redraws(still.console), 4u) << display;
    // 250 sweeps at about 10 ms each make 2.5 s, or about 25 redraws at one each 0.1 s. Asking for
    // 20 beyond the four leaves room for intervals that a report's own redraw cuts short.
    EXPECT_GE(redraws(paced.console), 4u + 20u) << display << ": 2.5 s, a redraw each 0.1 s";

    int evals = 0;
    // The callback runs at each redraw. The first belongs to the report at sweep 0 and passes; the
    // second is a paced one and throws, which must end the call.
    const CallResult interrupted = standin::call(mexFunction, 4, args, [&](const std::string &) {
      if (++evals == 2) throw standin::Interrupt{};
    });
    EXPECT_TRUE(interrupted.interrupted) << display;
    EXPECT_TRUE(interrupted.inputs_unchanged) << display;
    EXPECT_EQ(standin::live_arrays(), 0u) << display;
    // Well before sweep 100's report.
    const std::string before = interrupted.printed();
    // What was printed before the interrupt must be the beginning of the full run's text, so
    // nothing is altered or added on the way out.
    EXPECT_EQ(still.printed().compare(0, before.size(), before), 0) << display;
    // Neither the report of sweep 100 nor a stopping line may appear, which places the interrupt
    // between the first two reports.
    EXPECT_EQ(before.find("it=100"), std::string::npos) << display;
    EXPECT_EQ(before.find("stopping"), std::string::npos) << display;
  }
}

TEST(LaplaceRelaxOptions, QuietSolvesStillStopAtAnInterrupt) {
  const Mesh m = line_mesh(60);
  for (const char *display : {"off", "final"}) {
    // Reset for each display level, so the interrupt comes at the second redraw of each call.
    int evals = 0;
    // The high limit and zero tolerance keep the solve from ending soon by itself, so the
    // interrupt is what stops it.
    const CallResult result = standin::call(
        mexFunction, 4, with_options(m, 100000, 0.0, {text("Display"), text(display)}),
        [&](const std::string &) {
          if (++evals == 2) throw standin::Interrupt{};
        });
    EXPECT_TRUE(result.interrupted) << display;
    // Exactly two events, both redraws: the one that passed and the one that threw. 'final' has
    // printed nothing either, since its only text comes at the end of a solve.
    EXPECT_TRUE(result.console.size() == 2u && result.printed().empty()) << display;
    EXPECT_TRUE(result.inputs_unchanged) << display;
    EXPECT_EQ(standin::live_arrays(), 0u) << display;
  }
}

}  // namespace
