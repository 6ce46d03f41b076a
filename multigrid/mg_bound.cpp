#include "mg_bound.h"

#include "mg_exact.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace mg {

namespace {

constexpr double kUnit = std::numeric_limits<double>::epsilon() / 2;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMaxSteps = 8;        // Richardson steps of one bound
// Beyond them, up to this many, while a field's bound is within kNearby times
// its tolerance and each step still cuts it by kSteadyCut: a bound just short
// of it would else be taken for stagnation.
constexpr int32_t kMaxLongSteps = 16;
constexpr double kNearby = 2.0;
constexpr double kSteadyCut = 0.875;
// A field takes the refined bound once M^-1 |r| passes its tolerance and
// kFloorRatio times its last change: the rounding of y then holds it up,
// not the iteration. Its z takes steps (kMaxCorrectionSteps at most) until
// the remainder is a cut of r that leaves M^-1 of it at kFloorShare of the
// tolerance.
constexpr double kFloorRatio = 100.0;
constexpr int32_t kMaxCorrectionSteps = 16;
constexpr double kFloorShare = 0.25, kLeastCut = 1e-10, kMostCut = 0.0625;
constexpr int32_t kStalledSteps = 4;
constexpr int32_t kMaxCoverSteps = 400;  // steps on v' before it is given up
// Steps the other cover gets once one is found: its search runs a cycle
// beside every iteration, more than it would save where it comes late.
constexpr int32_t kOtherCoverSteps = 8;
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

// Runs body(sums) with a compensated sum per field: on the stack where the
// count is fixed, so the fields' sums stay side by side in registers.
template <class Fields, class Body>
void with_sums(Fields fields, Body &&body) {
  if constexpr (Fields::fixed) {
    CompensatedSum sums[Fields::count];
    body(sums);
  } else {
    std::vector<CompensatedSum> sums(fields.size());
    body(sums.data());
  }
}

// g >= |b - M y| per entry, the residual summed with error-free
// transformations (its bound: 2 u |r| + 2 gamma_n^2 sum |terms|, plus b's own
// rounding), into rows of `width` (>= fields) values; finite[f] says whether
// field f's is finite everywhere.
void residual_bound(const Workers &w, const Matrix &a, int32_t fields, const RightHandSide &b,
                    const double *y, size_t width, double *g, char *finite,
                    double *signed_r = nullptr, double *slack = nullptr) {
  const size_t F = fields;
  // Each block's flags, then all of them: an order-free "and".
  std::vector<char> block_finite(static_cast<size_t>(a.block_count()) * F, 1);
  by_fields(fields, [&](auto fields_type) {
    w.for_blocks(a, fields, [&](int32_t block) {
      char *flags = block_finite.data() + block * F;
      with_sums(fields_type, [&](CompensatedSum *sums) {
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
            const double result = sums[f].result(), r = std::fabs(result);
            const double bound = r + 4 * kUnit * r + 2 * rounding * sums[f].size +
                                 b.rounding[i * F + f] + kUnderflow;
            g[i * width + f] = bound;
            if (!std::isfinite(bound)) flags[f] = 0;
            if (!signed_r) continue;
            // |b - M y - result| <= slack: the terms of the bound past |result|.
            signed_r[i * width + f] = result;
            slack[i * width + f] = (4 * kUnit * r + 2 * rounding * sums[f].size +
                                    b.rounding[i * F + f] + kUnderflow) * (1.0 + 4 * kUnit);
          }
        }
      });
    });
  });
  std::fill(finite, finite + F, 1);
  for (size_t e = 0; e < block_finite.size(); ++e)
    if (!block_finite[e]) finite[e % F] = 0;
}

// floor(i, f) = max(g(i, f), kFloor |M(i, j)| g(j, f) over the couplings):
// no less than g, and no node far below what its neighbours pass it, so that
// the solve's residual, which spreads along the couplings, stays below alpha
// times it nearly everywhere and leaves little for v' to cover. (Only floor
// >= g matters: its rounding does not.) Fields whose `raise` is 0 keep g.
constexpr double kFloor = 2.0;
void raise_to_neighbours(const Workers &w, const Matrix &a, int32_t fields, const char *raise,
                         const double *g, double *floor) {
  const size_t F = fields;
  w.for_blocks(a, fields, [&](int32_t block) {
    for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i) {
      double *out = floor + i * F;
      for (size_t f = 0; f < F; ++f) out[f] = g[i * F + f];
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
        const double weight = -kFloor * a.value[e];
        const double *gj = g + a.column[e] * F;
        for (size_t f = 0; f < F; ++f)
          if (raise[f]) out[f] = std::max(out[f], weight * gj[f]);
      }
    }
  });
}

