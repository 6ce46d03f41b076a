// Sparse matrices of the multigrid hierarchy and the operations on blocks of
// fields. A block holds n x F values node-major (a node's F fields side by
// side, entry (i, f) at i * F + f); every operation runs the same scalar
// operations in the same order in each field, so fields never mix.
#ifndef MULTIGRID_MG_MATRIX_H
#define MULTIGRID_MG_MATRIX_H

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "mg_poll.h"
#include "mg_team.h"
#include "problem.h"

namespace mg {

using Block = std::vector<double, TeamTouched<double>>;

// n zeros whose pages the team (if any) maps.
inline Block zero_block(const Workers &w, size_t n) { return Block(n, TeamTouched<double>(w)); }
// The same, zeroed a slice at a time with a poll between (a factor's
// gigabyte takes a good part of a second).
Block zero_block(const Workers &w, size_t n, Poll *poll);

// The number of fields, fixed at compile time for the common counts so that
// the loops over a node's fields unroll; the operations are the same either way.
template <size_t N>
struct FixedFields {
  static constexpr bool fixed = true;
  static constexpr size_t count = N;
  static constexpr size_t size() { return N; }
};
struct AnyFields {
  static constexpr bool fixed = false;
  size_t n;
  size_t size() const { return n; }
};

// Runs body(acc) with room for one node's fields: a local array where the
// count is fixed (it stays in registers) or small, else heap memory.
constexpr size_t kRowOnStack = 32;
template <class Fields, class Body>
void with_row(Fields fields, Body &&body) {
  if constexpr (Fields::fixed) {
    double acc[Fields::count];
    body(acc);
  } else if (fields.size() <= kRowOnStack) {
    double acc[kRowOnStack];
    body(acc);
  } else {
    std::vector<double> acc(fields.size());
    body(acc.data());
  }
}

template <class Body>
void by_fields(int32_t fields, Body &&body) {
  switch (fields) {
    case 1: body(FixedFields<1>{}); return;
    case 2: body(FixedFields<2>{}); return;
    case 3: body(FixedFields<3>{}); return;  // 2 fields and the bound's column
    case 4: body(FixedFields<4>{}); return;
    case 5: body(FixedFields<5>{}); return;  // 4 fields and the bound's column
    case 6: body(FixedFields<6>{}); return;
    case 7: body(FixedFields<7>{}); return;  // 6 fields and the bound's column
    case 8: body(FixedFields<8>{}); return;
    default: body(AnyFields{static_cast<size_t>(fields)});
  }
}

// A square matrix: its diagonal apart, the off-diagonal entries of each row
// in compressed rows, in ascending column order once prepared.
template <class T>
using Values = std::vector<T, TeamTouched<T>>;

struct Matrix {
  int32_t n = 0;
  Values<int32_t> start = {0};  // n + 1
  Values<int32_t> upper;        // each row's first entry right of the diagonal
  Values<int32_t> column;
  Values<double> value;
  Values<double> diagonal;
  std::vector<double> inverse_diagonal;  // 1 / diagonal, for the smoother
  // The rows' blocks: block b holds rows blocks[b] ... blocks[b+1]-1 (empty:
  // one block of all rows). The smoother sweeps each block on its own.
  std::vector<int32_t> blocks;

