// inside = inside_ring_sector(point, margin, sector)
#include "mex.h"
#include "mex_args.h"
#include "ring_sector.h"

namespace {

enum { IN_POINT, IN_MARGIN, IN_SECTOR, IN_COUNT };
enum { OUT_INSIDE, OUT_COUNT };

const char *const kInputNames[IN_COUNT] = {"point", "margin", "sector"};
// The fewest values each slot must hold, in the order of the IN_ enumerators, so that one slot
// number picks both the name and the size.
const size_t kInputValues[IN_COUNT] = {kPointValues, kMarginValues, kSectorValues};

const MexModule kModule = {"inside_ring_sector",
                           "inside = inside_ring_sector(point, margin, sector)"};

}  // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  // The counts come first: MexInputs copies IN_COUNT entries of prhs, so a call with fewer must be
  // stopped before that.
  require_call_counts(kModule, nlhs, OUT_COUNT, nrhs, IN_COUNT, IN_COUNT);
  const MexInputs in(kModule, prhs, IN_COUNT);
  for (int slot = 0; slot < IN_COUNT; ++slot) {
    const MexArg arg = in.arg(slot, kInputNames[slot]);
    require_real_double_matrix(kModule, arg);
    // A minimum only: a longer array passes, and a row is taken as well as a column.
    require_values(kModule, arg, kInputValues[slot]);
  }

  plhs[OUT_INSIDE] = mxCreateDoubleMatrix(1, 1, mxREAL);

  mxGetPr(plhs[OUT_INSIDE])[0] =
      point_in_ring_sector(ring_point_from(mxGetPr(in.array(IN_POINT))),
                           ring_margin_from(mxGetPr(in.array(IN_MARGIN))),
                           ring_sector_from(mxGetPr(in.array(IN_SECTOR))));
}
