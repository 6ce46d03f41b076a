#include "mg_bound.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mg {

namespace {

constexpr double kUnit = std::numeric_limits<double>::epsilon() / 2;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMaxSteps = 8;        // Richardson steps of one bound
constexpr int32_t kCoverSteps = 10;      // steps on v' per bound while it is looked for
constexpr int32_t kMaxCoverSteps = 400;  // before it is given up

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

// g = |fl(b - M y)| + rounding (|b| + |M| |y|) + b_rounding, per entry;
// finite[f] says whether field f's is finite everywhere.
void residual_bound(const Matrix &a, int32_t fields, double rounding, const double *b,
                    const double *b_rounding, const double *y, double *g, char *finite) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    for (size_t f = 0; f < F; ++f) finite[f] = 1;
    with_row(fields_type, [&](double *acc) {
      std::vector<double> size(F);
      for (int32_t i = 0; i < a.n; ++i) {
        const double d = a.diagonal[i];
        for (size_t f = 0; f < F; ++f) {
          acc[f] = b[i * F + f] - d * y[i * F + f];
          size[f] = std::fabs(b[i * F + f]) + std::fabs(d * y[i * F + f]);
        }
        for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
          const double v = a.value[e];
          const double *yj = y + a.column[e] * F;
          for (size_t f = 0; f < F; ++f) {
            acc[f] = acc[f] - v * yj[f];
            size[f] = size[f] + std::fabs(v * yj[f]);
          }
        }
        for (size_t f = 0; f < F; ++f) {
          const double bound =
              std::fabs(acc[f]) + rounding * size[f] + b_rounding[i * F + f] + kTiny;
          g[i * F + f] = bound;
          if (!std::isfinite(bound)) finite[f] = 0;
        }
      }
    });
  });
}

// t = g - fl(M x), the next step's right-hand side, and per field the largest
// of d_i - alpha g_i over the nodes for alpha 0 and 1/2, where d_i bounds the
// exact g_i - (M x)_i from above.
void deficit(const Matrix &a, int32_t fields, double rounding, const double *g, const double *x,
             double *t, double *beta0, double *beta_half) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    for (size_t f = 0; f < F; ++f) beta0[f] = beta_half[f] = 0.0;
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
          beta0[f] = std::max(beta0[f], upper);
          beta_half[f] = std::max(beta_half[f], upper - 0.5 * gi);
        }
      }
    });
  });
}

// Per field: the largest S (w + beta v') over the nodes, rounded up, for the
// two betas (the second doubled: alpha = 1/2), and the largest S w alone.
void largest_bounds(int32_t n, int32_t fields, const std::vector<double> &scale, const double *w,
                    const double *cover, const double *beta0, const double *beta_half,
                    double *bound0, double *bound_half, double *w_part) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    for (size_t f = 0; f < F; ++f) bound0[f] = bound_half[f] = w_part[f] = 0.0;
    auto upper = [](double wi, double beta, double vi) {
      const double rest = beta * std::fabs(vi);
      return wi + rest + 4 * kUnit * (std::fabs(wi) + rest);
    };
    for (int32_t i = 0; i < n; ++i) {
      const double s = scale[i], vi = cover[i];
      for (size_t f = 0; f < F; ++f) {
        const double wi = w[i * F + f];
        bound0[f] = std::max(bound0[f], s * upper(wi, beta0[f], vi));
        bound_half[f] = std::max(bound_half[f], 2.0 * (s * upper(wi, beta_half[f], vi)));
        w_part[f] = std::max(w_part[f], s * wi);
      }
    }
  });
}

constexpr int32_t kRestart = 4;  // directions kept by flexible GCR

}  // namespace

ErrorBound::Solve::Solve(const Matrix &a, int32_t fields, const std::vector<double> &scale,
                         Block &w, Cycle &cycle, bool symmetric)
    : it{a, fields, scale, w.data(), Block(w.size())}, change(fields) {
  if (symmetric) cg.reset(new FlexibleCg(it, cycle));
  else gcr.reset(new FlexibleGcr(it, cycle, kRestart));
}

