#include "mg_cycle.h"

#include <algorithm>
#include <cmath>

namespace mg {

void gauss_seidel_forward_from_zero(const Matrix &a, int32_t fields, const double *r, double *x) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    with_row(fields_type, [&](double *acc) {
      for (int32_t i = 0; i < a.n; ++i) {
        for (size_t f = 0; f < F; ++f) acc[f] = r[i * F + f];
        for (int32_t e = a.start[i]; e < a.upper[i]; ++e) {
          const double v = a.value[e];
          const double *xj = x + a.column[e] * F;
          for (size_t f = 0; f < F; ++f) acc[f] = acc[f] - v * xj[f];
        }
        const double inverse = a.inverse_diagonal[i];
        for (size_t f = 0; f < F; ++f) x[i * F + f] = acc[f] * inverse;
      }
    });
  });
}

void gauss_seidel_backward(const Matrix &a, int32_t fields, const double *r, double *x) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    with_row(fields_type, [&](double *acc) {
      for (int32_t i = a.n; i-- > 0;) {
        for (size_t f = 0; f < F; ++f) acc[f] = r[i * F + f];
        auto subtract = [&](int32_t e) {
          const double v = a.value[e];
          const double *xj = x + a.column[e] * F;
          for (size_t f = 0; f < F; ++f) acc[f] = acc[f] - v * xj[f];
        };
        for (int32_t e = a.start[i]; e < a.upper[i]; ++e) subtract(e);
        for (int32_t e = a.start[i + 1]; e-- > a.upper[i];) subtract(e);
        const double inverse = a.inverse_diagonal[i];
        for (size_t f = 0; f < F; ++f) x[i * F + f] = acc[f] * inverse;
      }
    });
  });
}

namespace {

// rc = P^T (r - A x) after the forward sweep from zero: there each row's
// residual is what the entries right of the diagonal take off, 0 - sum a x,
// in ascending order. Each coarse node sums its members' weighted residuals
// in ascending order.
void restrict_residual(const Level &l, int32_t fields, const double *x, double *rc) {
  const Matrix &a = l.a;
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    std::fill(rc, rc + l.ncoarse * F, 0.0);
    with_row(fields_type, [&](double *acc) {
      for (int32_t i = 0; i < a.n; ++i) {
        if (l.aggregate[i] < 0) continue;  // no couplings: solved by the sweep
        for (size_t f = 0; f < F; ++f) acc[f] = 0.0;
        for (int32_t e = a.upper[i]; e < a.start[i + 1]; ++e) {
          const double v = a.value[e];
          const double *xj = x + a.column[e] * F;
          for (size_t f = 0; f < F; ++f) acc[f] = acc[f] - v * xj[f];
        }
        double *to = rc + l.aggregate[i] * F;
        const double w = l.weight[i];
        for (size_t f = 0; f < F; ++f) to[f] = to[f] + w * acc[f];
      }
    });
  });
}

// x = x + P xc.
void prolong_add(const Level &l, int32_t fields, const double *xc, double *x) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    for (size_t i = 0; i < l.aggregate.size(); ++i) {
      if (l.aggregate[i] < 0) continue;
      const double *from = xc + l.aggregate[i] * F;
      const double w = l.weight[i];
      for (size_t f = 0; f < F; ++f) x[i * F + f] = x[i * F + f] + w * from[f];
    }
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

// x(i, f) = s[f] * x(i, f).
void scale_rows(int32_t n, int32_t fields, const double *s, double *x) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    for (int32_t i = 0; i < n; ++i)
      for (size_t f = 0; f < F; ++f) x[i * F + f] = s[f] * x[i * F + f];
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
    w.r.resize(size);
    w.v1.resize(size);
    if (l + 1 < h_.levels.size()) {
      w.q1.resize(size);
      w.v2.resize(size);
      w.q2.resize(size);
      w.scalars.resize(static_cast<size_t>(kScalarCount) * F);
    }
  }
}

size_t Cycle::bytes() const {
  size_t total = 0;
  for (const Work &w : work_)
    total += w.r.capacity() + w.v1.capacity() + w.q1.capacity() + w.v2.capacity() +
             w.q2.capacity() + w.scalars.capacity();
  return sizeof(double) * total;
}

void Cycle::apply(const double *r, double *z) {
  if (h_.levels.size() == 1) {
    h_.coarsest.solve(fields_, r, z);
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
  gauss_seidel_forward_from_zero(l.a, fields_, r, x);
  restrict_residual(l, fields_, x, work_[level + 1].r.data());
  coarse_correction(level + 1);
  prolong_add(l, fields_, work_[level + 1].v1.data(), x);
  gauss_seidel_backward(l.a, fields_, r, x);
}

void Cycle::coarse_correction(size_t level) {
  Work &w = work_[level];
  if (level + 1 == h_.levels.size()) {
    h_.coarsest.solve(fields_, w.r.data(), w.v1.data());
    return;
  }
  const Matrix &a = h_.levels[level].a;
  const int32_t n = a.n, F = fields_;
  // Test vectors: v for conjugate-gradient steps, q = A v for minimal residual steps.
  const bool cg = h_.symmetric;
  auto scalars = [&](Scalar which) { return w.scalars.data() + static_cast<size_t>(which) * F; };
  cycle(level, w.r.data(), w.v1.data());
  multiply(a, F, w.v1.data(), w.q1.data());
  const double *w1 = cg ? w.v1.data() : w.q1.data();
  dots(n, F, {{w1, w.q1.data(), scalars(kRho1)}, {w1, w.r.data(), scalars(kAlpha1)},
              {w.r.data(), w.r.data(), scalars(kNorm0)}});
  double *step = scalars(kCoef1);
  for (int32_t f = 0; f < F; ++f) step[f] = -ratio(scalars(kAlpha1)[f], scalars(kRho1)[f]);
  add_scaled(n, F, step, w.q1.data(), w.r.data());
  dot(n, F, w.r.data(), w.r.data(), scalars(kNorm1));
  bool any_second = false;
  for (int32_t f = 0; f < F; ++f) {
    step[f] = -step[f];
    any_second |= needs_second_step(scalars(kNorm0)[f], scalars(kNorm1)[f]);
  }
  if (!any_second) {
    scale_rows(n, F, step, w.v1.data());
    return;
  }
  cycle(level, w.r.data(), w.v2.data());
  multiply(a, F, w.v2.data(), w.q2.data());
  const double *w2 = cg ? w.v2.data() : w.q2.data();
  dots(n, F, {{w2, w.q1.data(), scalars(kGamma)}, {w1, w.q2.data(), scalars(kDelta)},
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
  const size_t F_ = F;
  for (int32_t i = 0; i < n; ++i)
    for (size_t f = 0; f < F_; ++f) {
      const size_t e = i * F_ + f;
      w.v1[e] = second[f] ? coef1[f] * w.v1[e] + coef2[f] * w.v2[e] : coef1[f] * w.v1[e];
    }
}

}  // namespace mg