// The alphas tried, and 1 / (1 - alpha) rounded up (a larger factor will
// do: M (w0 + beta v') >= (1 - alpha) g >= 0).
constexpr int32_t kAlphas = 4;
constexpr double kAlpha[kAlphas] = {0.0, 0.125, 0.25, 0.5};
constexpr double kGrowth[kAlphas] = {1.0, 1.1429, 1.3334, 2.0};
// A field whose w is within the growth of this alpha of its tolerance looks
// for v at once: the smaller alphas want far more steps to cover. (Within
// that of alpha = 1/4 it would be too soon: on plain grids alpha = 1/8 is
// reached in a step or two, before v is found, and v's solve of two columns
// costs what the field's own steps do.)
constexpr int32_t kNearAlpha = 1;

// What a deficit at a node with scale s needs of cover c's multiple: its
// right-hand side is 1 (c = 0) or 1 / s (c = 1).
double cover_weight(int32_t c, double s) { return c == 0 ? 1.0 : s; }

// d >= g - M x per entry (the exact value bounded from above), the rounding
// of fl(M x) included.
void deficit(const Workers &w, const Matrix &a, int32_t fields, double rounding, const double *g,
             const double *x, double *d) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    w.for_blocks(a, fields, [&](int32_t block) {
      with_row(fields_type, [&](double *acc) {
      std::vector<double> size(F);
      for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i) {
        const double diagonal = a.diagonal[i];
        for (size_t f = 0; f < F; ++f) {
          acc[f] = diagonal * x[i * F + f];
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
          d[i * F + f] = (gi - acc[f]) + rounding * (size[f] + gi) + kTiny;
        }
      }
      });
    });
  });
}

// The largest d_i weight_c(i) of one column over all nodes: how far M v of
// cover c's column falls short of its right-hand side, as a fraction of it.
double shortfall(int32_t n, size_t width, size_t column, int32_t c,
                 const std::vector<double> &scale, const double *d) {
  double largest = 0.0;
  for (int32_t i = 0; i < n; ++i)
    largest = std::max(largest, d[i * width + column] * cover_weight(c, scale[i]));
  return largest;
}

// Per field, alpha and cover: beta[(k * kCovers + c) * F + f] = the largest
// of (d_i - alpha g_i) weight_c(i) over the nodes that cover c takes (0 if
// less).
void cover_multiples(const Workers &w, const Matrix &a, int32_t fields,
                     const std::vector<double> &scale, const std::vector<uint8_t> &taken_by,
                     const double *g, const double *d, double *beta) {
  const size_t F = fields;
  largest_over_blocks(w, a, fields, kAlphas * ErrorBound::kCovers * F, 0.0, beta,
                      [&](int32_t block, double *largest) {
    for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i) {
      const int32_t c = taken_by[i];
      const double weight = cover_weight(c, scale[i]);
      for (size_t f = 0; f < F; ++f) {
        const double gi = g[i * F + f], di = d[i * F + f];
        for (int32_t k = 0; k < kAlphas; ++k) {
          double &b = largest[(k * ErrorBound::kCovers + c) * F + f];
          b = std::max(b, (di - kAlpha[k] * gi) * weight);
        }
      }
    }
  });
}

