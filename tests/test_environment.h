// What the test programs learn from the run's environment.
#ifndef TESTS_TEST_ENVIRONMENT_H
#define TESTS_TEST_ENVIRONMENT_H

#include <cstdlib>
#include <cstring>

// True under an emulator (the cross builds' ctest sets MEX_TEST_EMULATED=1),
// where a test that runs one large size many times over runs each of its
// paths and cases there once rather than every combination of them.
inline bool emulated_run() {
  const char *value = std::getenv("MEX_TEST_EMULATED");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

#endif
