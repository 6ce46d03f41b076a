// A sweep path for the calls a test makes through the gateway. Linked into a
// test program, forced_path.cpp replaces gateway_sweep_path
// (relax/relax_gateway_path.cpp): the module's own unit is then never taken
// from its library, and the path below holds for the program's calls.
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

}  // namespace forced_path

#endif