// Per field: the least over the alphas of the largest S (w + sum_c beta_c
// v'_c) / (1 - alpha) over the nodes, rounded up (Inf for an alpha whose
// betas need a cover that was not found), and the largest S w alone.
// With `offset`, the bound of |offset| + w (its growth taken node by node).
void largest_bounds(const Workers &team, const Matrix &a, int32_t fields,
                    const std::vector<double> &scale, const double *w,
                    const Block (&cover)[ErrorBound::kCovers],
                    const bool (&found)[ErrorBound::kCovers], const double *beta, double *bound,
                    double *w_part, const double *offset) {
  constexpr int32_t C = ErrorBound::kCovers;
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    // The largest of each alpha's bound, then of S w alone.
    std::vector<double> largest((kAlphas + 1) * F);
    largest_over_blocks(team, a, fields, largest.size(), 0.0, largest.data(),
                        [&](int32_t block, double *block_largest) {
      double *w_largest = block_largest + kAlphas * F;
      for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i) {
        // A cover not found counts as 0 (and was never made).
        const double s = scale[i], v0 = found[0] ? std::fabs(cover[0][i]) : 0.0,
                     v1 = found[1] ? std::fabs(cover[1][i]) : 0.0;
        for (size_t f = 0; f < F; ++f) {
          const double wi = w[i * F + f];
          const double zi = offset ? std::fabs(offset[i * F + f]) : 0.0;
          for (int32_t k = 0; k < kAlphas; ++k) {
            const double rest = beta[(k * C) * F + f] * v0 + beta[(k * C + 1) * F + f] * v1;
            const double upper = wi + rest + 6 * kUnit * (std::fabs(wi) + rest);
            const double node = offset ? (zi + kGrowth[k] * upper) * (1.0 + 4 * kUnit) : upper;
            block_largest[k * F + f] = std::max(block_largest[k * F + f], s * node);
          }
          w_largest[f] = std::max(w_largest[f], s * (zi + wi));
        }
      }
    });
    for (size_t f = 0; f < F; ++f) {
      w_part[f] = largest[kAlphas * F + f];
      bound[f] = kInf;
      for (int32_t k = 0; k < kAlphas; ++k) {
        bool valid = true;
        for (int32_t c = 0; c < C; ++c) valid &= found[c] || beta[(k * C + c) * F + f] == 0.0;
        const double growth = offset ? 1.0 : kGrowth[k];
        if (valid) bound[f] = std::min(bound[f], growth * largest[k * F + f]);
      }
    }
  });
}

// Per field, the largest S w over the nodes.
void largest_scaled(const Workers &team, const Matrix &a, int32_t fields,
                    const std::vector<double> &scale, const double *w, double *largest) {
  const size_t F = fields;
  largest_over_blocks(team, a, fields, F, 0.0, largest, [&](int32_t block, double *block_largest) {
    for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i)
      for (size_t f = 0; f < F; ++f)
        block_largest[f] = std::max(block_largest[f], scale[i] * w[i * F + f]);
  });
}

// The largest magnitude of each of the `width` columns of x, node-major.
void largest_magnitudes(const Workers &team, const Matrix &a, int32_t width, const double *x,
                        double *largest) {
  const size_t F = width;
  largest_over_blocks(team, a, width, F, 0.0, largest, [&](int32_t block, double *block_largest) {
    for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i)
      for (size_t f = 0; f < F; ++f)
        block_largest[f] = std::max(block_largest[f], std::fabs(x[i * F + f]));
  });
}

// Where the deficit d of w passes kExcessAlpha g, which happens at few
// nodes (g far below its neighbours'), out = w + (d - kExcessAlpha g) / M_ii
// there, w elsewhere: that takes the excess off, and the slack of the
// neighbours absorbs what it adds to theirs. The deficit of `out` is taken
// again, so the bound holds whatever this leaves.
constexpr double kExcessAlpha = 0.125;
void take_off_excess(const Workers &w, const Matrix &a, int32_t fields, const double *g,
                     const double *d, const double *x, double *out) {
  const size_t F = fields;
  w.for_blocks(a, fields, [&](int32_t block) {
    for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i)
      for (size_t f = 0; f < F; ++f) {
        const size_t e = i * F + f;
        const double excess = d[e] - kExcessAlpha * g[e];
        out[e] = excess > 0.0 ? x[e] + excess * a.inverse_diagonal[i] : x[e];
      }
  });
}

constexpr int32_t kRestart = 4;  // directions kept by flexible GCR
// The covers' solve on a one-sided system keeps up to kCoverRestart
// directions (ErrorBound::cover_restart): with kRestart its search failed on
// nearest-neighbour meshes with padded rows (no M v >= 1/2 in 400 steps), and
// every bound with it. On grids with 5% of their links one way the cycle
// leaves it directions that take more steps to find the larger the grid: with
// 4 kept it stalls from 300 x 300 on; at 2 x 10^6 rows it stalled with 10
// and found v'_0 within 60 steps with 20.
constexpr int32_t kCoverRestart = 20;
constexpr size_t kCoverDirectionBytes = size_t{64} << 20;  // the default

}  // namespace

ErrorBound::Solve::Solve(Hierarchy &hierarchy, Cycle &cycle, int32_t fields,
                         const std::vector<double> &scale, int32_t restart)
    : Solve(hierarchy, cycle, fields, scale,
            zero_block(hierarchy.workers, static_cast<size_t>(hierarchy.levels[0].a.n) * fields),
            zero_block(hierarchy.workers, static_cast<size_t>(hierarchy.levels[0].a.n) * fields),
            restart) {}

