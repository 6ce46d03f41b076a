#include "mg_bound.h"

#include "mg_exact.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mg {

namespace {

constexpr double kUnit = std::numeric_limits<double>::epsilon() / 2;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMaxSteps = 8;        // Richardson steps of one bound
constexpr int32_t kMaxCoverSteps = 400;  // steps on v' before it is given up
// v is checked from its third step on: the first two have always left
// residuals many times 1 / S on the grids measured, and where the cycle is
// the direct solve the third finds v as exact as the first.
constexpr int32_t kFirstCoverCheck = 3;

// gamma_n = n u / (1 - n u) for a row's sum of n = its entries + 2 terms,
// taken for n + 1 and a little more, so that it also covers the rounding of
// the bound itself.
double row_rounding(const Matrix &a) {
  int32_t longest = 0;
  for (int32_t i = 0; i < a.n; ++i) longest = std::max(longest, a.start[i + 1] - a.start[i]);
  const double nu = (longest + 3) * kUnit;
  return 1.001 * nu / (1.0 - nu);
}

// What a product may lose to underflow, per row.
constexpr double kTiny = 64 * std::numeric_limits<double>::denorm_min();

// What underflow may take off a row's compensated sum.
const double kUnderflow = std::ldexp(1.0, -900);

// g >= |b - M y| per entry, the residual summed with error-free
// transformations (its bound: 2 u |r| + 2 gamma_n^2 sum |terms|, plus b's own
// rounding), into rows of `width` (>= fields) values; finite[f] says whether
// field f's is finite everywhere.
void residual_bound(const Matrix &a, int32_t fields, const RightHandSide &b, const double *y,
                    size_t width, double *g, char *finite) {
  const size_t F = fields;
  std::fill(finite, finite + F, 1);
  std::vector<CompensatedSum> sums(F);
  for (int32_t i = 0; i < a.n; ++i) {
    const double d = a.diagonal[i];
    const double rounding = compensated_rounding(a.start[i + 1] - a.start[i] + 3);
    for (size_t f = 0; f < F; ++f) {
      CompensatedSum &s = sums[f];
      s = CompensatedSum();
      s.add(b.high[i * F + f]);
      s.add(b.low[i * F + f]);
      s.add_product(-d, y[i * F + f]);
    }
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
      const double v = -a.value[e];
      const double *yj = y + a.column[e] * F;
      for (size_t f = 0; f < F; ++f) sums[f].add_product(v, yj[f]);
    }
    for (size_t f = 0; f < F; ++f) {
      const double r = std::fabs(sums[f].result());
      const double bound = r + 4 * kUnit * r + 2 * rounding * sums[f].size +
                           b.rounding[i * F + f] + kUnderflow;
      g[i * width + f] = bound;
      if (!std::isfinite(bound)) finite[f] = 0;
    }
  }
}

// floor(i, f) = max(g(i, f), kFloor |M(i, j)| g(j, f) over the couplings):
// no less than g, and no node far below what its neighbours pass it, so that
// the solve's residual, which spreads along the couplings, stays below alpha
// times it nearly everywhere and leaves little for v' to cover. (Only floor
// >= g matters: its rounding does not.)
constexpr double kFloor = 2.0;
void raise_to_neighbours(const Matrix &a, int32_t fields, const double *g, double *floor) {
  const size_t F = fields;
  for (int32_t i = 0; i < a.n; ++i) {
    double *out = floor + i * F;
    for (size_t f = 0; f < F; ++f) out[f] = g[i * F + f];
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
      const double weight = -kFloor * a.value[e];
      const double *gj = g + a.column[e] * F;
      for (size_t f = 0; f < F; ++f) out[f] = std::max(out[f], weight * gj[f]);
    }
  }
}

// The alphas tried, and 1 / (1 - alpha) rounded up (a larger factor will
// do: M (w0 + beta v') >= (1 - alpha) g >= 0).
constexpr int32_t kAlphas = 4;
constexpr double kAlpha[kAlphas] = {0.0, 0.125, 0.25, 0.5};
constexpr double kGrowth[kAlphas] = {1.0, 1.1429, 1.3334, 2.0};
// A field whose w is within the growth of this alpha of its tolerance looks
// for v at once: the smaller alphas want far more steps to cover.
constexpr int32_t kNearAlpha = 2;

