#include "mg_cycle.h"

#include <algorithm>
#include <cmath>

namespace mg {

namespace {

// The first of row i's entries left of the diagonal in columns from `first`.
int32_t first_from(const Matrix &a, int32_t i, int32_t first) {
  int32_t e = a.start[i];
  while (e < a.upper[i] && a.column[e] < first) ++e;
  return e;
}

#if defined(__GNUC__)
#define MG_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define MG_ALWAYS_INLINE inline
#endif

// acc = acc - a(e) x(column(e)), field by field.
MG_ALWAYS_INLINE void take_off(const Matrix &a, size_t F, const double *x, int32_t e,
                               double *acc) {
  const double v = a.value[e];
  const double *xj = x + a.column[e] * F;
  for (size_t f = 0; f < F; ++f) acc[f] = acc[f] - v * xj[f];
}

// Whether row i (of rows first ... last-1) couples to a row outside them.
MG_ALWAYS_INLINE bool reaches_out(const Matrix &a, int32_t i, int32_t first, int32_t last) {
  return a.start[i + 1] > a.start[i] &&
         (a.column[a.start[i]] < first || a.column[a.start[i + 1] - 1] >= last);
}

// The backward sweep of rows first ... last-1, reading the values of
// columns in the block only: from r, or from `outside` for the rows that
// reach out of the block (none when they are all the rows).
template <class Fields>
void sweep_backward(const Matrix &a, Fields fields_type, const double *r, const double *outside,
                    double *x, int32_t first, int32_t last) {
  const size_t F = fields_type.size();
  with_row(fields_type, [&](double *acc) {
    for (int32_t i = last; i-- > first;) {
      auto subtract = [&](int32_t e) { take_off(a, F, x, e, acc); };
      if (outside && reaches_out(a, i, first, last)) {
        for (size_t f = 0; f < F; ++f) acc[f] = outside[i * F + f];
        for (int32_t e = first_from(a, i, first); e < a.upper[i]; ++e) subtract(e);
        for (int32_t e = a.start[i + 1]; e-- > a.upper[i];)
          if (a.column[e] < last) subtract(e);
      } else {  // every coupling within the block
        for (size_t f = 0; f < F; ++f) acc[f] = r[i * F + f];
        for (int32_t e = a.start[i]; e < a.upper[i]; ++e) subtract(e);
        for (int32_t e = a.start[i + 1]; e-- > a.upper[i];) subtract(e);
      }
      const double inverse = a.inverse_diagonal[i];
      for (size_t f = 0; f < F; ++f) x[i * F + f] = acc[f] * inverse;
    }
  });
}

// outside = r less the couplings to columns outside rows first ... last-1,
// for the rows that have such couplings.
template <class Fields>
void outside_couplings(const Matrix &a, Fields fields_type, const double *r, const double *x,
                       double *outside, int32_t first, int32_t last) {
  const size_t F = fields_type.size();
  with_row(fields_type, [&](double *acc) {
    for (int32_t i = first; i < last; ++i) {
      if (!reaches_out(a, i, first, last)) continue;
      for (size_t f = 0; f < F; ++f) acc[f] = r[i * F + f];
      auto subtract = [&](int32_t e) { take_off(a, F, x, e, acc); };
      for (int32_t e = a.start[i]; e < a.upper[i] && a.column[e] < first; ++e) subtract(e);
      for (int32_t e = a.start[i + 1]; e-- > a.upper[i] && a.column[e] >= last;) subtract(e);
      for (size_t f = 0; f < F; ++f) outside[i * F + f] = acc[f];
    }
  });
}

// The forward sweep from zero of rows first ... last-1, reading the values
// of columns in the block only.
template <class Fields>
void sweep_forward(const Matrix &a, Fields fields_type, const double *r, double *x,
                   int32_t first, int32_t last) {
  const size_t F = fields_type.size();
  with_row(fields_type, [&](double *acc) {
    for (int32_t i = first; i < last; ++i) {
      for (size_t f = 0; f < F; ++f) acc[f] = r[i * F + f];
      for (int32_t e = first_from(a, i, first); e < a.upper[i]; ++e) take_off(a, F, x, e, acc);
      const double inverse = a.inverse_diagonal[i];
      for (size_t f = 0; f < F; ++f) x[i * F + f] = acc[f] * inverse;
    }
  });
}

// After the forward sweep from zero, row i's residual is what the entries
// right of the diagonal and those left of its block (from `first`) take
// off, 0 - sum a x, in ascending order: into acc.
MG_ALWAYS_INLINE void swept_row_residual(const Matrix &a, size_t F, const double *x, int32_t i,
                                         int32_t first, double *acc) {
  for (size_t f = 0; f < F; ++f) acc[f] = 0.0;
  auto subtract = [&](int32_t e) { take_off(a, F, x, e, acc); };
  for (int32_t e = a.start[i]; e < a.upper[i] && a.column[e] < first; ++e) subtract(e);
  for (int32_t e = a.upper[i]; e < a.start[i + 1]; ++e) subtract(e);
}

// Those residuals of the rows of first ... last-1 that reach out of them
// (`reaching`) or of those that do not, into `residual`.
template <class Fields>
void swept_residuals(const Matrix &a, Fields fields_type, const double *x, double *residual,
                     int32_t first, int32_t last, bool reaching) {
  const size_t F = fields_type.size();
  with_row(fields_type, [&](double *acc) {
    for (int32_t i = first; i < last; ++i) {
      if (reaches_out(a, i, first, last) != reaching) continue;
      swept_row_residual(a, F, x, i, first, acc);
      for (size_t f = 0; f < F; ++f) residual[i * F + f] = acc[f];
    }
  });
}

}  // namespace

void gauss_seidel_forward_from_zero(const Workers &w, const Matrix &a, int32_t fields,
                                    const double *r, double *x) {
  by_fields(fields, [&](auto fields_type) {
    w.for_blocks(a, fields, [&](int32_t block) {
      sweep_forward(a, fields_type, r, x, a.block_begin(block), a.block_end(block));
    });
  });
}

void gauss_seidel_forward_with_residual(const Workers &w, const Matrix &a, int32_t fields,
                                        const double *r, double *x, double *residual) {
  by_fields(fields, [&](auto fields_type) {
    // Each block's rows that couple only within it, while the block is in
    // cache; the others once every block has swept.
    w.for_blocks(a, fields, [&](int32_t block) {
      const int32_t first = a.block_begin(block), last = a.block_end(block);
      sweep_forward(a, fields_type, r, x, first, last);
      swept_residuals(a, fields_type, x, residual, first, last, false);
    });
    if (a.block_count() == 1) return;
    w.for_blocks(a, fields, [&](int32_t block) {
      swept_residuals(a, fields_type, x, residual, a.block_begin(block), a.block_end(block), true);
    });
  });
}

void gauss_seidel_backward(const Workers &w, const Matrix &a, int32_t fields, const double *r,
                           double *x, double *spare) {
  by_fields(fields, [&](auto fields_type) {
    if (a.block_count() == 1) {
      sweep_backward(a, fields_type, r, nullptr, x, 0, a.n);
      return;
    }
    w.for_blocks(a, fields, [&](int32_t block) {
      outside_couplings(a, fields_type, r, x, spare, a.block_begin(block), a.block_end(block));
    });
    w.for_blocks(a, fields, [&](int32_t block) {
      sweep_backward(a, fields_type, r, spare, x, a.block_begin(block), a.block_end(block));
    });
  });
}

namespace {

// On one thread: rc = P^T (r - A x) after the forward sweep, each row's
// residual (swept_row_residual) added to its coarse node's sum as
// the rows come, in ascending order: the gather's sums, in one pass.
void restrict_as_rows_come(const Level &l, int32_t fields, const double *x, double *rc) {
  const Matrix &a = l.a;
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    std::fill(rc, rc + static_cast<size_t>(l.ncoarse) * F, 0.0);
    with_row(fields_type, [&](double *acc) {
      for (int32_t block = 0; block < a.block_count(); ++block) {
        const int32_t first = a.block_begin(block);
        for (int32_t i = first; i < a.block_end(block); ++i) {
          if (l.aggregate[i] < 0) continue;  // no couplings: solved by the sweep
          swept_row_residual(a, F, x, i, first, acc);
          double *to = rc + l.aggregate[i] * F;
          const double weight = l.weight[i];
          for (size_t f = 0; f < F; ++f) to[f] = to[f] + weight * acc[f];
        }
      }
    });
  });
}