ErrorBound::Solve::Solve(Hierarchy &hierarchy, Cycle &cycle, int32_t fields,
                         const std::vector<double> &scale, Block g_in, Block r_in,
                         int32_t restart)
    : w(zero_block(hierarchy.workers, g_in.size())), g(std::move(g_in)),
      t(zero_block(hierarchy.workers, w.size())), polished(zero_block(hierarchy.workers, w.size())),
      it{hierarchy.workers, hierarchy.levels[0].a, fields, scale, w.data(), std::move(r_in)},
      change(fields) {
  if (hierarchy.symmetric) cg.reset(new FlexibleCg(it, cycle));
  else gcr.reset(new FlexibleGcr(it, cycle, restart > 0 ? restart : kRestart));
}

void ErrorBound::Solve::restart() { cg ? cg->restart() : gcr->restart(); }
void ErrorBound::Solve::step() { cg ? cg->step(change.data()) : gcr->step(change.data()); }
size_t ErrorBound::Solve::bytes() const {
  return (cg ? cg->bytes() : gcr->bytes()) +
         sizeof(double) * (w.capacity() + g.capacity() + t.capacity() + polished.capacity());
}

ErrorBound::ErrorBound(Hierarchy &hierarchy, Cycle &cycle, int32_t fields,
                       const std::vector<double> &scale, size_t cover_bytes)
    : cover_bytes_(cover_bytes > 0 ? cover_bytes : kCoverDirectionBytes),
      hierarchy_(hierarchy), cycle_(cycle), a_(hierarchy.levels[0].a), fields_(fields),
      scale_(scale), rounding_(row_rounding(hierarchy.levels[0].a)),
      symmetric_(hierarchy.symmetric), raise_(fields, hierarchy.symmetric), refine_(fields, 0),
      floor_(fields, kInf),
      taken_by_(a_.n, 0),
      g_(zero_block(hierarchy.workers, static_cast<size_t>(a_.n) * fields)),
      raised_(zero_block(hierarchy.workers, g_.size())) {}

// Whether S spans less than a factor 2 over the nodes: then v'_0 max(1/S)
// would cover 1/S as well, and no node's deficit goes through a second
// cover at less than half what it adds through v'_0, so one cover does.
bool ErrorBound::one_cover_does() const {
  if (scale_.empty()) return true;
  const auto [least, most] = std::minmax_element(scale_.begin(), scale_.end());
  return *most < 2.0 * *least;
}

// The directions the covers' solve keeps at `width` columns: two vectors of
// that width each, within the covers' least bytes or twice what the outer
// iteration's directions take, if more.
int32_t ErrorBound::cover_restart(int32_t width) const {
  const size_t per_direction = 2 * sizeof(double) * static_cast<size_t>(a_.n) * width;
  const size_t outer_bytes =
      2 * sizeof(double) * static_cast<size_t>(a_.n) * fields_ * kGcrRestart;
  return static_cast<int32_t>(std::clamp<size_t>(
      std::max(cover_bytes_, 2 * outer_bytes) / per_direction, kRestart, kCoverRestart));
}

// The covers' solve, M v_c = its right-hand side from v = 0, and what it
// needs, made once they are first looked for (most calls never do). Without
// the memory for them, no cover is found: every bound stays valid.
void ErrorBound::want_covers() {
  if (cover_wanted_) return;
  cover_wanted_ = true;
  covers_ = one_cover_does() ? 1 : kCovers;
  // A one-sided system's search stalls with too few directions kept: there
  // v'_0 alone is looked for where both would keep fewer than kCoverRestart
  // (v'_0 max(1/S) covers 1/S too, only more loosely).
  if (!symmetric_ && covers_ == kCovers && cover_restart(kCovers) < kCoverRestart) covers_ = 1;
  for (int32_t c = covers_; c < kCovers; ++c) cover_state_[c] = -1;
  try {
    cover_cycle_.reset(new Cycle(hierarchy_, covers_));
    cover_solve_.reset(
        new Solve(hierarchy_, *cover_cycle_, covers_, scale_, cover_restart(covers_)));
    for (int32_t c = 0; c < covers_; ++c) cover_[c] = zero_block(hierarchy_.workers, a_.n);
  } catch (const std::bad_alloc &) {
    cover_solve_.reset();
    cover_cycle_.reset();
    for (int32_t &state : cover_state_) state = -1;
    return;
  }
  for (int32_t c = 0; c < covers_; ++c)
    for (int32_t i = 0; i < a_.n; ++i) {
      const size_t e = static_cast<size_t>(i) * covers_ + c;
      cover_solve_->g[e] = cover_solve_->it.r[e] = 1.0 / cover_weight(c, scale_[i]);
    }
}