// t = g - fl(M x), the next step's right-hand side, and per field and alpha
// beta[a * F + f] = the largest of (d_i - alpha g_i) S_i over the nodes (0 if
// less), where d_i bounds the exact g_i - (M x)_i from above: in units of
// 1 / S, the shape of M's near-kernel, which v' covers.
void deficit(const Matrix &a, int32_t fields, double rounding, const std::vector<double> &scale,
             const double *g, const double *x, double *t, double *beta) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    std::fill(beta, beta + kAlphas * F, 0.0);
    with_row(fields_type, [&](double *acc) {
      std::vector<double> size(F);
      for (int32_t i = 0; i < a.n; ++i) {
        const double d = a.diagonal[i];
        for (size_t f = 0; f < F; ++f) {
          acc[f] = d * x[i * F + f];
          size[f] = std::fabs(acc[f]);
        }
        for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
          const double v = a.value[e];
          const double *xj = x + a.column[e] * F;
          for (size_t f = 0; f < F; ++f) {
            acc[f] = acc[f] + v * xj[f];
            size[f] = size[f] + std::fabs(v * xj[f]);
          }
        }
        for (size_t f = 0; f < F; ++f) {
          const double gi = g[i * F + f];
          t[i * F + f] = gi - acc[f];
          const double upper = t[i * F + f] + rounding * (size[f] + gi) + kTiny;
          for (int32_t k = 0; k < kAlphas; ++k)
            beta[k * F + f] = std::max(beta[k * F + f], (upper - kAlpha[k] * gi) * scale[i]);
        }
      }
    });
  });
}

// Per field: the least over the alphas of the largest S (w + beta v') / (1 -
// alpha) over the nodes, rounded up (Inf for an alpha whose beta needs v'
// while there is none), and the largest S w alone.
void largest_bounds(int32_t n, int32_t fields, const std::vector<double> &scale, size_t width,
                    const double *w, const double *cover, bool covered, const double *beta,
                    double *bound, double *w_part) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size(), W = width;
    std::vector<double> largest(kAlphas * F, 0.0);
    for (size_t f = 0; f < F; ++f) w_part[f] = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const double s = scale[i], vi = std::fabs(cover[i]);
      for (size_t f = 0; f < F; ++f) {
        const double wi = w[i * W + f];
        for (int32_t k = 0; k < kAlphas; ++k) {
          const double rest = beta[k * W + f] * vi;
          const double upper = wi + rest + 4 * kUnit * (std::fabs(wi) + rest);
          largest[k * F + f] = std::max(largest[k * F + f], s * upper);
        }
        w_part[f] = std::max(w_part[f], s * wi);
      }
    }
    for (size_t f = 0; f < F; ++f) {
      bound[f] = kInf;
      for (int32_t k = 0; k < kAlphas; ++k)
        if (covered || beta[k * W + f] == 0.0)
          bound[f] = std::min(bound[f], kGrowth[k] * largest[k * F + f]);
    }
  });
}

constexpr int32_t kRestart = 4;  // directions kept by flexible GCR

}  // namespace

ErrorBound::Solve::Solve(Hierarchy &hierarchy, Cycle &cycle, int32_t fields,
                         const std::vector<double> &scale)
    : w(static_cast<size_t>(hierarchy.levels[0].a.n) * fields),
      g(w.size()), t(w.size()), it{hierarchy.levels[0].a, fields, scale, w.data(), Block(w.size())},
      change(fields) {
  if (hierarchy.symmetric) cg.reset(new FlexibleCg(it, cycle));
  else gcr.reset(new FlexibleGcr(it, cycle, kRestart));
}

void ErrorBound::Solve::restart() { cg ? cg->restart() : gcr->restart(); }
void ErrorBound::Solve::step() { cg ? cg->step(change.data()) : gcr->step(change.data()); }
size_t ErrorBound::Solve::bytes() const {
  return (cg ? cg->bytes() : gcr->bytes()) +
         sizeof(double) * (w.capacity() + g.capacity() + t.capacity());
}

