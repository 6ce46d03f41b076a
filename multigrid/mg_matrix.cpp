/*
 * Builds and reshapes sparse matrices in compressed rows and applies them to blocks of fields.
 * Joining, transposing and symmetrising fill only the basic arrays; prepare() then sorts each row
 * and derives upper and the inverse diagonal. The symmetry test and the block splitting both rely
 * on sorted rows. The blocks chosen here are the units of work of the products at the end, where
 * each row writes only its own output.
 */
#include "mg_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mg {

size_t Matrix::bytes() const {
  return sizeof(int32_t) * (start.capacity() + upper.capacity() + column.capacity()) +
         sizeof(double) * (value.capacity() + diagonal.capacity() + inverse_diagonal.capacity());
}

void Matrix::prepare(Poll *poll, const Workers &w) {
  inverse_diagonal.resize(n);
  upper.resize(n);
  for_row_chunks(w, n, poll, [&](int32_t, int32_t first, int32_t last) {
    for (int32_t i = first; i < last; ++i) {
      // The diagonal must not be zero, or the smoother's factor becomes infinite.
      inverse_diagonal[i] = 1.0 / diagonal[i];
      // Rows are short: insertion sort by column.
      for (int32_t e = start[i] + 1; e < start[i + 1]; ++e) {
        const int32_t c = column[e];
        const double v = value[e];
        int32_t to = e;
        for (; to > start[i] && column[to - 1] > c; --to) {
          column[to] = column[to - 1];
          value[to] = value[to - 1];
        }
        column[to] = c;
        value[to] = v;
      }
      // The diagonal is not among the entries, so this splits the row cleanly: row 4 with columns
      // 1, 3, 7 from entry 10 on gets upper = 12. With nothing to the right it is the row's end.
      upper[i] = static_cast<int32_t>(
          std::upper_bound(column.begin() + start[i], column.begin() + start[i + 1], i) -
          column.begin());
    }
  });
}

// For d = 8 = 0.5 * 2^4 the exponent is 4, e = 2 and the scale 1/4, which brings d to 0.5. The
// sign bit is masked off, so only the size of d counts.
double power_of_two_scale(double d) {
  // The exponent E of d = m 2^E, m in [0.5, 1), from the bits where d is
  // normal (frexp's answer, without its cost); 2^-e built from bits likewise.
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const int field = static_cast<int>((bits >> 52) & 0x7ff);
  int exponent = field - 1022;
  // A zero field means a subnormal or zero, whose exponent the bits do not give directly; for zero
  // frexp sets 0 and the scale is 1.
  if (field == 0) std::frexp(d, &exponent);
  // Half the exponent rounded down. Plain division rounds towards zero: d = 0.3 has exponent -1,
  // and e = 0 would leave it below 0.5, while e = -1 gives 0.3 * 4 = 1.2.
  const int e = exponent >= 0 ? exponent / 2 : -((1 - exponent) / 2);
  // A power of two has an empty fraction, so the biased exponent is the whole number; e is at most
  // 512 in size or 537 below zero, which keeps it in the normal range.
  const uint64_t scale_bits = static_cast<uint64_t>(1023 - e) << 52;
  double scale;
  std::memcpy(&scale, &scale_bits, sizeof scale);
  return scale;
}

// The inverse diagonal is not rescaled along, so prepare() has to run after this.
void scale_symmetrically(Matrix &a, const std::vector<double> &scale, Poll *poll,
                         const Workers &w) {
  for_row_chunks(w, a.n, poll, [&](int32_t, int32_t first, int32_t last) {
    for (int32_t i = first; i < last; ++i) {
      // One factor at a time: for a tiny diagonal the square of the scale alone could overflow
      // although the result is near one.
      a.diagonal[i] = (scale[i] * a.diagonal[i]) * scale[i];
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e)
        a.value[e] = (scale[i] * a.value[e]) * scale[a.column[e]];
    }
  });
}

