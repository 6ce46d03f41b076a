// A mesh problem as plain vectors, random meshes with awkward values, and the
// relaxation written straight from its formula: the oracle that every
// implementation of the solver is compared with, bit for bit.
#ifndef TESTS_RELAX_REFERENCE_H
#define TESTS_RELAX_REFERENCE_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "standin_host.h"

struct Mesh {
  int nrows = 0, ncols = 0;
  std::vector<double> potential;    // nrows x ncols, column-major
  std::vector<double> coefficient;
  std::vector<double> node_flag;    // nnodes
  int nbrows = 0, K = 0;
  std::vector<double> neighbours;   // nbrows x K, column-major

  int nnodes() const { return static_cast<int>(node_flag.size()); }

  // The six arguments of laplace_relax.
  std::vector<standin::Value> arguments(double max_sweeps, double tolerance) const {
    return {standin::scalar(max_sweeps), standin::scalar(tolerance),
            standin::matrix(nrows, ncols, potential), standin::column(coefficient),
            standin::column(node_flag), standin::matrix(nbrows, K, neighbours)};
  }
};

// A 1-D line of n nodes with fixed ends 0 and 1, free nodes at 0.5: slow to converge.
inline Mesh line_mesh(int n) {
  Mesh m;
  m.nrows = n;
  m.ncols = 1;
  m.potential.assign(n, 0.5);
  m.potential.front() = 0.0;
  m.potential.back() = 1.0;
  m.coefficient.assign(n, 1.0);
  m.node_flag.assign(n, -1.0);
  m.node_flag.front() = m.node_flag.back() = 0.0;
  m.nbrows = n;
  m.K = 2;
  m.neighbours.assign(2 * n, 0.0);
  for (int i = 1; i < n - 1; ++i) {
    m.neighbours[i] = i;          // node i-1, 1-based
    m.neighbours[i + n] = i + 2;  // node i+1
  }
  return m;
}

// Four nodes in a chain, nodes 2 and 3 (1-based) free; the fixed end nodes'
// neighbour rows are padded with 0, as callers do.
inline Mesh padded_chain(int ncols) {
  Mesh m;
  m.nrows = 4;
  m.ncols = ncols;
  for (int c = 0; c < ncols; ++c) m.potential.insert(m.potential.end(), {0.0, 0.3, 0.6, 1.0 + c});
  m.coefficient = {1.0, 2.0, 3.0, 4.0};
  m.node_flag = {0.0, -1.0, -1.0, 1.0};
  m.nbrows = 4;
  m.K = 2;
  m.neighbours = {0.0, 1.0, 2.0, 0.0, 0.0, 3.0, 4.0, 0.0};
  return m;
}

inline bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Equal bits, except that any NaN equals any NaN: where two NaN operands meet,
// which one's sign and payload survive depends on the order in which the
// compiler put the operands, which IEEE 754 leaves open; the solver leaves a
// NaN's sign and payload unspecified on every path. Signed zeros, subnormals
// and infinities must still match exactly.
inline bool same_numbers(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return false;
  for (size_t e = 0; e < a.size(); ++e)
    if (std::memcmp(&a[e], &b[e], sizeof(double)) != 0 && !(std::isnan(a[e]) && std::isnan(b[e])))
      return false;
  return true;
}

// One sweep: g = sum_k (c_i + c_jk) u(jk,c) / (K c_i + sum_k c_jk), the
// products summed from 0.0 in ascending k, nodes in ascending order, in place;
// u(i,c) becomes g, or u + omega (g - u) for omega != 1 and a finite u.
inline void reference_sweep(Mesh &m, double omega = 1.0) {
  for (int i = 0; i < m.nnodes(); ++i) {
    if (!(m.node_flag[i] == -1.0)) continue;
    const double ci = m.coefficient[i];
    int j[6];
    double coeff_sum = 0.0;
    for (int k = 0; k < m.K; ++k) {
      j[k] = static_cast<int>(m.neighbours[i + k * m.nbrows]) - 1;
      coeff_sum = coeff_sum + m.coefficient[j[k]];
    }
    const double total = static_cast<double>(m.K) * ci + coeff_sum;
    std::vector<double> row(m.ncols);
    for (int c = 0; c < m.ncols; ++c) {
      double sum = 0.0;
      for (int k = 0; k < m.K; ++k) {
        const double product = (m.coefficient[j[k]] + ci) * m.potential[j[k] + c * m.nrows];
        sum = sum + product;
      }
      row[c] = sum / total;
    }
    for (int c = 0; c < m.ncols; ++c) {
      double &u = m.potential[i + c * m.nrows];
      if (omega != 1.0 && std::isfinite(u)) {
        const double step = row[c] - u;
        const double scaled = omega * step;
        u = u + scaled;
      } else {
        u = row[c];
      }
    }
  }
}

