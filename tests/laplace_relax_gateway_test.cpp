// The laplace_relax entry point as a host calls it: what it accepts, what it
// refuses (with which identifier, before taking the scratch), and that the
// caller's arrays stay untouched.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "relax_reference.h"
#include "scratch_failure.h"

namespace {

using standin::ArrayClass;
using standin::CallResult;
using standin::Value;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Zero-based positions in the argument list. The module's messages count from 1, so NEIGHBOURS is
// slot 5 here and "argument 6" there.
enum { MAX_SWEEPS, TOLERANCE, POTENTIAL, COEFFICIENT, NODE_FLAG, NEIGHBOURS };

// One call before it is made, kept as a value so that a case can alter its arguments or output
// count first.
struct Call {
  int nlhs = 1;
  std::vector<Value> args;
};

// Calls the module and applies the checks that hold for success and refusal alike: no array left
// allocated and no input altered. They are EXPECTs, so the result is still returned to the caller.
CallResult run(const Call &c) {
  CallResult result = standin::call(mexFunction, c.nlhs, c.args);
  EXPECT_EQ(standin::live_arrays(), 0u);
  EXPECT_TRUE(result.inputs_unchanged);
  return result;
}

// The solve of `m` through the module, checked against the reference.
void expect_reference_result(const Mesh &m, double max_sweeps, int sweeps, double tolerance) {
  // max_sweeps is what the module receives and sweeps is the whole count given to the reference,
  // so the conversion from double happens on the module's side only.
  const CallResult result = run({1, m.arguments(max_sweeps, tolerance)});
  ASSERT_FALSE(result.error) << result.error->message;
  const ReferenceSolve expected = reference_solve(m, sweeps, tolerance);
  EXPECT_EQ(result.output().dims, (std::vector<size_t>{size_t(m.nrows), size_t(m.ncols)}));
  // The comparison is on bits because some meshes carry NaN, which would never compare equal to
  // itself with ==.
  EXPECT_TRUE(same_bits(result.output().real, expected.potential));
  EXPECT_EQ(result.printed(), expected.console);
}

// Changes only the class label; the dimensions and stored numbers stay, so the class is the one
// thing wrong with the argument.
Value of_class(ArrayClass array_class, Value value) {
  value.array_class = array_class;
  return value;
}

// Zero imaginary parts make the array complex without changing its value, so a refusal can only
// come from the imaginary part being there.
Value complex_of(Value value) {
  value.imag.assign(value.real.size(), 0.0);
  return value;
}

Value sparse_of(Value value) {
  value.sparse = true;
  return value;
}

// Builds a change to be applied later. The value is captured by copy because the temporaries in
// the case table are gone by the time the change runs.
std::function<void(Call &)> set_arg(int slot, Value value) {
  return [slot, value](Call &c) { c.args[slot] = value; };
}

// Like set_arg, but alters a single number in place. The element is a zero-based index counted
// down the columns.
std::function<void(Call &)> set_neighbour(int element, double number) {
  return [element, number](Call &c) { c.args[NEIGHBOURS].real[element] = number; };
}

// One row of the table: how to spoil a good call, and the part of the identifier that follows
// "laplace_relax:".
struct BadCall {
  const char *name;
  std::function<void(Call &)> change;
  const char *identifier;
};

TEST(LaplaceRelaxGateway, EveryBadArgumentIsRefusedWithItsIdentifier) {
  // This mesh has 4 nodes and 2 fields: its potential and neighbours are both passed as 4 x 2
  // matrices, with nodes 2 and 3 free.
  const Mesh m = padded_chain(2);
  // 2^31 is one more than the largest 32-bit signed int, the smallest size that such an int cannot
  // hold.
  const size_t huge = size_t{1} << 31;
  // Zero-based elements of the 4 x 2 neighbours matrix: 1 is row 2 in column 1, and 2 + 4 = 6 is
  // row 3 in column 2. Both rows belong to free nodes, since numbers in fixed rows may be
  // anything.
  const int node_2_first = 1, node_3_second = 2 + 4;  // neighbours elements of free nodes
  // Some cases sit right at a limit. 2^16 rows by 2^15 columns each fit an int but their product,
  // 2^31, does not. Five is the first invalid node number with 4 rows. A neighbour of 0.9 becomes
  // 0 when its fraction is dropped, so it is out of range although it is positive.
  const BadCall cases[] = {
      {"no arguments", [](Call &c) { c.args.clear(); }, "nargin"},
      {"five arguments", [](Call &c) { c.args.pop_back(); }, "nargin"},
      {"five outputs", [](Call &c) { c.nlhs = 5; }, "nargout"},
      {"int32 max_sweeps", set_arg(MAX_SWEEPS, of_class(ArrayClass::Int32, standin::scalar(5))),
       "notDouble"},
      {"single tolerance", set_arg(TOLERANCE, of_class(ArrayClass::Single, standin::scalar(0))),
       "notDouble"},
      {"logical potential",
       set_arg(POTENTIAL, of_class(ArrayClass::Logical, standin::matrix(4, 2, m.potential))),
       "notDouble"},
      {"uint8 potential",
       set_arg(POTENTIAL, of_class(ArrayClass::Uint8, standin::matrix(4, 2, m.potential))),
       "notDouble"},
      {"char coefficient",
       set_arg(COEFFICIENT, of_class(ArrayClass::Char, standin::column(m.coefficient))),
       "notDouble"},
      {"cell node_flag", set_arg(NODE_FLAG, of_class(ArrayClass::Cell, standin::column({0}))),
       "notDouble"},
      {"struct neighbours",
       set_arg(NEIGHBOURS, of_class(ArrayClass::Struct, standin::scalar(0))), "notDouble"},
      {"complex potential", set_arg(POTENTIAL, complex_of(standin::matrix(4, 2, m.potential))),
       "complex"},
      {"complex neighbours",
       set_arg(NEIGHBOURS, complex_of(standin::matrix(4, 2, m.neighbours))), "complex"},
      {"sparse coefficient", set_arg(COEFFICIENT, sparse_of(standin::column(m.coefficient))),
       "sparse"},
      {"sparse node_flag", set_arg(NODE_FLAG, sparse_of(standin::column(m.node_flag))),
       "sparse"},
      {"3-D potential", set_arg(POTENTIAL, standin::hollow({4, 1, 2})), "notMatrix"},
      {"3-D tolerance", set_arg(TOLERANCE, standin::hollow({1, 1, 1})), "notMatrix"},
      {"empty max_sweeps", set_arg(MAX_SWEEPS, standin::empty()), "tooFewValues"},
      {"1x0 tolerance", set_arg(TOLERANCE, standin::row({})), "tooFewValues"},
      {"4x0 node_flag", set_arg(NODE_FLAG, standin::hollow({4, 0})), "tooFewValues"},
      {"coefficient without free node 2's own",
       set_arg(COEFFICIENT, standin::column({1.0})), "tooFewValues"},
      {"coefficient without node 4, named by free node 3",
       set_arg(COEFFICIENT, standin::column({1.0, 2.0, 3.0})), "tooFewValues"},
      {"2^31 potential rows", set_arg(POTENTIAL, standin::hollow({huge, 0})), "tooLarge"},
      {"2^31 potential columns", set_arg(POTENTIAL, standin::hollow({0, huge})), "tooLarge"},
      {"2^31 potential entries",
       set_arg(POTENTIAL, standin::hollow({size_t{1} << 16, size_t{1} << 15})), "tooLarge"},
      {"2^31 node_flag rows", set_arg(NODE_FLAG, standin::hollow({huge, 0})), "tooLarge"},
      {"2^31 neighbours columns", set_arg(NEIGHBOURS, standin::hollow({4, huge})), "tooLarge"},
      {"K = 0", set_arg(NEIGHBOURS, standin::hollow({4, 0})), "neighbourCount"},
      {"K = 7", set_arg(NEIGHBOURS, standin::matrix(4, 7, std::vector<double>(28, 1.0))),
       "neighbourCount"},
      {"more flags than potential rows", set_arg(NODE_FLAG, standin::column({0, 0, 0, 0, 0})),
       "nodeCount"},
      {"more flags than neighbours rows",
       set_arg(NEIGHBOURS, standin::matrix(3, 2, {0, 1, 2, 0, 3, 4})), "nodeCount"},
      {"neighbour 0", set_neighbour(node_2_first, 0.0), "neighbourIndex"},
      {"neighbour 0.9 (truncates to 0)", set_neighbour(node_2_first, 0.9), "neighbourIndex"},
      {"neighbour -0.5", set_neighbour(node_2_first, -0.5), "neighbourIndex"},
      {"neighbour -1", set_neighbour(node_2_first, -1.0), "neighbourIndex"},
      {"neighbour nrows + 1", set_neighbour(node_3_second, 5.0), "neighbourIndex"},
      {"neighbour 2^31", set_neighbour(node_3_second, 2147483648.0), "neighbourIndex"},
      {"neighbour NaN", set_neighbour(node_3_second, kNaN), "neighbourIndex"},
      {"neighbour Inf", set_neighbour(node_3_second, kInf), "neighbourIndex"},
      {"neighbour -Inf", set_neighbour(node_2_first, -kInf), "neighbourIndex"},
  };
  for (const auto &c : cases) {
    // Built afresh for each case, so that one case's damage does not carry over to the next.
    Call bad{1, m.arguments(10, 0.0)};
    c.change(bad);
    // The count is taken before the call and compared after it, so the test does not depend on how
    // often earlier calls asked for scratch.
    const size_t scratch_asked = scratch_failure::requests();
    const CallResult result = run(bad);
    // Must come before the identifier check, which reads through the error.
    ASSERT_TRUE(result.error) << c.name;
    EXPECT_EQ(result.error->identifier, std::string("laplace_relax:") + c.identifier) << c.name;
    EXPECT_FALSE(result.error->message.empty()) << c.name;
    // The text after << is evaluated only when the check fails, so the violation is read only when
    // there is one.
    EXPECT_FALSE(result.violation) << c.name << ": " << *result.violation;
    EXPECT_TRUE(result.console.empty()) << c.name;
    EXPECT_TRUE(result.outputs.empty()) << c.name;
    EXPECT_EQ(scratch_failure::requests(), scratch_asked) << c.name << ": took the scratch";
  }
}

TEST(LaplaceRelaxGateway, MessagesNameTheArgumentAndWhatWasExpected) {
  Call call{1, padded_chain(2).arguments(10, 0.0)};
  // Element 6 is 2 + 1 * 4, that is row 3 and column 2 counted from 1, which is the (3,2) in the
  // expected message.
  call.args[NEIGHBOURS].real[6] = 9.0;  // free node 3, second neighbour
  EXPECT_EQ(run(call).error->message,
            "neighbours (argument 6) entry (3,2) of free node 3 is 9; node numbers run from 1 "
            "to 4.");
  // The bad neighbour 9 is still in place, so this also shows that the class of node_flag is
  // checked before the neighbour numbers are.
  call.args[NODE_FLAG] = of_class(ArrayClass::Int32, standin::column({0, 0}));
  EXPECT_EQ(run(call).error->message, "node_flag (argument 5) must be a double array, not int32.");
}

TEST(LaplaceRelaxGateway, CallerArraysStayAndTheResultIsSeparate) {
  const Mesh m = padded_chain(2);
  const CallResult result = run({1, m.arguments(50, 0.0)});
  ASSERT_FALSE(result.error);
  // Without this check the test could pass on a solve that changed nothing, and unchanged inputs
  // would then prove little.
  EXPECT_FALSE(same_bits(result.output().real, m.potential));  // solved, yet inputs unchanged
  expect_reference_result(m, 50, 50, 0.0);
}

TEST(LaplaceRelaxGateway, FewerFlagsThanRowsSweepsOnlyTheLeadingNodes) {
  Mesh m = padded_chain(2);
  // The number of flags sets how many nodes are swept, so two flags for four rows leave the last
  // two rows of the potential alone.
  m.node_flag = {-1.0, -1.0};  // node 1 now free too; nodes 3 and 4 not swept
  // Stored by column, this reads as row 1 = (2, 2), row 2 = (1, 3), row 3 = (9, NaN) and row 4 =
  // (-3, 0). The last two rows would be refused for a free node, so acceptance shows they are not
  // checked when unswept.
  m.neighbours = {2.0, 1.0, 9.0, -3.0, 2.0, 3.0, kNaN, 0.0};  // rows 3, 4 never read
  const CallResult result = run({1, m.arguments(3, 0.0)});
  ASSERT_FALSE(result.error) << result.error->message;
  const std::vector<double> &u = result.output().real;
  // Rows 3 and 4 must keep their starting values in both fields; the step of 4 per column is the
  // number of rows.
  for (int c = 0; c < m.ncols; ++c)
    for (int r = 2; r < m.nrows; ++r) EXPECT_EQ(u[r + 4 * c], m.potential[r + 4 * c]);
  expect_reference_result(m, 3, 3, 0.0);
}

TEST(LaplaceRelaxGateway, FlagRowSweepsOnlyNodeOne) {
  Mesh m = padded_chain(2);
  // Row 1 is (2, 3) and the other rows are zeros, which are invalid node numbers. If the module
  // took four flags from the 1 x 4 array below, it would refuse the call.
  m.neighbours = {2.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0};  // only node 1 names neighbours
  std::vector<standin::Value> args = m.arguments(5, 0.0);
  args[NODE_FLAG] = standin::row({-1.0, -1.0, -1.0, -1.0});  // 1 x 4: one swept node
  const CallResult result = run({1, args});
  ASSERT_FALSE(result.error) << result.error->message;
  // The reference is given a single flag to match: a 1 x 4 array has one row, and it is the rows
  // that count.
  m.node_flag = {-1.0};
  const ReferenceSolve expected = reference_solve(m, 5, 0.0);
  EXPECT_TRUE(same_bits(result.output().real, expected.potential));
  const std::vector<double> &u = result.output().real;
  // Node 1 must really have been swept; otherwise the unchanged elements below would prove
  // nothing.
  EXPECT_NE(u[0], m.potential[0]);
  // The 4 x 2 potential has 8 elements and node 1 owns elements 0 and 4. The other six belong to
  // nodes that must stay fixed.
  for (int e = 1; e < 8; ++e) {
    if (e == 4) continue;  // node 1, second field
    EXPECT_EQ(u[e], m.potential[e]) << "element " << e;
  }
}

TEST(LaplaceRelaxGateway, AcceptsWhatASweepReadsSafely) {
  // Each change works on the mesh itself, so the module and the reference both see it.
  struct Case {
    const char *name;
    std::function<void(Mesh &)> change;
  };
  // The fractional case uses 4.99, which drops to node 4, the last valid one. It is the
  // counterpart of the refused neighbour 5.
  const Case cases[] = {
      {"fixed rows hold NaN, Inf and out-of-range numbers",
       [](Mesh &m) {
         // Elements 0, 3 and 7 lie in rows 1 and 4, the fixed nodes at the two ends of the chain.
         m.neighbours[0] = kNaN;
         m.neighbours[3] = -kInf;
         m.neighbours[7] = 1e300;
       }},
      {"fractional numbers up to nrows + 0.99", [](Mesh &m) { m.neighbours[6] = 4.99; }},
      {"coefficient only for swept and named nodes",
       [](Mesh &m) {
         // With two flags, nodes 3 and 4 are not swept. Node 2 is the only free one, and it names
         // nodes 2 and 3, so three coefficients suffice and node 4 needs none.
         m.node_flag = {0.0, -1.0};
         m.neighbours[1] = 2.0;  // free node 2 names itself and node 3
         m.coefficient = {7.0, 1.0, 1.0};
       }},
      // Kept apart: where a NaN of each sign meets, the sign of the sum is the
      // compiler's choice of operand order.
      {"zero weights", [](Mesh &m) { m.coefficient = {0.0, 0.0, 0.0, 0.0}; }},
      {"NaN and Inf potentials",
       [](Mesh &m) {
         // Element 4 is node 1 in the second field and element 3 is node 4 in the first, so the
         // two special values start in different fields.
         m.potential[4] = kInf;
         m.potential[3] = kNaN;
       }},
      {"no swept node", [](Mesh &m) { m.node_flag.clear(); }},
  };
  for (const auto &c : cases) {
    // The helper's own messages do not contain the case name, so the trace adds it to a failure
    // reported inside the helper.
    SCOPED_TRACE(c.name);
    Mesh m = padded_chain(2);
    c.change(m);
    expect_reference_result(m, 4, 4, 0.0);
  }
}

TEST(LaplaceRelaxGateway, ScalarsAreTheFirstElements) {
  const Mesh m = padded_chain(2);
  // The two zeros only fill the slots; both are replaced on the next lines.
  std::vector<standin::Value> args = m.arguments(0, 0);
  // 2.9 must lose its fraction and give 2 sweeps, not 3. The second elements, 1000 and 1e9, are
  // far from the first so that using one of them would be likely to show.
  args[MAX_SWEEPS] = standin::row({2.9, 1000.0});
  args[TOLERANCE] = standin::matrix(2, 1, {kNaN, 1e9});
  const CallResult result = run({1, args});
  ASSERT_FALSE(result.error);
  // A comparison with NaN is false, so a NaN tolerance cannot be met and the sweep limit of 2 ends
  // the solve.
  EXPECT_TRUE(same_bits(result.output().real, reference_solve(m, 2, kNaN).potential));
  EXPECT_EQ(result.printed(), reference_solve(m, 2, kNaN).console);
}

}  // namespace