// rc = P^T residual: each coarse node sums its members' weighted
// residuals in ascending order.
void restrict_residual(const Workers &w, const Level &l, const Matrix &coarse, int32_t fields,
                       const double *residual, double *rc) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    w.for_blocks(coarse, fields, [&](int32_t block) {
      for (int32_t c = coarse.block_begin(block); c < coarse.block_end(block); ++c) {
        double *to = rc + c * F;
        for (size_t f = 0; f < F; ++f) to[f] = 0.0;
        for (int32_t m = l.member_start[c]; m < l.member_start[c + 1]; ++m) {
          const int32_t i = l.member[m];
          const double weight = l.weight[i];
          for (size_t f = 0; f < F; ++f) to[f] = to[f] + weight * residual[i * F + f];
        }
      }
    });
  });
}

// x = x + P xc.
void prolong_add(const Workers &w, const Level &l, int32_t fields, const double *xc, double *x) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    w.for_blocks(l.a, fields, [&](int32_t block) {
      for (int32_t i = l.a.block_begin(block); i < l.a.block_end(block); ++i) {
        if (l.aggregate[i] < 0) continue;
        const double *from = xc + l.aggregate[i] * F;
        const double weight = l.weight[i];
        for (size_t f = 0; f < F; ++f) x[i * F + f] = x[i * F + f] + weight * from[f];
      }
    });
  });
}

