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
void residual_bound(const Workers &w, const Matrix &a, int32_t fields, const RightHandSide &b,
                    const double *y, size_t width, double *g, char *finite) {
  const size_t F = fields;
  // Each block's flags, then all of them: an order-free "and".
  std::vector<char> block_finite(static_cast<size_t>(a.block_count()) * F, 1);
  w.for_blocks(a, fields, [&](int32_t block) {
    char *flags = block_finite.data() + block * F;
    std::vector<CompensatedSum> sums(F);
    for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i) {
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
        if (!std::isfinite(bound)) flags[f] = 0;
      }
    }
  });
  std::fill(finite, finite + F, 1);
  for (size_t e = 0; e < block_finite.size(); ++e)
    if (!block_finite[e]) finite[e % F] = 0;
}

// The alphas tried, 1 - 2^-k (exact), and 1 / (1 - alpha).
constexpr int32_t kAlphas = 2;
constexpr double kAlpha[kAlphas] = {0.0, 0.5};
constexpr double kGrowth[kAlphas] = {1.0, 2.0};

// t = g - fl(M x), the next step's right-hand side, and per field and alpha
// beta[a * F + f] = the largest of (d_i - alpha g_i) S_i over the nodes (0 if
// less), where d_i bounds the exact g_i - (M x)_i from above: in units of
// 1 / S, the shape of M's near-kernel, which v' covers.
void deficit(const Workers &w, const Matrix &a, int32_t fields, double rounding,
             const std::vector<double> &scale, const double *g, const double *x, double *t,
             double *beta) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    // Each block's largest, then the largest of those (a max in any order).
    std::vector<double> block_beta(static_cast<size_t>(a.block_count()) * kAlphas * F, 0.0);
    w.for_blocks(a, fields, [&](int32_t block) {
      double *largest = block_beta.data() + block * kAlphas * F;
      with_row(fields_type, [&](double *acc) {
        std::vector<double> size(F);
        for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i) {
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
              largest[k * F + f] = std::max(largest[k * F + f], (upper - kAlpha[k] * gi) * scale[i]);
          }
        }
      });
    });
    std::fill(beta, beta + kAlphas * F, 0.0);
    for (size_t e = 0; e < block_beta.size(); ++e)
      beta[e % (kAlphas * F)] = std::max(beta[e % (kAlphas * F)], block_beta[e]);
  });
}

// Per field: the least over the alphas of the largest S (w + beta v') / (1 -
// alpha) over the nodes, rounded up (Inf for an alpha whose beta needs v'
// while there is none), and the largest S w alone.
void largest_bounds(const Workers &team, const Matrix &a, int32_t fields,
                    const std::vector<double> &scale, size_t width, const double *w,
                    const double *cover, bool covered, const double *beta, double *bound,
                    double *w_part) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size(), W = width;
    // Per block: the largest of each alpha's bound, then S w alone.
    const size_t per_block = (kAlphas + 1) * F;
    std::vector<double> block_largest(static_cast<size_t>(a.block_count()) * per_block, 0.0);
    team.for_blocks(a, fields, [&](int32_t block) {
      double *largest = block_largest.data() + block * per_block;
      double *w_largest = largest + kAlphas * F;
      for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i) {
        const double s = scale[i], vi = std::fabs(cover[i]);
        for (size_t f = 0; f < F; ++f) {
          const double wi = w[i * W + f];
          for (int32_t k = 0; k < kAlphas; ++k) {
            const double rest = beta[k * W + f] * vi;
            const double upper = wi + rest + 4 * kUnit * (std::fabs(wi) + rest);
            largest[k * F + f] = std::max(largest[k * F + f], s * upper);
          }
          w_largest[f] = std::max(w_largest[f], s * wi);
        }
      }
    });
    std::vector<double> largest(per_block, 0.0);
    for (size_t e = 0; e < block_largest.size(); ++e)
      largest[e % per_block] = std::max(largest[e % per_block], block_largest[e]);
    for (size_t f = 0; f < F; ++f) {
      w_part[f] = largest[kAlphas * F + f];
      bound[f] = kInf;
      for (int32_t k = 0; k < kAlphas; ++k)
        if (covered || beta[k * W + f] == 0.0)
          bound[f] = std::min(bound[f], kGrowth[k] * largest[k * F + f]);
    }
  });
}

constexpr int32_t kRestart = 4;  // directions kept by flexible GCR

}  // namespace

ErrorBound::Solve::Solve(const Workers &workers, const Matrix &a, int32_t fields,
                         const std::vector<double> &scale, Block &w, Cycle &cycle, bool symmetric)
    : it{workers, a, fields, scale, w.data(), Block(w.size())}, change(fields) {
  if (symmetric) cg.reset(new FlexibleCg(it, cycle));
  else gcr.reset(new FlexibleGcr(it, cycle, kRestart));
}

