// The outer iteration: flexible conjugate gradients (one direction kept) on
// symmetric systems, restarted flexible GCR on the others, each
// preconditioned by the K-cycle. One step is one iteration of the solve; it
// updates every field's unknowns and gives each field's largest change of
// S y (the potential, scaled by the field's sigma).
#ifndef MULTIGRID_MG_KRYLOV_H
#define MULTIGRID_MG_KRYLOV_H

#include <cstdint>
#include <vector>

#include "mg_cycle.h"
#include "mg_matrix.h"

namespace mg {

// The unknowns and residual the steps update: y (n x F, node-major) with
// x = scale * y.
struct Iterate {
  const Workers &workers;
  const Matrix &a;
  int32_t fields;
  const std::vector<double> &scale;
  double *y;
  Block r;
};

// y = y + alpha p per field; change[f] = the largest |S y_new - S y_old|
// of field f over the nodes, NaN passed over, -1 when none is comparable.
void update_unknowns(Iterate &it, const double *alpha, const double *p, double *change);

class FlexibleCg {
 public:
  FlexibleCg(Iterate &it, Cycle &cycle);
  void step(double *change);
  void restart() { first_ = true; }  // for a new right-hand side
  size_t bytes() const;

 private:
  Iterate &it_;
  Cycle &cycle_;
  Block z_, p_, q_;
  std::vector<double> pq_, sums_, coef_;
  bool first_ = true;
};

// The directions the outer iteration's flexible GCR keeps.
constexpr int32_t kGcrRestart = 10;

class FlexibleGcr {
 public:
  FlexibleGcr(Iterate &it, Cycle &cycle, int32_t restart);
  void step(double *change);
  void restart() { next_ = 0; }
  size_t bytes() const;

 private:
  Iterate &it_;
  Cycle &cycle_;
  std::vector<Block> z_, q_;             // directions and their images, A z
  std::vector<std::vector<double>> qq_;  // |q|^2 per direction and field
  std::vector<double> sums_, coef_;
  int32_t next_ = 0;
};

}  // namespace mg

#endif