ErrorBound::ErrorBound(Hierarchy &hierarchy, Cycle &cycle, int32_t fields,
                       const std::vector<double> &scale)
    : a_(hierarchy.levels[0].a), fields_(fields), scale_(scale),
      rounding_(row_rounding(hierarchy.levels[0].a)), raise_(hierarchy.symmetric),
      cover_(a_.n), cover_cycle_(hierarchy, 1),
      solve_(hierarchy, cycle, fields, scale), cover_solve_(hierarchy, cover_cycle_, 1, scale) {
  // v's solve: M v = 1 / S from v = 0.
  for (int32_t i = 0; i < a_.n; ++i) cover_solve_.g[i] = cover_solve_.it.r[i] = 1.0 / scale_[i];
}

size_t ErrorBound::bytes() const {
  return solve_.bytes() + cover_solve_.bytes() + cover_cycle_.bytes() +
         sizeof(double) * cover_.capacity();
}

// v' = v / (1 - max(1 - S M v)), rounded up, once 1 - S M v < 1/2
// (certified): then M v' >= 1 / S.
void ErrorBound::step_cover() {
  Solve &v = cover_solve_;
  v.step();
  if (++cover_steps_ < kFirstCoverCheck) return;
  double beta[kAlphas];
  deficit(a_, 1, rounding_, scale_, v.g.data(), v.w.data(), v.t.data(), beta);
  const double shortfall = beta[0];
  if (!(shortfall < 0.5)) {
    if (cover_steps_ >= kMaxCoverSteps) cover_state_ = -1;
    return;
  }
  cover_state_ = 1;
  const double factor = (1.0 / (1.0 - shortfall)) * (1.0 + 4 * kUnit);
  for (int32_t i = 0; i < a_.n; ++i) cover_[i] = factor * v.w[i] * (1.0 + 2 * kUnit);
}

void ErrorBound::compute(const double *y, const RightHandSide &b, const char *want,
                         const double *tolerance, double *bound) {
  const int32_t n = a_.n, F = fields_;
  std::vector<char> open(want, want + F), finite(F);
  Block &g = solve_.g, &w = solve_.w, &r = solve_.it.r;
  residual_bound(a_, F, b, y, F, g.data(), finite.data());
  for (int32_t f = 0; f < F; ++f) {
    if (!open[f]) continue;
    bound[f] = !finite[f] ? std::numeric_limits<double>::quiet_NaN() : kInf;
    open[f] = finite[f];
  }
  // The fields start from w = 0; v's solve goes on from where it was.
  std::fill(w.begin(), w.end(), 0.0);
  if (raise_) {
    raise_to_neighbours(a_, F, g.data(), r.data());
    std::copy(r.begin(), r.end(), g.begin());
  } else {
    std::copy(g.begin(), g.end(), r.begin());
  }
  solve_.restart();
  std::vector<double> beta(kAlphas * F), found(F), w_part(F);
  // A closed field's residual set to zero takes no further steps.
  auto close_fields = [&] {
    bool any = false;
    for (int32_t f = 0; f < F; ++f) {
      any |= open[f] != 0;
      if (open[f]) continue;
      for (int32_t i = 0; i < n; ++i) r[static_cast<size_t>(i) * F + f] = 0.0;
    }
    return any;
  };
  // While v' is looked for, its solve takes every step.
  for (int32_t step = 0; step < kMaxSteps; ++step) {
    const bool fields_open = close_fields();
    if (!fields_open && !looking()) break;
    if (fields_open) solve_.step();
    if (looking()) step_cover();
    // Fewer steps leave too much for a bound to be of use.
    if (step < 2 || !fields_open) continue;
    deficit(a_, F, rounding_, scale_, g.data(), w.data(), solve_.t.data(), beta.data());
    largest_bounds(n, F, scale_, F, w.data(), cover_.data(), cover_state_ > 0, beta.data(),
                   found.data(), w_part.data());
    for (int32_t f = 0; f < F; ++f) {
      if (!open[f]) continue;
      bound[f] = std::min(bound[f], found[f]);
      // Below the tolerance, or out of reach: w alone approximates M^-1 g.
      if (bound[f] < tolerance[f] || !(w_part[f] < tolerance[f]) || uncovered()) open[f] = 0;
      // So near the tolerance only v can finish the bound in a step or two.
      if (open[f] && !(kGrowth[kNearAlpha] * w_part[f] < tolerance[f])) cover_wanted_ = true;
    }
  }
  for (int32_t f = 0; f < F; ++f)
    if (want[f] && !(bound[f] < tolerance[f])) cover_wanted_ = true;
}

}  // namespace mg