// a / b, or 0 where b is 0: a field already solved exactly takes no step.
double ratio(double a, double b) { return b == 0.0 ? 0.0 : a / b; }

// A field needs the second step unless the first cut its residual to this
// fraction (in the 2-norm).
constexpr double kSecondStepResidual = 0.25;
bool needs_second_step(double norm0, double norm1) {
  return norm1 > kSecondStepResidual * kSecondStepResidual * norm0;
}

// x(i, f) = s[f] * x(i, f) over a's rows.
void scale_rows(const Workers &w, const Matrix &a, int32_t fields, const double *s, double *x) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    w.for_blocks(a, fields, [&](int32_t block) {
      for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i)
        for (size_t f = 0; f < F; ++f) x[i * F + f] = s[f] * x[i * F + f];
    });
  });
}

// v1 = coef1 v1 + coef2 v2 in the fields with `second`, else coef1 v1.
void combine_steps(const Workers &w, const Matrix &a, int32_t fields, const double *coef1,
                   const double *coef2, const double *second, double *v1, const double *v2) {
  const size_t F = fields;
  w.for_blocks(a, fields, [&](int32_t block) {
    for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i)
      for (size_t f = 0; f < F; ++f) {
        const size_t e = i * F + f;
        v1[e] = second[f] ? coef1[f] * v1[e] + coef2[f] * v2[e] : coef1[f] * v1[e];
      }
  });
}

enum Scalar { kRho1, kAlpha1, kNorm0, kNorm1, kGamma, kDelta, kBeta, kAlpha2, kCoef1, kCoef2, kSecond,
              kScalarCount };

}  // namespace

Cycle::Cycle(Hierarchy &hierarchy, int32_t fields)
    : h_(hierarchy), fields_(fields), work_(hierarchy.levels.size()) {
  const size_t F = fields;
  for (size_t l = 1; l < h_.levels.size(); ++l) {
    const size_t size = h_.levels[l].a.n * F;
    Work &w = work_[l];
    w.r = zero_block(h_.workers, size);
    w.v1 = zero_block(h_.workers, size);
    if (l + 1 < h_.levels.size()) {
      w.q1 = zero_block(h_.workers, size);
      w.v2 = zero_block(h_.workers, size);
      w.q2 = zero_block(h_.workers, size);
      w.scalars.resize(static_cast<size_t>(kScalarCount) * F);
    }
  }
  if (h_.levels.size() > 1) work_[0].spare = zero_block(h_.workers, h_.levels[0].a.n * F);
}

// The room of the restriction and the backward sweep on `level`: q2 is
// free while that level's cycle runs.
double *Cycle::spare(size_t level) {
  return level == 0 ? work_[0].spare.data() : work_[level].q2.data();
}

size_t Cycle::bytes() const {
  size_t total = 0;
  for (const Work &w : work_)
    total += w.r.capacity() + w.v1.capacity() + w.q1.capacity() + w.v2.capacity() +
             w.q2.capacity() + w.spare.capacity() + w.scalars.capacity();
  return sizeof(double) * total;
}