size_t ErrorBound::bytes() const {
  size_t doubles = 0;
  for (const Block &cover : cover_) doubles += cover.capacity();
  const size_t narrow = narrow_ ? narrow_->bytes() + narrow_cycle_->bytes() : 0;
  const size_t together = together_ ? together_->bytes() + together_cycle_->bytes() : 0;
  const size_t covers = cover_solve_ ? cover_solve_->bytes() + cover_cycle_->bytes() : 0;
  const size_t full = full_ ? full_->bytes() : sizeof(double) * (g_.capacity() + raised_.capacity());
  const size_t refinement = sizeof(double) * (signed_r_.capacity() + slack_.capacity());
  return full + covers + narrow + together + refinement + sizeof(double) * doubles +
         taken_by_.capacity();
}

bool ErrorBound::looking() const {
  if (!cover_wanted_) return false;
  for (int32_t state : cover_state_)
    if (state == 0) return true;
  return false;
}

bool ErrorBound::uncovered() const {
  for (int32_t state : cover_state_)
    if (state >= 0) return false;
  return true;
}

// v'_c = v_c / (1 - shortfall), rounded up, once the shortfall of M v_c is
// below 1/2 (certified): then M v'_c >= its right-hand side.
void ErrorBound::step_cover() {
  Solve &v = *cover_solve_;
  v.step();
  if (++cover_steps_ < kFirstCoverCheck) return;
  deficit(v.it.workers, a_, covers_, rounding_, v.g.data(), v.w.data(), v.t.data());
  for (int32_t c = 0; c < covers_; ++c) {
    if (cover_state_[c] != 0) continue;
    const double short_of = shortfall(a_.n, covers_, c, c, scale_, v.t.data());
    if (!(short_of < 0.5)) {
      const bool other_found = cover_state_[1 - c] > 0;
      if (cover_steps_ >= kMaxCoverSteps ||
          (other_found && cover_steps_ >= first_found_at_ + kOtherCoverSteps))
        cover_state_[c] = -1;
      continue;
    }
    if (cover_state_[1 - c] <= 0) first_found_at_ = cover_steps_;
    cover_state_[c] = 1;
    const double factor = (1.0 / (1.0 - short_of)) * (1.0 + 4 * kUnit);
    for (int32_t i = 0; i < a_.n; ++i)
      cover_[c][i] = factor * v.w[static_cast<size_t>(i) * covers_ + c] * (1.0 + 2 * kUnit);
    assign_nodes_to_covers();
  }
}

// A deficit delta at node i adds delta weight_c(i) max S v'_c to the bound
// through cover c: each node goes to the cover where that is least.
void ErrorBound::assign_nodes_to_covers() {
  // One cover found (or looked for): it takes every node.
  if (cover_state_[0] <= 0 || cover_state_[1] <= 0) {
    std::fill(taken_by_.begin(), taken_by_.end(), cover_state_[0] > 0 ? 0 : 1);
    return;
  }
  double largest[kCovers] = {0.0, 0.0};
  for (int32_t c = 0; c < kCovers; ++c)
    for (int32_t i = 0; i < a_.n; ++i)
      largest[c] = std::max(largest[c], scale_[i] * std::fabs(cover_[c][i]));
  for (int32_t i = 0; i < a_.n; ++i) {
    const double through[kCovers] = {cover_weight(0, scale_[i]) * largest[0],
                                     cover_weight(1, scale_[i]) * largest[1]};
    taken_by_[i] = through[1] < through[0] ? 1 : 0;
  }
}

