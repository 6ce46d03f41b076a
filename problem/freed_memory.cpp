// Giving the C library's freed memory back to the system, in a unit of its
// own so that nothing else of the heap's is pulled in with it.
#include "problem.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void return_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
