// Membership of a point in a cylindrical ring sector (axis parallel to z),
// each bound moved outward by a margin, or inward for a negative one.
#ifndef RING_SECTOR_RING_SECTOR_H
#define RING_SECTOR_RING_SECTOR_H

#include <cstddef>

// MSVC may fuse a * b + c under /fp:precise (before Visual Studio 2022, and
// with /arch:AVX2): every kernel that includes this header is compiled without.
#if defined(_MSC_VER) && !defined(__clang__)
#pragma fp_contract(off)
#endif

inline constexpr double kDegreesPerRadian = 57.29577951308232;  // 180 / pi

// Values in record order: how many each record holds.
inline constexpr int kPointValues = 3;
inline constexpr int kMarginValues = 3;
inline constexpr int kSectorValues = 8;

struct RingPoint {
  double x, y, z;
};

struct RingMargin {
  double axial;    // moves z_bottom down and z_top up
  double radial;   // moves r_inner in and r_outer out
  double angular;  // degrees; moves angle_start down and angle_end up
};

struct RingSector {
  double r_outer;
  double r_inner;      // 0 gives a solid sector
  double x_centre;
  double y_centre;
  double z_top;
  double z_bottom;
  double angle_start;  // degrees counter-clockwise from +x; may be negative
  double angle_end;
};

// The records read from consecutive doubles, in the order listed above.
RingPoint ring_point_from(const double *values);
RingMargin ring_margin_from(const double *values);
RingSector ring_sector_from(const double *values);

// 1.0 when the point lies in the sector enlarged by the margins, else 0.0.
// Bounds are inclusive; any NaN makes a comparison fail.
double point_in_ring_sector(const RingPoint &point, const RingMargin &margin,
                            const RingSector &sector);

// point_in_ring_sector for each row of a count x 3 column-major matrix (x, y
// and z columns, one point a row), written to inside[0 ... count-1].
void points_in_ring_sector(const double *points, size_t count, const RingMargin &margin,
                           const RingSector &sector, double *inside);

#endif