Matrix joined_rows(std::vector<Matrix> &chunks, const Workers &w) {
  // Each chunk's first row and entry in the whole.
  std::vector<size_t> first_row(chunks.size() + 1, 0), first_entry(chunks.size() + 1, 0);
  for (size_t c = 0; c < chunks.size(); ++c) {
    first_row[c + 1] = first_row[c] + chunks[c].diagonal.size();
    first_entry[c + 1] = first_entry[c] + chunks[c].column.size();
  }
  const size_t rows = first_row.back(), entries = first_entry.back();
  Matrix m;
  m.n = static_cast<int32_t>(rows);
  m.start = Values<int32_t>(rows + 1, 0, TeamTouched<int32_t>(w));
  m.diagonal = Values<double>(rows, 0.0, TeamTouched<double>(w));
  m.column = Values<int32_t>(entries, 0, TeamTouched<int32_t>(w));
  m.value = Values<double>(entries, 0.0, TeamTouched<double>(w));
  // The copy below leaves out each chunk's last start, as it equals the next chunk's first; only
  // the end of the whole is left to set.
  m.start[rows] = static_cast<int32_t>(entries);
  const int32_t count = static_cast<int32_t>(chunks.size());
  w.for_each(count, w.on_team(m.n, 1, count), [&](int32_t c) {
    const Matrix &chunk = chunks[c];
    // A chunk's starts count from its own first entry: after a chunk of 3 rows and 5 entries, the
    // next one's start 0 becomes m.start[3] = 5. The target ranges are disjoint, so the chunks
    // need no locking.
    const int32_t offset = static_cast<int32_t>(first_entry[c]);
    for (size_t r = 0; r + 1 < chunk.start.size(); ++r)
      m.start[first_row[c] + r] = offset + chunk.start[r];
    std::copy(chunk.diagonal.begin(), chunk.diagonal.end(), m.diagonal.begin() + first_row[c]);
    std::copy(chunk.column.begin(), chunk.column.end(), m.column.begin() + first_entry[c]);
    std::copy(chunk.value.begin(), chunk.value.end(), m.value.begin() + first_entry[c]);
  });
  for (Matrix &chunk : chunks) chunk = Matrix();
  return m;
}

Block zero_block(const Workers &w, size_t n, Poll *poll) {
  constexpr size_t kSlice = size_t{1} << 22;
  Block b(TeamTouched<double>{w});
  // Room for everything first, so that growing by slices neither moves nor copies what is already
  // zeroed.
  b.reserve(n);
  while (b.size() < n) {
    b.resize(std::min(n, b.size() + kSlice));
    if (poll) poll->ticks(Poll::kRows);
  }
  return b;
}

Matrix transposed(const Matrix &a, Poll *poll) {
  Matrix t;
  t.n = a.n;
  t.diagonal = a.diagonal;
  t.start.assign(a.n + 1, 0);
  // Counts row j's entries one place further on, so that the running sum below turns the counts
  // into starts.
  for (const int32_t j : a.column) ++t.start[j + 1];
  for (int32_t i = 0; i < a.n; ++i) t.start[i + 1] += t.start[i];
  t.column.resize(a.entries());
  t.value.resize(a.entries());
  std::vector<int32_t> next(t.start.begin(), t.start.end() - 1);
  for (int32_t i = 0; i < a.n; ++i) {
    tick(poll);
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
      // next[j] is the first free slot of row j. As i ascends, each row of the transpose comes out
      // sorted by column without a sort.
      const int32_t slot = next[a.column[e]]++;
      t.column[slot] = i;
      t.value[slot] = a.value[e];
    }
  }
  return t;
}

namespace {

// The value at (i, j) of a matrix with sorted rows, with whether it is stored.
bool find_entry(const Matrix &a, int32_t i, int32_t j, double &value) {
  const auto first = a.column.begin() + a.start[i], last = a.column.begin() + a.start[i + 1];
  const auto at = std::lower_bound(first, last, j);
  if (at == last || *at != j) return false;
  value = a.value[at - a.column.begin()];
  return true;
}

}  // namespace

bool is_symmetric(const Matrix &a, Poll *poll, const Workers &w) {
  // One char per chunk and not vector<bool>, whose packed bits would have several threads writing
  // the same word.
  std::vector<char> mirrored_everywhere(chunks_of(a.n), 1);
  for_row_chunks(w, a.n, poll, [&](int32_t chunk, int32_t first, int32_t last) {
    for (int32_t i = first; i < last; ++i)
      for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
        double mirrored;
        // `mirrored` is set only when the entry is found, and is read only then. An entry without
        // a stored mirror counts as unsymmetric even if it is 0, and so does a NaN.
        if (!find_entry(a, a.column[e], i, mirrored) || !(mirrored == a.value[e])) {
          mirrored_everywhere[chunk] = 0;
          // Ends this chunk only; the others look on and keep their own flags.
          return;
        }
      }
  });
  return std::find(mirrored_everywhere.begin(), mirrored_everywhere.end(), 0) ==
         mirrored_everywhere.end();
}

