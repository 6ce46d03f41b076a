// What the test programs learn from the run's environment.
#ifndef TESTS_TEST_ENVIRONMENT_H
#define TESTS_TEST_ENVIRONMENT_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// True under an emulator (the cross builds' ctest sets MEX_TEST_EMULATED=1),
// where a test that runs one large size many times over runs each of its
// paths and cases there once rather than every combination of them.
inline bool emulated_run() {
  const char *value = std::getenv("MEX_TEST_EMULATED");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Whether this build carries a sanitizer's runtime: it maps memory of its
// own, and runs large meshes many times slower.
constexpr bool kSanitizedBuild =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
    false;
#endif

// The teams the threaded tests compare with one thread: 2, 3, 8 and 17
// threads (more than the cores and than a small mesh's pieces), but 2 to 8
// under ThreadSanitizer, whose cost grows with every thread: 17 threads on a
// machine's two cores add time there and no kind of interleaving that 8 do
// not, and the other builds run them.
inline std::vector<int32_t> test_team_sizes() {
#if defined(__SANITIZE_THREAD__)
  constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
  constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
  constexpr bool kThreadSanitizer = false;
#endif
  if (kThreadSanitizer) return {2, 3, 8};
  return {2, 3, 8, 17};
}

#endif