// Steps of `s` on its open columns until each column's bound is below its
// tolerance or out of reach (the covers' search stepping beside them).
void ErrorBound::take_steps(Solve &s, std::vector<char> &open, const double *tolerance,
                            double *bound, bool first_try, const double *offset, double *reach) {
  const int32_t n = a_.n, F = s.it.fields;
  Block &g = s.g, &w = s.w, &r = s.it.r;
  const Workers &team = s.it.workers;
  std::vector<double> beta(kAlphas * kCovers * F), found(F), w_part(F);
  // A closed column's residual set to zero takes no further steps.
  auto close_columns = [&] {
    bool any = false;
    for (int32_t f = 0; f < F; ++f) {
      any |= open[f] != 0;
      if (open[f]) continue;
      for (int32_t i = 0; i < n; ++i) r[static_cast<size_t>(i) * F + f] = 0.0;
    }
    return any;
  };
  // While v' is looked for, its solve takes every step if a column fell
  // short; once every column is below its tolerance, the outer iteration's
  // steps take it on (if there are any).
  bool fell_short = false;
  auto close_column = [&](int32_t f) {
    open[f] = 0;
    fell_short |= !(bound[f] < tolerance[f]);
  };
  int32_t steps = kMaxSteps;
  for (int32_t step = 0; step < steps; ++step) {
    if (poll_) poll_->ticks(Poll::kRows);
    const bool columns_open = close_columns();
    if (!columns_open && !(fell_short && looking())) break;
    if (columns_open) s.step();
    if (looking()) step_cover();
    if (poll_) poll_->ticks(Poll::kRows);
    if (!columns_open) continue;
    // Fewer steps leave too much for a bound to be of use; but S w grows
    // with the steps (by a quarter after the first on the grids measured),
    // and where it is past the tolerance already no bound below it can be had.
    if (step < 2) {
      if (!first_try) continue;
      largest_scaled(team, a_, F, scale_, w.data(), w_part.data());
      for (int32_t f = 0; f < F; ++f) {
        if (!open[f] || w_part[f] < tolerance[f]) continue;
        if (reach) reach[f] = w_part[f];
        close_column(f);
      }
      continue;
    }
    deficit(team, a_, F, rounding_, g.data(), w.data(), s.t.data());
    take_off_excess(team, a_, F, g.data(), s.t.data(), w.data(), s.polished.data());
    deficit(team, a_, F, rounding_, g.data(), s.polished.data(), s.t.data());
    cover_multiples(team, a_, F, scale_, taken_by_, g.data(), s.t.data(), beta.data());
    const bool covered[kCovers] = {cover_state_[0] > 0, cover_state_[1] > 0};
    largest_bounds(team, a_, F, scale_, s.polished.data(), cover_, covered, beta.data(),
                   found.data(), w_part.data(), offset);
    for (int32_t f = 0; f < F; ++f) {
      if (!open[f]) continue;
      if (reach) reach[f] = w_part[f];
      const bool steady = found[f] < kSteadyCut * bound[f] && found[f] < kNearby * tolerance[f];
      bound[f] = std::min(bound[f], found[f]);
      // Below the tolerance, or out of reach: w alone approximates M^-1 g.
      if (bound[f] < tolerance[f] || !(w_part[f] < tolerance[f]) || uncovered()) close_column(f);
      else if (steady && step + 1 == steps && steps < kMaxLongSteps) ++steps;
      // So near the tolerance only v can finish the bound in a step or two.
      if (open[f] && !(kGrowth[kNearAlpha] * w_part[f] < tolerance[f])) want_covers();
    }
  }
}

ErrorBound::Solve &ErrorBound::full_solve() {
  if (!full_)
    full_.reset(new Solve(hierarchy_, cycle_, fields_, scale_, std::move(g_), std::move(raised_)));
  return *full_;
}

// The fields' solve of `width` columns: the call's own for every field, or
// one of fewer columns made for the fields that want a bound (a bound's steps
// cost a cycle of the solve's width, whatever the fields still open).
ErrorBound::Solve &ErrorBound::solve_of_width(int32_t width) {
  if (width == fields_) return full_solve();
  if (width == 1 && together_) return *together_;  // of the same shape, and free between bounds
  if (!narrow_ || narrow_->it.fields != width) {
    narrow_.reset();
    narrow_cycle_.reset();
    try {
      narrow_cycle_.reset(new Cycle(hierarchy_, width));
      narrow_.reset(new Solve(hierarchy_, *narrow_cycle_, width, scale_));
    } catch (const std::bad_alloc &) {  // the call's own solve will do
      narrow_.reset();
      narrow_cycle_.reset();
      return full_solve();
    }
  }
  return *narrow_;
}