  size_t entries() const { return column.size(); }
  int32_t block_count() const { return blocks.empty() ? 1 : static_cast<int32_t>(blocks.size()) - 1; }
  int32_t block_begin(int32_t b) const { return blocks.empty() ? 0 : blocks[b]; }
  int32_t block_end(int32_t b) const { return blocks.empty() ? n : blocks[b + 1]; }
  size_t bytes() const;
  // Sorts each row's entries by column, sets `upper` and the inverse diagonal.
  void prepare(Poll *poll = nullptr, const Workers &w = Workers());
};

// 2^-e with d 4^-e in [0.5, 2): exact to apply, and it brings entries of
// 1e-300 and 1e300 alike to the size of one.
double power_of_two_scale(double d);

// a = S a S for S = diag(scale).
void scale_symmetrically(Matrix &a, const std::vector<double> &scale, Poll *poll = nullptr,
                         const Workers &w = Workers());

// The rows of `chunks` (each a matrix of consecutive rows, its columns
// those of the whole) one after another, in order; the chunks are emptied.
// The rows' memory is first written on w's team.
Matrix joined_rows(std::vector<Matrix> &chunks, const Workers &w);

// Empty chunks for the row chunks of [0, rows) (mg_team.h), each with room
// for its rows and for entries_of(first, last) entries, made on the calling
// thread. A team's member then fills its chunk without allocating: memory
// allocated on a member and freed stays in that member's arena, where the
// calling thread's later allocations cannot use it.
template <class EntriesOf>
std::vector<Matrix> chunks_with_room(int32_t rows, EntriesOf &&entries_of) {
  std::vector<Matrix> chunks(chunks_of(rows));
  for (size_t c = 0; c < chunks.size(); ++c) {
    const int32_t first = static_cast<int32_t>(c) * kChunkRows;
    const int32_t last = std::min(rows, first + kChunkRows);
    const size_t entries = entries_of(first, last);
    chunks[c].start.reserve(static_cast<size_t>(last - first) + 1);
    chunks[c].diagonal.reserve(static_cast<size_t>(last - first));
    chunks[c].column.reserve(entries);
    chunks[c].value.reserve(entries);
  }
  return chunks;
}

// The transpose of the off-diagonal part, rows in ascending order (the
// diagonal is copied).
Matrix transposed(const Matrix &a, Poll *poll = nullptr);

// Whether a(i, j) == a(j, i) for every entry, compared exactly (rows sorted).
bool is_symmetric(const Matrix &a, Poll *poll = nullptr, const Workers &w = Workers());

// (A + A^T) / 2 with the entries of the rows of A first.
Matrix symmetrised(const Matrix &a, Poll *poll = nullptr);

// Splits the rows into blocks of about `reach_multiple` times the rows'
// median reach (their farthest column's distance), a sixteenth of the rows
// at most and `min_rows` at least; a matrix of fewer than twice as many rows
// stays one block.
void split_into_blocks(Matrix &a, int32_t min_rows, int32_t reach_multiple);

// y = A x; r = b - A x, the products taken off b one by one (r may be b).
void multiply(const Workers &w, const Matrix &a, int32_t fields, const double *x, double *y);
void residual(const Workers &w, const Matrix &a, int32_t fields, const double *b, const double *x,
              double *r);

// Per-field sums over a's rows: out[f] = sum_i a(i, f) * b(i, f), each
// block's from 0.0 in ascending i, then the blocks' sums from 0.0 in block
// order, so that the bits do not depend on who sums which block.
struct DotPair {
  const double *a, *b;
  double *out;
};
template <size_t P>
void dots(const Workers &w, const Matrix &a, int32_t fields, const DotPair (&pairs)[P]);
inline void dot(const Workers &w, const Matrix &a, int32_t fields, const double *x,
                const double *y, double *out) {
  dots(w, a, fields, {{x, y, out}});
}

// y(i, f) = y(i, f) + s[f] * x(i, f) over a's rows.
void add_scaled(const Workers &w, const Matrix &a, int32_t fields, const double *s,
                const double *x, double *y);

template <size_t P>
void dots(const Workers &w, const Matrix &a, int32_t fields, const DotPair (&pairs)[P]) {
  const size_t blocks = a.block_count();
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    // Block b's sums of pair q at partial[b * stride + q * F], each block's
    // on cache lines of its own.
    const size_t stride = (P * F + 7) / 8 * 8;
    std::vector<double> partial(blocks * stride);
    w.for_blocks(a, fields, [&](int32_t block) {
      double *sums = partial.data() + block * stride;
      auto sum_block = [&](double *acc) {
        std::fill(acc, acc + P * F, 0.0);
        for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i)
          for (size_t q = 0; q < P; ++q) {
            const DotPair &d = pairs[q];
            for (size_t f = 0; f < F; ++f)
              acc[q * F + f] = acc[q * F + f] + d.a[i * F + f] * d.b[i * F + f];
          }
        std::copy(acc, acc + P * F, sums);
      };
      if constexpr (decltype(fields_type)::fixed) {
        double acc[P * decltype(fields_type)::count];
        sum_block(acc);
      } else {
        std::vector<double> acc(P * F);
        sum_block(acc.data());
      }
    });
    for (size_t q = 0; q < P; ++q) {
      double *out = pairs[q].out;
      std::fill(out, out + F, 0.0);
      for (size_t b = 0; b < blocks; ++b)
        for (size_t f = 0; f < F; ++f) out[f] = out[f] + partial[b * stride + q * F + f];
    }
  });
}

template <class Body>
void Workers::for_blocks(const Matrix &a, int32_t fields, Body &&body) const {
  const int32_t blocks = a.block_count();
  for_each(blocks, on_team(a.n, fields, blocks), body);
}

// largest[k] for k < count: the largest over a's blocks of what
// body(block, block_largest) leaves in block_largest[k], each block's
// starting from `start` (and `largest` too). A max in any order, a NaN
// never taken: the same whoever runs which block.
template <class Body>
void largest_over_blocks(const Workers &w, const Matrix &a, int32_t fields, size_t count,
                         double start, double *largest, Body &&body) {
  std::vector<double> per_block(static_cast<size_t>(a.block_count()) * count, start);
  w.for_blocks(a, fields, [&](int32_t block) { body(block, per_block.data() + block * count); });
  std::fill(largest, largest + count, start);
  for (size_t e = 0; e < per_block.size(); ++e)
    if (per_block[e] > largest[e % count]) largest[e % count] = per_block[e];
}

}  // namespace mg

#endif
