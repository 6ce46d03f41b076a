// The multigrid's own system of a test mesh, and its matrices written out
// densely, for tests of the levels and the solver's pieces.
#ifndef TESTS_MULTIGRID_SYSTEM_H
#define TESTS_MULTIGRID_SYSTEM_H

#include <gtest/gtest.h>

#include <vector>

#include "mg_matrix.h"
#include "mg_system.h"
#include "multigrid.h"
#include "multigrid_mesh.h"

inline RelaxProblem problem_of(Mesh &m) {
  return {m.potential.data(), m.coefficient.data(), m.node_flag.data(), m.neighbours.data(),
          m.nrows, m.ncols, m.nnodes(), m.nbrows, m.K};
}

// The scaled free-node system of a mesh, and its kernel.
struct System {
  mg::FreeSystem free;
  std::vector<double> kernel;
};
inline System system_of(Mesh m) {
  System s;
  EXPECT_EQ(mg::build_free_system(problem_of(m), s.free), MultigridFallback::None);
  for (const double scale : s.free.scale) s.kernel.push_back(1.0 / scale);
  return s;
}

using Dense = std::vector<std::vector<double>>;
inline Dense dense(const mg::Matrix &a) {
  Dense d(a.n, std::vector<double>(a.n, 0.0));
  for (int32_t i = 0; i < a.n; ++i) {
    d[i][i] = a.diagonal[i];
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) d[i][a.column[e]] += a.value[e];
  }
  return d;
}

#endif