bool ErrorBound::bound_together(const Block &raised, const std::vector<int32_t> &columns,
                                const double *tolerance, double *bound, bool first_try) {
  for (const int32_t f : columns)
    if (!(tolerance[f] > 0.0) || !std::isfinite(tolerance[f])) return false;
  if (!together_) {
    try {
      together_cycle_.reset(new Cycle(hierarchy_, 1));
      together_.reset(new Solve(hierarchy_, *together_cycle_, 1, scale_));
    } catch (const std::bad_alloc &) {  // each field's own solve will do
      together_.reset();
      together_cycle_.reset();
      return false;
    }
  }
  Solve &s = *together_;
  const size_t F = fields_;
  s.it.workers.for_blocks(a_, 1, [&](int32_t block) {
    for (int32_t i = a_.block_begin(block); i < a_.block_end(block); ++i) {
      double largest = 0.0;
      for (const int32_t f : columns) largest = std::max(largest, raised[i * F + f] / tolerance[f]);
      s.g[i] = largest;
    }
  });
  s.it.r = s.g;
  std::fill(s.w.begin(), s.w.end(), 0.0);
  s.restart();
  std::vector<char> open(1, 1);
  const double one = 1.0;
  double found = kInf;
  take_steps(s, open, &one, &found, first_try);
  // Each quotient above and each product below is rounded once: g_f <=
  // tolerance_f g / (1 - u), and the factor covers that and the products.
  std::vector<double> together(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    together[c] = found * (1.0 + 8 * kUnit) * tolerance[columns[c]];
    if (!(together[c] < tolerance[columns[c]])) return false;
  }
  for (size_t c = 0; c < columns.size(); ++c) bound[columns[c]] = together[c];
  return true;
}

// The fields of `columns` bounded through z ~ M^-1 r, a few steps on their
// signed residual r: |e| <= |z| + M^-1 |r - M z|. Where |r| is the rounding
// of y itself, of mixed signs, M^-1 |r| can pass the tolerance by far while
// e and z do not; the remainder r - M z of the steps is far smaller than r,
// and so is the rounding of M z, z being small. The residual's own slack
// joins the remainder's.
void ErrorBound::bound_refined(const std::vector<int32_t> &columns, const double *tolerance,
                               double *bound) {
  const int32_t n = a_.n, F = fields_;
  Solve &s = solve_of_width(static_cast<int32_t>(columns.size()));
  const size_t width = s.it.fields;
  const Workers &team = s.it.workers;
  RightHandSide remainder{zero_block(team, n * width), zero_block(team, n * width),
                          zero_block(team, n * width)};
  for (size_t c = 0; c < columns.size(); ++c)
    for (int32_t i = 0; i < n; ++i) {
      remainder.high[i * width + c] = signed_r_[static_cast<size_t>(i) * F + columns[c]];
      remainder.rounding[i * width + c] = slack_[static_cast<size_t>(i) * F + columns[c]];
    }
  s.g = remainder.high;
  s.it.r = s.g;
  std::fill(s.w.begin(), s.w.end(), 0.0);
  s.restart();
  // Steps until the remainder is small enough that M^-1 of it, a share of
  // the floor M^-1 |r| that the field's direct bounds met, passes no
  // tolerance: by the steps' own residual, which the bound does not rely on.
  std::vector<double> start(width, 0.0), now(width), cut(width, 1.0);
  for (size_t c = 0; c < columns.size(); ++c)
    cut[c] = std::clamp(kFloorShare * tolerance[columns[c]] / floor_[columns[c]], kLeastCut, kMostCut);
  // Steps that no longer halve the remainder in kStalledSteps end them too.
  const int32_t columns_wide = static_cast<int32_t>(width);
  largest_magnitudes(team, a_, columns_wide, s.it.r.data(), start.data());
  std::vector<double> worst(kMaxCorrectionSteps);
  for (int32_t step = 0; step < kMaxCorrectionSteps; ++step) {
    s.step();
    largest_magnitudes(team, a_, columns_wide, s.it.r.data(), now.data());
    bool enough = true;
    worst[step] = 0.0;
    for (size_t c = 0; c < columns.size(); ++c) {
      enough &= now[c] <= cut[c] * start[c];
      worst[step] = std::max(worst[step], now[c] / start[c]);
    }
    if (enough || (step >= kStalledSteps && !(worst[step] < 0.5 * worst[step - kStalledSteps])))
      break;
  }
  const Block z = s.w;
  std::vector<char> finite(width);
  residual_bound(team, a_, static_cast<int32_t>(width), remainder, z.data(), width, s.g.data(),
                 finite.data());
  s.it.r = s.g;
  std::fill(s.w.begin(), s.w.end(), 0.0);
  s.restart();
  std::vector<double> column_tolerance(width), column_bound(width, kInf);
  std::vector<char> open(width, 0);
  for (size_t c = 0; c < columns.size(); ++c) {
    column_tolerance[c] = tolerance[columns[c]];
    open[c] = finite[c];
  }
  take_steps(s, open, column_tolerance.data(), column_bound.data(), false, z.data(), nullptr);
  for (size_t c = 0; c < columns.size(); ++c)
    bound[columns[c]] = std::min(bound[columns[c]], column_bound[c]);
}

