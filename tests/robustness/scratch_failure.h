// Failing scratch allocations on demand. Linked into a test program, this
// replaces relax_scratch_malloc (relax/relax_scratch_malloc.cpp): the module's
// own unit is then never taken from its library.
#ifndef TESTS_ROBUSTNESS_SCRATCH_FAILURE_H
#define TESTS_ROBUSTNESS_SCRATCH_FAILURE_H

#include <cstddef>

namespace scratch_failure {

// The next scratch allocation returns null; the ones after it succeed.
void fail_next();
// The n-th scratch allocation from now (1: the next) returns null.
void fail_request(size_t n);
// Takes back a fail_next that no allocation has met yet.
void disarm();
// Scratch allocations asked for since the program started.
size_t requests();

}  // namespace scratch_failure

#endif
