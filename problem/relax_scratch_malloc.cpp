// The heap behind the solver's own memory, in a unit of its own: a test
// program links a replacement of relax_scratch_malloc and relax_scratch_free
// ahead of the module's library to make allocations fail or end against an
// inaccessible page. The modules themselves always use this one.
#include <cstdlib>

#include "problem.h"

void *relax_scratch_malloc(size_t bytes) { return std::malloc(bytes); }

void relax_scratch_free(void *block) { std::free(block); }
