// inside = inside_ring_sector_points(points, margin, sector)
#include <cstdint>

#include "mex.h"
#include "mex_args.h"
#include "ring_sector.h"

namespace {

enum { IN_POINTS, IN_MARGIN, IN_SECTOR, IN_COUNT };
enum { OUT_INSIDE, OUT_COUNT };

const char *const kInputNames[IN_COUNT] = {"points", "margin", "sector"};

const MexModule kModule = {"inside_ring_sector_points",
                           "inside = inside_ring_sector_points(points, margin, sector)"};

MexArg input(const MexInputs &in, int slot) { return in.arg(slot, kInputNames[slot]); }

// The number of points: rows of an N x 3 matrix, one point a row.
int32_t checked_point_count(const MexArg &points) {
  // The match is exact because arrays are stored by columns: in a 5 x 3 matrix x fills values 0 to
  // 4, y 5 to 9 and z 10 to 14. A single point given as a 3 x 1 column is refused.
  const int32_t columns = dimension_int32(kModule, points, 1);
  if (columns != kPointValues)
    raise_error(kModule, "pointColumns",
                "%s (argument %d) must have %d columns (x, y, z; one point a row), got %d.",
                points.name, points.slot + 1, kPointValues, columns);
  // Zero rows are allowed: a 0 x 3 input gives count 0 and a 0 x 1 result.
  return dimension_int32(kModule, points, 0);
}

}  // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  require_call_counts(kModule, nlhs, OUT_COUNT, nrhs, IN_COUNT, IN_COUNT);
  const MexInputs in(kModule, prhs, IN_COUNT);
  // This must precede checked_point_count, which looks at dimensions 0 and 1 only: an N x 3 x 2
  // array would otherwise pass as N points.
  for (int slot = 0; slot < IN_COUNT; ++slot) require_real_double_matrix(kModule, input(in, slot));
  const int32_t count = checked_point_count(input(in, IN_POINTS));
  // The points need no such check, as N rows of kPointValues columns already hold every value.
  require_values(kModule, input(in, IN_MARGIN), kMarginValues);
  require_values(kModule, input(in, IN_SECTOR), kSectorValues);

  const double *points = mxGetPr(in.array(IN_POINTS));  // read before the output is made
  const RingMargin margin = ring_margin_from(mxGetPr(in.array(IN_MARGIN)));
  const RingSector sector = ring_sector_from(mxGetPr(in.array(IN_SECTOR)));
  plhs[OUT_INSIDE] = mxCreateDoubleMatrix(count, 1, mxREAL);

  points_in_ring_sector(points, static_cast<size_t>(count), margin, sector,
                        mxGetPr(plhs[OUT_INSIDE]));
}
