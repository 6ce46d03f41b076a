// points_bare_timing FILE REPEATS
//
// Reads margin (3 doubles), sector (8) and N x 3 column-major points from
// FILE, the rest of the file, in the machine's byte order. Tests every point
// with point_in_ring_sector in a plain loop, REPEATS times, and prints the
// fastest run in nanoseconds per point and how many points were inside.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ring_sector.h"

namespace {

std::vector<double> read_doubles(const char *path) {
  std::vector<double> values;
  std::FILE *file = std::fopen(path, "rb");
  if (!file) return values;
  double value;
  while (std::fread(&value, sizeof value, 1, file) == 1) values.push_back(value);
  std::fclose(file);
  return values;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE REPEATS\n", argv[0]);
    return 2;
  }
  const std::vector<double> values = read_doubles(argv[1]);
  const int repeats = std::max(1, std::atoi(argv[2]));
  const size_t header = kMarginValues + kSectorValues;
  if (values.size() < header || (values.size() - header) % 3 != 0) {
    std::fprintf(stderr, "%s: expected 11 + 3N doubles, got %zu\n", argv[1], values.size());
    return 2;
  }
  const RingMargin margin = ring_margin_from(values.data());
  const RingSector sector = ring_sector_from(values.data() + kMarginValues);
  const size_t count = (values.size() - header) / 3;
  const double *x = values.data() + header;
  const double *y = x + count;
  const double *z = y + count;

  std::vector<double> inside(count);
  double best_seconds = 0.0;
  for (int run = 0; run < repeats; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t r = 0; r < count; ++r)
      inside[r] = point_in_ring_sector({x[r], y[r], z[r]}, margin, sector);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (run == 0 || elapsed.count() < best_seconds) best_seconds = elapsed.count();
  }
  size_t inside_count = 0;
  for (double v : inside) inside_count += v == 1.0;
  std::printf("%.6g %zu\n", count ? best_seconds * 1e9 / count : 0.0, inside_count);
  return 0;
}
