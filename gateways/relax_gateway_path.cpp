// The sweep path and the clock of gateway calls, in a unit of their own: a
// test program links a replacement of both ahead of the module's library, to
// force a path through the gateway and to pace the yields by a clock of its
// own. The modules always let relax_solve choose, on the steady clock.
#include <chrono>

#include "relax.h"

SweepPath gateway_sweep_path() { return {}; }

double relax_clock_seconds() {
  const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since_epoch).count();
}
