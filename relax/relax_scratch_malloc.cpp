// The heap behind the solver's scratch, in a unit of its own: a test program
// links a replacement of relax_scratch_malloc ahead of the module's library to
// make allocations fail. The modules themselves always use this one.
#include <cstdlib>

#include "relax.h"

void *relax_scratch_malloc(size_t bytes) { return std::malloc(bytes); }
