#include "scratch_failure.h"

#include <cstdlib>
#include <map>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "relax.h"

namespace {

size_t g_fail_in = 0;  // requests until the one that fails; 0 for none
size_t g_requests = 0;
int g_guards = 0;      // GuardPages alive

// Guarded blocks: where each mapping starts and how long it is.
struct Mapping {
  void *base;
  size_t bytes;
};
std::map<void *, Mapping> &guarded_blocks() {
  static std::map<void *, Mapping> blocks;
  return blocks;
}

size_t page_bytes() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// `bytes` at the end of whole pages, followed by one page that may not be touched.
void *guarded_malloc(size_t bytes) {
  const size_t page = page_bytes();
  const size_t data_pages = (bytes + page - 1) / page;
  const size_t mapped = (data_pages + 1) * page;
#if defined(_WIN32)
  char *base = static_cast<char *>(VirtualAlloc(nullptr, mapped, MEM_COMMIT | MEM_RESERVE,
                                                PAGE_READWRITE));
  DWORD old;
  if (!base || !VirtualProtect(base + data_pages * page, page, PAGE_NOACCESS, &old))
    std::abort();
#else
  void *mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) std::abort();
  char *base = static_cast<char *>(mapping);
  if (mprotect(base + data_pages * page, page, PROT_NONE) != 0) std::abort();
#endif
  void *block = base + data_pages * page - bytes;
  guarded_blocks()[block] = {base, mapped};
  return block;
}

void guarded_free(const Mapping &mapping) {
#if defined(_WIN32)
  VirtualFree(mapping.base, 0, MEM_RELEASE);
#else
  munmap(mapping.base, mapping.bytes);
#endif
}

}  // namespace

void scratch_failure::fail_next() { fail_request(1); }

void scratch_failure::fail_request(size_t n) { g_fail_in = n; }

void scratch_failure::disarm() { g_fail_in = 0; }

size_t scratch_failure::requests() { return g_requests; }

scratch_failure::GuardPages::GuardPages() { ++g_guards; }

scratch_failure::GuardPages::~GuardPages() { --g_guards; }

void *relax_scratch_malloc(size_t bytes) {
  ++g_requests;
  if (g_fail_in > 0 && --g_fail_in == 0) return nullptr;
  return g_guards > 0 ? guarded_malloc(bytes) : std::malloc(bytes);
}

// A block may outlive the GuardPages it was made under.
void relax_scratch_free(void *block) {
  const auto guarded = guarded_blocks().find(block);
  if (guarded == guarded_blocks().end()) return std::free(block);
  guarded_free(guarded->second);
  guarded_blocks().erase(guarded);
}