void Cycle::apply(const double *r, double *z) {
  if (h_.levels.size() == 1) {
    h_.coarsest.solve(fields_, r, z, h_.workers);
    return;
  }
  cycle(0, r, z);
}

void Cycle::correction(size_t level, const double *r, double *v) {
  Work &w = work_[level];
  std::copy(r, r + w.r.size(), w.r.begin());
  coarse_correction(level);
  std::copy(w.v1.begin(), w.v1.end(), v);
}

void Cycle::cycle(size_t level, const double *r, double *x) {
  const Level &l = h_.levels[level];
  const Workers &team = h_.workers;
  double *rc = work_[level + 1].r.data();
  // The same sums either way; the team's way splits the coarse rows.
  if (team.on_team(l.a.n, fields_, l.a.block_count())) {
    gauss_seidel_forward_with_residual(team, l.a, fields_, r, x, spare(level));
    restrict_residual(team, l, h_.levels[level + 1].a, fields_, spare(level), rc);
  } else {
    gauss_seidel_forward_from_zero(team, l.a, fields_, r, x);
    restrict_as_rows_come(l, fields_, x, rc);
  }
  coarse_correction(level + 1);
  prolong_add(team, l, fields_, work_[level + 1].v1.data(), x);
  gauss_seidel_backward(team, l.a, fields_, r, x, spare(level));
}

void Cycle::coarse_correction(size_t level) {
  Work &w = work_[level];
  if (level + 1 == h_.levels.size()) {
    h_.coarsest.solve(fields_, w.r.data(), w.v1.data(), h_.workers);
    return;
  }
  const Matrix &a = h_.levels[level].a;
  const int32_t F = fields_;
  const Workers &team = h_.workers;
  // Test vectors: v for conjugate-gradient steps, q = A v for minimal residual steps.
  const bool cg = h_.symmetric;
  auto scalars = [&](Scalar which) { return w.scalars.data() + static_cast<size_t>(which) * F; };
  cycle(level, w.r.data(), w.v1.data());
  multiply(team, a, F, w.v1.data(), w.q1.data());
  const double *w1 = cg ? w.v1.data() : w.q1.data();
  dots(team, a, F, {{w1, w.q1.data(), scalars(kRho1)}, {w1, w.r.data(), scalars(kAlpha1)},
              {w.r.data(), w.r.data(), scalars(kNorm0)}});
  double *step = scalars(kCoef1);
  for (int32_t f = 0; f < F; ++f) step[f] = -ratio(scalars(kAlpha1)[f], scalars(kRho1)[f]);
  add_scaled(team, a, F, step, w.q1.data(), w.r.data());
  dot(team, a, F, w.r.data(), w.r.data(), scalars(kNorm1));
  bool any_second = false;
  for (int32_t f = 0; f < F; ++f) {
    step[f] = -step[f];
    any_second |= needs_second_step(scalars(kNorm0)[f], scalars(kNorm1)[f]);
  }
  if (!any_second) {
    scale_rows(team, a, F, step, w.v1.data());
    return;
  }
  cycle(level, w.r.data(), w.v2.data());
  multiply(team, a, F, w.v2.data(), w.q2.data());
  const double *w2 = cg ? w.v2.data() : w.q2.data();
  dots(team, a, F, {{w2, w.q1.data(), scalars(kGamma)}, {w1, w.q2.data(), scalars(kDelta)},
              {w2, w.q2.data(), scalars(kBeta)}, {w2, w.r.data(), scalars(kAlpha2)}});
  double *coef1 = scalars(kCoef1), *coef2 = scalars(kCoef2), *second = scalars(kSecond);
  for (int32_t f = 0; f < F; ++f) {
    const double rho1 = scalars(kRho1)[f];
    const double rho2 = scalars(kBeta)[f] - ratio(scalars(kGamma)[f] * scalars(kDelta)[f], rho1);
    second[f] = needs_second_step(scalars(kNorm0)[f], scalars(kNorm1)[f]);
    if (!second[f]) continue;
    coef2[f] = ratio(scalars(kAlpha2)[f], rho2);
    coef1[f] = coef1[f] - ratio(coef2[f] * scalars(kDelta)[f], rho1);
  }
  // A field without the second step takes exactly the first: its bits do not
  // depend on the other fields.
  combine_steps(team, a, F, coef1, coef2, second, w.v1.data(), w.v2.data());
}

}  // namespace mg
