// A sweep path for the calls a test makes through the gateway, and a clock
// for every solve. Linked into a test program, forced_path.cpp replaces
// gateway_sweep_path and relax_clock_seconds (relax/relax_gateway_path.cpp):
// the module's own unit is then never taken from its library, and the path
// and clock below hold for the program's calls. The clock stands still unless
// a test makes it move, so that yields come only where the reports put them,
// however slowly the test runs.
#ifndef TESTS_FORCED_PATH_H
#define TESTS_FORCED_PATH_H

#include "relax.h"

namespace forced_path {

// The path of every gateway call from now on (the default: automatic).
void set(const SweepPath &path);

// Forces `path` while it lives, then restores the automatic choice.
struct Scope {
  explicit Scope(const SweepPath &path) { set(path); }
  ~Scope() { set({}); }
  Scope(const Scope &) = delete;
  Scope &operator=(const Scope &) = delete;
};

// Every read of the clock from now on advances it by `seconds` (0: it stands still).
void set_clock_step(double seconds);

// Advances the clock by `seconds` at every read while it lives.
struct ClockScope {
  explicit ClockScope(double seconds) { set_clock_step(seconds); }
  ~ClockScope() { set_clock_step(0.0); }
  ClockScope(const ClockScope &) = delete;
  ClockScope &operator=(const ClockScope &) = delete;
};

}  // namespace forced_path

#endif
