#include "scratch_failure.h"

#include <cstdlib>

#include "relax.h"

namespace {

size_t g_fail_in = 0;  // requests until the one that fails; 0 for none
size_t g_requests = 0;

}  // namespace

void scratch_failure::fail_next() { fail_request(1); }

void scratch_failure::fail_request(size_t n) { g_fail_in = n; }

void scratch_failure::disarm() { g_fail_in = 0; }

size_t scratch_failure::requests() { return g_requests; }

void *relax_scratch_malloc(size_t bytes) {
  ++g_requests;
  if (g_fail_in > 0 && --g_fail_in == 0) return nullptr;
  return std::malloc(bytes);
}
