// The direct solve of a level by its strongly connected parts, and when a
// level is worth it rather than further coarsening.
#ifndef MULTIGRID_MG_PARTS_LU_H
#define MULTIGRID_MG_PARTS_LU_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "mg_matrix.h"
#include "mg_nested_lu.h"
#include "mg_parts.h"

namespace mg {

// LU of each part, solved in the parts' order: dense with partial pivoting
// for parts of up to a few hundred rows (with one part, the dense
// factorisation of the whole level); for larger ones a profile factor in
// reverse Cuthill-McKee order or a nested-dissection factor, whichever
// takes less work.
class PartsLu {
 public:
  // Orders each part for its factor and counts what the factors take:
  // values() to hold, work() to make (size^2 and size^3 for a dense part;
  // infinite, with nothing planned, where a part is far too large or the
  // work passes `most_work`). Nested parts are ordered on `w`'s team.
  void plan(const Matrix &a, const StrongParts &parts, Poll *poll = nullptr,
            double most_work = std::numeric_limits<double>::infinity(),
            const Workers &w = Workers());
  double values() const { return values_; }
  double work() const { return work_; }
  // The factors of the planned parts; false at a zero pivot. `poll` ticks
  // as the eliminations go; nested parts' large fronts are eliminated on
  // `w`'s team.
  bool factor(const Matrix &a, Poll *poll = nullptr, const Workers &w = Workers());
  // x = A^-1 r for every field of the node-major blocks (x may be r);
  // nested parts take `w`'s team.
  void solve(int32_t fields, const double *r, double *x, const Workers &w = Workers());
  // The poll that the solves of nested parts (the longest) tick, or none.
  void poll_solves_with(Poll *poll) { poll_ = poll; }
  size_t bytes() const;
  // How the parts are factorised: those of each kind.
  enum Kind : char { Dense, Profile, Nested };
  int32_t parts_of_kind(Kind kind) const;

 private:
  // Where entry (k, c) of part p's factor lies (local positions).
  size_t entry(int32_t p, int32_t k, int32_t c) const;

  int32_t n_ = 0;
  int32_t largest_ = 0;  // rows of the largest part
  // Part p's rows in its factor's order: row_[part_start_[p] ...].
  std::vector<int32_t> part_start_, row_;
  std::vector<char> kind_;  // per part
  // Nested parts: each one's factor, and its rows' couplings among
  // themselves (local positions) until it is made.
  std::vector<int32_t> nested_of_;  // per part: its index among them, or -1
  std::vector<NestedLu> nested_;
  std::vector<Matrix> nested_rows_;
  Poll *poll_ = nullptr;
  std::vector<size_t> lu_start_;  // part p's factor at lu_[lu_start_[p]]
  std::vector<double> lu_;
  std::vector<int32_t> pivot_;  // dense parts: the local row swapped into place at each step
  // Profile parts, per row k: the first column of its envelope, and where
  // L(k, first ... k-1), U(first ... k-1, k) and U(k, k) lie, in that order.
  std::vector<int32_t> first_;
  std::vector<size_t> entry_start_;
  // The couplings of each part's rows to lower parts, as CSR over row_.
  std::vector<int32_t> out_start_, out_column_;
  std::vector<double> out_value_;
  std::vector<double> work_rows_;  // one part's right-hand sides
  double values_ = 0.0, work_ = 0.0;
};

// Levels this small are factorised whatever their parts.
constexpr int32_t kDirectSize = 80;

// Whether the level is to be factorised part by part rather than coarsened
// further: small, or in parts whose factors cost little more than the
// cycle's further levels would (more on one-way levels, where the cycle
// converges slowly; with `one_part`, a one-way level of a single part
// too). Plans `lu` where that is worth asking.
bool direct_by_parts_pays(const Matrix &a, const StrongParts &parts, bool symmetric,
                          bool one_part, PartsLu &lu, Poll *poll = nullptr,
                          const Workers &w = Workers());

}  // namespace mg

#endif