void ErrorBound::compute(const double *y, const RightHandSide &b, const char *want,
                         const double *tolerance, double *bound, bool first_try,
                         const double *change) {
  const int32_t F = fields_;
  std::vector<char> finite(F);
  const Workers &team = hierarchy_.workers;
  residual_bound(team, a_, F, b, y, F, g().data(), finite.data(),
                 signed_r_.empty() ? nullptr : signed_r_.data(),
                 slack_.empty() ? nullptr : slack_.data());
  raise_to_neighbours(team, a_, F, raise_.data(), g().data(), raised().data());
  std::vector<int32_t> columns, refined;  // the fields bounded, in order
  for (int32_t f = 0; f < F; ++f) {
    if (!want[f]) continue;
    bound[f] = !finite[f] ? std::numeric_limits<double>::quiet_NaN() : kInf;
    if (finite[f]) (refine_[f] && !signed_r_.empty() ? refined : columns).push_back(f);
  }
  if (!columns.empty()) bound_directly(columns, tolerance, bound, first_try, change, y, b, refined);
  if (!refined.empty()) bound_refined(refined, tolerance, bound);
  for (int32_t f = 0; f < F; ++f) {
    if (!want[f] || bound[f] < tolerance[f]) continue;
    want_covers();
    // Raising spreads g over the regions that strong couplings hold
    // together, whose response the bound then sums: a field it left short
    // tries without it next, and back.
    if (symmetric_ && !refine_[f]) raise_[f] = !raise_[f];
  }
}

// Room for the signed residual and its slack, made once; without it, no
// refined bound.
void ErrorBound::make_refinement_room() {
  if (!signed_r_.empty()) return;
  try {
    signed_r_ = zero_block(hierarchy_.workers, static_cast<size_t>(a_.n) * fields_);
    slack_ = zero_block(hierarchy_.workers, signed_r_.size());
  } catch (const std::bad_alloc &) {
    signed_r_ = Block();
    slack_ = Block();
    std::fill(refine_.begin(), refine_.end(), 0);
  }
}

// M^-1 |r| bounded for the fields of `columns`, together or each on its own;
// a field whose bound then falls short while M^-1 |r| passes both its
// tolerance and its last change by far takes the refined bound from now on,
// beginning at once (into `refined`).
void ErrorBound::bound_directly(const std::vector<int32_t> &columns, const double *tolerance,
                                double *bound, bool first_try, const double *change,
                                const double *y, const RightHandSide &b,
                                std::vector<int32_t> &refined) {
  const int32_t n = a_.n, F = fields_;
  if (columns.size() >= 2 && bound_together(raised(), columns, tolerance, bound, first_try)) return;
  // The fields start from w = 0; v's solve goes on from where it was.
  Solve &s = solve_of_width(static_cast<int32_t>(columns.size()));
  const Block &raised_g = raised();  // the full solve's residual once made
  const size_t width = s.it.fields;
  std::vector<double> column_tolerance(width), column_bound(width, kInf);
  std::vector<char> open(width, 0);
  for (size_t c = 0; c < columns.size(); ++c) {
    column_tolerance[c] = tolerance[columns[c]];
    open[c] = 1;
    for (int32_t i = 0; i < n; ++i) s.g[i * width + c] = raised_g[static_cast<size_t>(i) * F + columns[c]];
  }
  s.it.r = s.g;
  std::fill(s.w.begin(), s.w.end(), 0.0);
  s.restart();
  std::vector<double> reach(width, 0.0);
  take_steps(s, open, column_tolerance.data(), column_bound.data(), first_try, nullptr,
             reach.data());
  bool newly_refined = false;
  for (size_t c = 0; c < columns.size(); ++c) {
    const int32_t f = columns[c];
    bound[f] = column_bound[c];
    const bool floored = !(bound[f] < tolerance[f]) && !(reach[c] < tolerance[f]) && change &&
                         reach[c] > kFloorRatio * change[f];
    if (!floored) continue;
    refine_[f] = 1;
    floor_[f] = reach[c];
    refined.push_back(f);
    newly_refined = true;
  }
  if (!newly_refined) return;
  std::sort(refined.begin(), refined.end());
  // The residual again, signed: the steps above overwrote nothing of y or b.
  make_refinement_room();
  if (signed_r_.empty()) {
    refined.clear();
    return;
  }
  std::vector<char> finite(F);
  residual_bound(s.it.workers, a_, F, b, y, F, g().data(), finite.data(), signed_r_.data(),
                 slack_.data());
}

}  // namespace mg
