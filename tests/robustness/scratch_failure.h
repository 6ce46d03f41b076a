// The solver's own allocations, failing or guarded on demand. Linked into a
// test program, this replaces relax_scratch_malloc and relax_scratch_free
// (relax/relax_scratch_malloc.cpp): the module's own unit is then never taken
// from its library.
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

// While one lives, every allocation ends exactly where an inaccessible page
// begins, so that a read or write one byte past the end of any array the
// solver allocates faults (where the platform has page protection).
class GuardPages {
 public:
  GuardPages();
  ~GuardPages();
  GuardPages(const GuardPages &) = delete;
  GuardPages &operator=(const GuardPages &) = delete;
};

}  // namespace scratch_failure

#endif