Matrix symmetrised(const Matrix &a, Poll *poll) {
  const Matrix t = transposed(a, poll);
  Matrix s;
  s.n = a.n;
  s.diagonal = a.diagonal;
  // Where column j sits in the row being built, or -1 if it is not there yet.
  std::vector<int32_t> slot(a.n, -1);
  for (int32_t i = 0; i < a.n; ++i) {
    tick(poll);
    const int32_t first = static_cast<int32_t>(s.column.size());
    auto add = [&](int32_t j, double v) {
      if (slot[j] < 0) {
        slot[j] = static_cast<int32_t>(s.column.size());
        s.column.push_back(j);
        s.value.push_back(0.0);
      }
      // Entries 4 at (1, 2) and 2 at (2, 1) become 3 at both places; a 4 without a mirror becomes
      // 2 at both.
      s.value[slot[j]] = s.value[slot[j]] + 0.5 * v;
    };
    for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) add(a.column[e], a.value[e]);
    for (int32_t e = t.start[i]; e < t.start[i + 1]; ++e) add(t.column[e], t.value[e]);
    // Resets just the columns this row used, so the cost follows the entries and not n squared.
    for (size_t e = first; e < s.column.size(); ++e) slot[s.column[e]] = -1;
    s.start.push_back(static_cast<int32_t>(s.column.size()));
  }
  return s;
}

constexpr int64_t kMinBlocks = 16;

// Needs sorted rows, as a row's reach is read from its first and last entry alone.
void split_into_blocks(Matrix &a, int32_t min_rows, int32_t reach_multiple) {
  a.blocks.clear();
  if (a.n == 0) return;
  // The median reach: a few far couplings (between the cells of a mesh
  // numbered cell by cell, say) do not make every block large.
  std::vector<int32_t> reach(a.n, 0);
  for (int32_t i = 0; i < a.n; ++i)
    if (a.start[i + 1] > a.start[i])
      reach[i] = std::max(i - a.column[a.start[i]], a.column[a.start[i + 1] - 1] - i);
  std::nth_element(reach.begin(), reach.begin() + a.n / 2, reach.end());
  // At most a level's sixteenth, so that a team finds work on levels of
  // long reach (3-D) too.
  const int64_t rows = std::max<int64_t>(
      min_rows, std::min<int64_t>(int64_t{reach_multiple} * reach[a.n / 2], a.n / kMinBlocks));
  // With 100000 rows, a median reach of 100, a multiple of 32 and a minimum of 1024, rows is 3200
  // (below the cap of 6250) and count 31.
  const int64_t count = a.n / rows;
  if (count < 2) return;
  a.blocks.resize(count + 1);
  // The product can exceed 32 bits, hence the 64-bit b. Block sizes differ by one row at most, and
  // the last bound is exactly n.
  for (int64_t b = 0; b <= count; ++b) a.blocks[b] = static_cast<int32_t>(b * a.n / count);
}

// y must not overlap x: later rows still read x at nodes whose y is already written.
void multiply(const Workers &w, const Matrix &a, int32_t fields, const double *x, double *y) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    w.for_blocks(a, fields, [&](int32_t block) {
      with_row(fields_type, [&](double *acc) {
        for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i) {
          const double d = a.diagonal[i];
          for (size_t f = 0; f < F; ++f) acc[f] = d * x[i * F + f];
          for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
            const double v = a.value[e];
            const double *xj = x + a.column[e] * F;
            for (size_t f = 0; f < F; ++f) acc[f] = acc[f] + v * xj[f];
          }
          for (size_t f = 0; f < F; ++f) y[i * F + f] = acc[f];
        }
      });
    });
  });
}

void residual(const Workers &w, const Matrix &a, int32_t fields, const double *b, const double *x,
              double *r) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    w.for_blocks(a, fields, [&](int32_t block) {
      with_row(fields_type, [&](double *acc) {
        for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i) {
          const double d = a.diagonal[i];
          for (size_t f = 0; f < F; ++f) acc[f] = b[i * F + f] - d * x[i * F + f];
          for (int32_t e = a.start[i]; e < a.start[i + 1]; ++e) {
            const double v = a.value[e];
            const double *xj = x + a.column[e] * F;
            for (size_t f = 0; f < F; ++f) acc[f] = acc[f] - v * xj[f];
          }
          // Written once the row is done. Row i reads b only at node i, which is why r may be b;
          // it must not be x, which other rows still read.
          for (size_t f = 0; f < F; ++f) r[i * F + f] = acc[f];
        }
      });
    });
  });
}

// Touches node i alone in x and y, so no row depends on another; a negated s subtracts, as the
// solver steps use it.
void add_scaled(const Workers &w, const Matrix &a, int32_t fields, const double *s,
                const double *x, double *y) {
  by_fields(fields, [&](auto fields_type) {
    const size_t F = fields_type.size();
    w.for_blocks(a, fields, [&](int32_t block) {
      for (int32_t i = a.block_begin(block); i < a.block_end(block); ++i)
        for (size_t f = 0; f < F; ++f) y[i * F + f] = y[i * F + f] + s[f] * x[i * F + f];
    });
  });
}

}  // namespace mg
