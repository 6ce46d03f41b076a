// Error-free transformations (Knuth's two-sum, Dekker's two-product without
// a fused multiply-add): a + b and a * b as a rounded value plus its exact
// rounding error, barring overflow, and for products underflow.
#ifndef MULTIGRID_MG_EXACT_H
#define MULTIGRID_MG_EXACT_H

#include <limits>

namespace mg {

struct Pair {
  double high, low;
};

inline Pair two_sum(double a, double b) {
  const double s = a + b, bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

inline Pair split(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double high = c - (c - a);
  return {high, a - high};
}

inline Pair two_product(double a, double b) {
  const double p = a * b;
  const Pair x = split(a), y = split(b);
  return {p, x.low * y.low - (((p - x.high * y.high) - x.low * y.high) - x.high * y.low)};
}

// A sum of n terms accumulated by two_sum and two_product (Ogita, Rump and
// Oishi's Dot2): |result - exact| <= u |exact| + gamma_n^2 sum |terms|.
struct CompensatedSum {
  double sum = 0.0, error = 0.0, size = 0.0;
  void add(double a) {
    const Pair s = two_sum(sum, a);
    sum = s.high;
    error = error + s.low;
    size = size + (a < 0 ? -a : a);
  }
  void add_product(double a, double b) {
    const Pair p = two_product(a, b);
    const Pair s = two_sum(sum, p.high);
    sum = s.high;
    error = error + (s.low + p.low);
    const double m = p.high < 0 ? -p.high : p.high;
    size = size + m;
  }
  double result() const { return sum + error; }
};

// gamma_n^2 with a margin, for the bound above (and the rounding of the
// bound itself).
inline double compensated_rounding(int terms) {
  const double nu = (terms + 2) * (std::numeric_limits<double>::epsilon() / 2);
  return 1.01 * (nu / (1.0 - nu)) * (nu / (1.0 - nu));
}

}  // namespace mg

#endif
