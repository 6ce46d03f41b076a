/*
 * Advances several right-hand sides at once: a step turns the residual into a direction through
 * the cycle, makes it independent of the earlier ones and moves each field's unknowns by a step
 * length of its own. Both classes then take the same multiple of the direction's image off the
 * residual in the shared Iterate. That residual is updated and not recomputed here, so it must
 * match y before the first step, and a new right-hand side calls for restart().
 */
#include "mg_krylov.h"

#include <cmath>

namespace mg {

namespace {

// A field with nothing left to solve has zero sums; 0 for 0 / 0 leaves it where it is, while a NaN
// would spread into its unknowns.
double ratio(double a, double b) { return b == 0.0 ? 0.0 : a / b; }

size_t size_of(const Iterate &it) { return static_cast<size_t>(it.a.n) * it.fields; }

}  // namespace

void update_unknowns(Iterate &it, const double *alpha, const double *p, double *max_change) {
  const Matrix &a = it.a;
  by_fields(it.fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    // NaN passed over in each block's and in their largest.
    largest_over_blocks(it.workers, a, it.fields, F, -1.0, max_change,
                        [&](int32_t block, double *block_max) {
      for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i) {
        const double s = it.scale[i];
        for (size_t f = 0; f < F; ++f) {
          double &y = it.y[i * F + f];
          const double updated = y + alpha[f] * p[i * F + f];
          // Measured from the rounded result, so a step too small to alter y counts as 0: y = 1
          // with alpha p = 1e-20 gives no change.
          const double change = std::fabs(updated - y) * s;
          if (change > block_max[f]) block_max[f] = change;
          y = updated;
        }
      }
    });
  });
}

FlexibleCg::FlexibleCg(Iterate &it, Cycle &cycle)
    : it_(it), cycle_(cycle), z_(zero_block(it.workers, size_of(it))),
      p_(zero_block(it.workers, size_of(it))), q_(zero_block(it.workers, size_of(it))),
      pq_(it.fields), sums_(it.fields), coef_(it.fields) {}

size_t FlexibleCg::bytes() const {
  return sizeof(double) * (z_.capacity() + p_.capacity() + q_.capacity() + it_.r.capacity());
}

// p = z - (z.q / p.q) p from the last direction; alpha = p.r / p.q.
void FlexibleCg::step(double *change) {
  const Matrix &a = it_.a;
  const Workers &team = it_.workers;
  const int32_t F = it_.fields;
  cycle_.apply(it_.r.data(), z_.data());
  if (first_) {
    // No earlier direction to take out, so p is z itself; z_ is not read again in this step, so a
    // swap does.
    p_.swap(z_);
    first_ = false;
  } else {
    // q_ and pq_ still belong to the previous p here, so this must precede the multiply below.
    // With A symmetric, z.q is also p.A z, and the new p becomes A-orthogonal to the old.
    dot(team, a, F, z_.data(), q_.data(), sums_.data());
    for (int32_t f = 0; f < F; ++f) coef_[f] = ratio(sums_[f], pq_[f]);
    const size_t FF = F;
    team.for_blocks(a, F, [&](int32_t block) {
      for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i)
        for (size_t f = 0; f < FF; ++f)
          p_[i * FF + f] = z_[i * FF + f] - coef_[f] * p_[i * FF + f];
    });
  }
  multiply(team, a, F, p_.data(), q_.data());
  dots(team, a, F, {{p_.data(), q_.data(), pq_.data()}, {p_.data(), it_.r.data(), sums_.data()}});
  for (int32_t f = 0; f < F; ++f) coef_[f] = ratio(sums_[f], pq_[f]);
  update_unknowns(it_, coef_.data(), p_.data(), change);
  for (int32_t f = 0; f < F; ++f) coef_[f] = -coef_[f];
  add_scaled(team, a, F, coef_.data(), q_.data(), it_.r.data());
}

// The directions are made as the steps first reach them: a solve that ends
// in a few steps (a level factorised) keeps no more.
FlexibleGcr::FlexibleGcr(Iterate &it, Cycle &cycle, int32_t restart)
    : it_(it), cycle_(cycle), z_(restart), q_(restart),
      qq_(restart, std::vector<double>(it.fields)), sums_(it.fields), coef_(it.fields) {}

size_t FlexibleGcr::bytes() const {
  size_t total = it_.r.capacity();
  for (size_t d = 0; d < z_.size(); ++d) total += z_[d].capacity() + q_[d].capacity();
  return sizeof(double) * total;
}

// z = B r, q = A z, both orthogonalised (modified Gram-Schmidt) against the
// directions since the last restart; alpha = q.r / q.q.
void FlexibleGcr::step(double *change) {
  const Matrix &a = it_.a;
  const Workers &team = it_.workers;
  const int32_t F = it_.fields;
  if (z_[next_].empty()) {
    z_[next_] = zero_block(team, size_of(it_));
    q_[next_] = zero_block(team, size_of(it_));
  }
  double *z = z_[next_].data(), *q = q_[next_].data();
  cycle_.apply(it_.r.data(), z);
  multiply(team, a, F, z, q);
  // Each coefficient comes from the q already reduced by the earlier directions. z takes the same
  // combination, which keeps q = A z without a second product.
  for (int32_t d = 0; d < next_; ++d) {
    dot(team, a, F, q_[d].data(), q, sums_.data());
    for (int32_t f = 0; f < F; ++f) coef_[f] = -ratio(sums_[f], qq_[d][f]);
    add_scaled(team, a, F, coef_.data(), q_[d].data(), q);
    add_scaled(team, a, F, coef_.data(), z_[d].data(), z);
  }
  dots(team, a, F, {{q, q, qq_[next_].data()}, {q, it_.r.data(), sums_.data()}});
  for (int32_t f = 0; f < F; ++f) coef_[f] = ratio(sums_[f], qq_[next_][f]);
  update_unknowns(it_, coef_.data(), z, change);
  for (int32_t f = 0; f < F; ++f) coef_[f] = -coef_[f];
  add_scaled(team, a, F, coef_.data(), q, it_.r.data());
  // Back at 0 the next step orthogonalises against nothing and reuses the blocks; each qq_ is
  // rewritten before it is read again.
  next_ = next_ + 1 == static_cast<int32_t>(z_.size()) ? 0 : next_ + 1;
}

}  // namespace mg
