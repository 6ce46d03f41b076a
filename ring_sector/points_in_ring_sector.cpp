// inside[r] = point_in_ring_sector((x[r], y[r], z[r]), margin, sector), r = 0 ... count-1.
#include "ring_sector.h"

void points_in_ring_sector(const double *points, size_t count, const RingMargin &margin,
                           const RingSector &sector, double *inside) {
  // The columns are found by offset alone, so points must hold 3 * count values: with count 4, y
  // starts at points[4] and z at points[8].
  const double *x = points;
  const double *y = points + count;
  const double *z = points + 2 * count;
  for (size_t r = 0; r < count; ++r)
    inside[r] = point_in_ring_sector({x[r], y[r], z[r]}, margin, sector);
}
