#include "scratch_failure.h"

#include <cstdlib>

#include "relax.h"

namespace {

bool g_fail_next = false;
size_t g_requests = 0;

}  // namespace

void scratch_failure::fail_next() { g_fail_next = true; }

void scratch_failure::disarm() { g_fail_next = false; }

size_t scratch_failure::requests() { return g_requests; }

void *relax_scratch_malloc(size_t bytes) {
  ++g_requests;
  if (g_fail_next) {
    g_fail_next = false;
    return nullptr;
  }
  return std::malloc(bytes);
}