void ErrorBound::Solve::restart() { cg ? cg->restart() : gcr->restart(); }
void ErrorBound::Solve::step() { cg ? cg->step(change.data()) : gcr->step(change.data()); }
size_t ErrorBound::Solve::bytes() const { return cg ? cg->bytes() : gcr->bytes(); }

ErrorBound::ErrorBound(Hierarchy &hierarchy, Cycle &cycle, int32_t fields,
                       const std::vector<double> &scale)
    : a_(hierarchy.levels[0].a), single_(hierarchy, 1), fields_(fields), scale_(scale),
      rounding_(row_rounding(hierarchy.levels[0].a)), cover_(a_.n),
      g_(static_cast<size_t>(a_.n) * fields), w_(g_.size()), t_(std::max(g_.size(), cover_.size())),
      cover_solve_(a_, 1, scale, cover_, single_, hierarchy.symmetric),
      solve_(a_, fields, scale, w_, cycle, hierarchy.symmetric) {}

size_t ErrorBound::bytes() const {
  return single_.bytes() + cover_solve_.bytes() + solve_.bytes() +
         sizeof(double) * (cover_.capacity() + g_.capacity() + w_.capacity() + t_.capacity());
}

// v' with M v' >= 1: steps on M v = 1 (a few more at each bound asked for)
// until 1 - M v < 1/2 (certified), then v' = v / (1 - max(1 - M v)), rounded up.
bool ErrorBound::find_cover() {
  if (cover_state_ != 0) return cover_state_ > 0;
  const int32_t n = a_.n;
  Block ones(n, 1.0);
  if (cover_steps_ == 0) std::fill(cover_solve_.it.r.begin(), cover_solve_.it.r.end(), 1.0);
  double shortfall = 1.0, unused;
  for (int32_t step = 0; step < kCoverSteps && !(shortfall < 0.5); ++step, ++cover_steps_) {
    cover_solve_.step();
    deficit(a_, 1, rounding_, ones.data(), cover_.data(), t_.data(), &shortfall, &unused);
  }
  if (!(shortfall < 0.5)) {
    if (cover_steps_ >= kMaxCoverSteps) cover_state_ = -1;
    return false;
  }
  cover_state_ = 1;
  const double factor = (1.0 / (1.0 - shortfall)) * (1.0 + 4 * kUnit);
  for (double &v : cover_) v = factor * v * (1.0 + 2 * kUnit);
  return true;
}

void ErrorBound::compute(const double *y, const double *b, const double *b_rounding,
                         const char *want, const double *tolerance, double *bound) {
  const int32_t n = a_.n, F = fields_;
  std::vector<char> open(want, want + F), finite(F);
  const bool covered = find_cover();
  residual_bound(a_, F, rounding_, b, b_rounding, y, g_.data(), finite.data());
  for (int32_t f = 0; f < F; ++f) {
    if (!open[f]) continue;
    bound[f] = !finite[f] ? std::numeric_limits<double>::quiet_NaN() : kInf;
    open[f] = finite[f] && covered;
  }
  std::vector<double> beta0(F), beta_half(F), bound0(F), bound_half(F), w_part(F);
  std::fill(w_.begin(), w_.end(), 0.0);
  Block &r = solve_.it.r;
  std::copy(g_.begin(), g_.end(), r.begin());
  solve_.restart();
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
  for (int32_t step = 0; step < kMaxSteps && close_fields(); ++step) {
    solve_.step();
    deficit(a_, F, rounding_, g_.data(), w_.data(), t_.data(), beta0.data(), beta_half.data());
    largest_bounds(n, F, scale_, w_.data(), cover_.data(), beta0.data(), beta_half.data(),
                   bound0.data(), bound_half.data(), w_part.data());
    for (int32_t f = 0; f < F; ++f) {
      if (!open[f]) continue;
      bound[f] = std::min({bound[f], bound0[f], bound_half[f]});
      // Below the tolerance, or out of reach: w alone approximates M^-1 g.
      if (bound[f] < tolerance[f] || (step > 0 && !(w_part[f] < tolerance[f]))) open[f] = 0;
    }
  }
}

}  // namespace mg
