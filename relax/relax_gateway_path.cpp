// The sweep path of gateway calls, in a unit of its own: a test program links
// a replacement of gateway_sweep_path ahead of the module's library to force
// a path through the gateway. The modules always let relax_solve choose.
#include "relax.h"

SweepPath gateway_sweep_path() { return {}; }