inline std::string format_line(const char *format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

struct ReferenceSolve {
  std::vector<double> potential;
  std::string console;  // all printed text
  int sweeps = 0;
  double max_change = std::numeric_limits<double>::quiet_NaN();
};

// The whole iteration with its console text; max_sweeps already converted.
inline ReferenceSolve reference_solve(Mesh m, int32_t max_sweeps, double tolerance,
                                      double omega = 1.0) {
  ReferenceSolve out;
  const std::string limit = "stopping criterion: maximum iteration number reached\n";
  for (int sweep = 0; sweep < max_sweeps; ++sweep) {
    const std::vector<double> before = m.potential;
    reference_sweep(m, omega);
    double largest = -1.0;
    for (size_t e = 0; e < before.size(); ++e) {
      const double d = std::fabs(m.potential[e] - before[e]);
      if (d > largest) largest = d;
    }
    out.sweeps = sweep + 1;
    out.max_change = largest;
    if (sweep % 100 == 0)
      out.console += "it=" + std::to_string(sweep) + "\n" + format_line("delta=%+.0e\n", largest);
    if (tolerance > largest) {
      out.console += "stopping criterion: calculation precision reached\n";
      out.potential = m.potential;
      return out;
    }
  }
  out.console += limit;
  out.potential = m.potential;
  return out;
}

// Values that shake out order-of-operation and special-value differences.
inline double awkward_value(std::mt19937_64 &rng) {
  std::uniform_int_distribution<int> pick(0, 19);
  std::uniform_real_distribution<double> uniform(-2.0, 2.0);
  switch (pick(rng)) {
    case 0: return 0.0;
    case 1: return -0.0;
    case 2: return 4.9e-324;
    case 3: return -2.2e-308 * uniform(rng);
    case 4: return std::numeric_limits<double>::quiet_NaN();
    case 5: return std::numeric_limits<double>::infinity();
    case 6: return 1e300;
    default: return uniform(rng);
  }
}

inline double awkward_coefficient(std::mt19937_64 &rng) {
  std::uniform_int_distribution<int> pick(0, 11);
  std::uniform_real_distribution<double> uniform(0.0, 3.0);
  switch (pick(rng)) {
    case 0: return 0.0;
    case 1: return 1.0;
    case 2: return 0.5;
    case 3: return 1e-310;
    case 4: return -0.0;
    default: return uniform(rng);
  }
}

// A random valid mesh: every K, several columns, duplicate and self
// neighbours, fractional neighbour numbers, flags 0, 1, 2.5 and NaN, fewer
// swept nodes than rows, zero coefficients, signed zeros and subnormals.
// `special_values` adds NaN and infinite potentials.
inline Mesh random_mesh(std::mt19937_64 &rng, bool special_values = true, int max_rows = 40,
                        int max_cols = 6) {
  std::uniform_int_distribution<int> rows_dist(1, max_rows), cols_dist(1, max_cols),
      k_dist(1, 6), percent(0, 99);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0), fraction(0.0, 0.999);
  Mesh m;
  m.nrows = rows_dist(rng);
  m.ncols = cols_dist(rng);
  m.K = k_dist(rng);
  const int nnodes = percent(rng) < 30 ? std::uniform_int_distribution<int>(0, m.nrows)(rng)
                                       : m.nrows;
  m.nbrows = nnodes + (percent(rng) < 20 ? 3 : 0);
  for (int e = 0; e < m.nrows * m.ncols; ++e)
    m.potential.push_back(special_values ? awkward_value(rng) : uniform(rng));
  const int coefficients = m.nrows + (percent(rng) < 20 ? 2 : 0);
  for (int n = 0; n < coefficients; ++n) m.coefficient.push_back(awkward_coefficient(rng));
  const double fixed_flags[] = {0.0, 1.0, 2.5, std::numeric_limits<double>::quiet_NaN()};
  for (int n = 0; n < nnodes; ++n)
    m.node_flag.push_back(percent(rng) < 75 ? -1.0 : fixed_flags[percent(rng) % 4]);
  std::uniform_int_distribution<int> node_dist(1, m.nrows);
  m.neighbours.assign(static_cast<size_t>(m.nbrows) * m.K, 0.0);
  for (int i = 0; i < m.nbrows; ++i) {
    for (int k = 0; k < m.K; ++k) {
      const int roll = percent(rng);
      double number = node_dist(rng);
      if (roll < 10) number = i + 1;                                      // itself
      else if (roll < 20 && k > 0) number = m.neighbours[i + (k - 1) * m.nbrows];  // twice
      else if (roll < 35) number += fraction(rng);                        // 2.9 names row 1
      const bool fixed = i >= nnodes || m.node_flag[i] != -1.0;
      m.neighbours[i + k * m.nbrows] = fixed && roll > 80 ? 0.0 : number;
    }
  }
  return m;
}

#endif
