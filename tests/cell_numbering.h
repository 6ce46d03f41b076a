// A numbering of a side x side grid's points (point x + side y) by cells of
// 16 x 16 in random order, and at random within each cell: neighbours near
// in the numbering within a cell, far across cells, as a mesher that numbers
// cell by cell leaves them. number[point] is the point's new number.
#ifndef TESTS_CELL_NUMBERING_H
#define TESTS_CELL_NUMBERING_H

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

inline std::vector<int32_t> shuffled_cell_numbering(int32_t side, std::mt19937_64 &rng) {
  constexpr int32_t kCell = 16;
  const int32_t cells = (side + kCell - 1) / kCell, n = side * side;
  std::vector<int32_t> cell_rank(static_cast<size_t>(cells) * cells);
  std::iota(cell_rank.begin(), cell_rank.end(), 0);
  std::shuffle(cell_rank.begin(), cell_rank.end(), rng);
  std::vector<std::pair<uint64_t, int32_t>> key(n);  // (cell rank, random), point
  for (int32_t p = 0; p < n; ++p) {
    const int32_t cell = (p % side) / kCell + cells * ((p / side) / kCell);
    key[p] = {static_cast<uint64_t>(cell_rank[cell]) << 32 | static_cast<uint32_t>(rng()), p};
  }
  std::sort(key.begin(), key.end());
  std::vector<int32_t> number(n);
  for (int32_t r = 0; r < n; ++r) number[key[r].second] = r;
  return number;
}

#endif