void ErrorBound::Solve::restart() { cg ? cg->restart() : gcr->restart(); }
void ErrorBound::Solve::step() { cg ? cg->step(change.data()) : gcr->step(change.data()); }
size_t ErrorBound::Solve::bytes() const { return cg ? cg->bytes() : gcr->bytes(); }

ErrorBound::ErrorBound(Hierarchy &hierarchy, int32_t fields, const std::vector<double> &scale)
    : a_(hierarchy.levels[0].a), fields_(fields), width_(fields + 1), cycle_(hierarchy, width_),
      scale_(scale), rounding_(row_rounding(hierarchy.levels[0].a)), cover_(a_.n),
      g_(static_cast<size_t>(a_.n) * width_), w_(g_.size()), t_(g_.size()),
      solve_(hierarchy.workers, a_, width_, scale, w_, cycle_, hierarchy.symmetric) {
  // v's column: M v = 1 / S from v = 0.
  for (int32_t i = 0; i < a_.n; ++i)
    solve_.it.r[static_cast<size_t>(i) * width_ + fields_] = 1.0 / scale_[i];
}

size_t ErrorBound::bytes() const {
  return cycle_.bytes() + solve_.bytes() +
         sizeof(double) * (cover_.capacity() + g_.capacity() + w_.capacity() + t_.capacity());
}

// v' = v / (1 - max(1 - S M v)), rounded up, once 1 - S M v < 1/2
// (certified): then M v' >= 1 / S.
void ErrorBound::take_cover(double shortfall) {
  ++cover_steps_;
  if (!(shortfall < 0.5)) {
    if (cover_steps_ >= kMaxCoverSteps) cover_state_ = -1;
    return;
  }
  cover_state_ = 1;
  const double factor = (1.0 / (1.0 - shortfall)) * (1.0 + 4 * kUnit);
  for (int32_t i = 0; i < a_.n; ++i)
    cover_[i] = factor * w_[static_cast<size_t>(i) * width_ + fields_] * (1.0 + 2 * kUnit);
}

void ErrorBound::compute(const double *y, const RightHandSide &b, const char *want,
                         const double *tolerance, double *bound) {
  const int32_t F = fields_;
  const size_t W = width_;
  std::vector<char> open(want, want + F), finite(F);
  const Workers &team = solve_.it.workers;
  residual_bound(team, a_, F, b, y, W, g_.data(), finite.data());
  for (int32_t f = 0; f < F; ++f) {
    if (!open[f]) continue;
    bound[f] = !finite[f] ? std::numeric_limits<double>::quiet_NaN() : kInf;
    open[f] = finite[f];
  }
  // The fields start from w = 0; v's column goes on from where it was.
  Block &r = solve_.it.r;
  team.for_blocks(a_, width_, [&](int32_t block) {
    for (int32_t i = a_.block_begin(block); i < a_.block_end(block); ++i) {
      for (int32_t f = 0; f < F; ++f) {
        w_[i * W + f] = 0.0;
        r[i * W + f] = g_[i * W + f];
      }
      g_[i * W + F] = 1.0 / scale_[i];
    }
  });
  solve_.restart();
  std::vector<double> beta(kAlphas * W), found(F), w_part(F);
  // A closed column's residual set to zero takes no further steps; while v'
  // is looked for, its column takes them all.
  std::vector<char> closed(W);
  auto close_columns = [&] {
    bool any = false;
    for (int32_t f = 0; f <= F; ++f) {
      closed[f] = !(f < F ? open[f] != 0 : cover_state_ == 0);
      any |= !closed[f];
    }
    team.for_blocks(a_, width_, [&](int32_t block) {
      for (int32_t i = a_.block_begin(block); i < a_.block_end(block); ++i)
        for (size_t f = 0; f < W; ++f)
          if (closed[f]) r[i * W + f] = 0.0;
    });
    return any;
  };
  for (int32_t step = 0; step < kMaxSteps && close_columns(); ++step) {
    solve_.step();
    const bool looking = cover_state_ == 0;
    // Fewer steps leave too much for a bound to be of use.
    if (step < 2 && !looking) continue;
    deficit(team, a_, width_, rounding_, scale_, g_.data(), w_.data(), t_.data(), beta.data());
    if (looking) take_cover(beta[F]);
    if (step < 2) continue;
    largest_bounds(team, a_, F, scale_, W, w_.data(), cover_.data(), cover_state_ > 0, beta.data(),
                   found.data(), w_part.data());
    for (int32_t f = 0; f < F; ++f) {
      if (!open[f]) continue;
      bound[f] = std::min(bound[f], found[f]);
      // Below the tolerance, or out of reach: w alone approximates M^-1 g.
      if (bound[f] < tolerance[f] || !(w_part[f] < tolerance[f]) || uncovered()) open[f] = 0;
    }
  }
}

}  // namespace mg
