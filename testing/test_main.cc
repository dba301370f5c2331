/*
 * Runs one role when started with --role, otherwise the GoogleTest tests, and returns the
 * resulting status.
 */
#include <gmock/gmock.h>

#include "testing/support.h"

namespace quill::testing {
int run_role_if_asked(int argc, char** argv, bool& asked);
}

int main(int argc, char** argv) {
  bool asked = false;
  const int status = quill::testing::run_role_if_asked(argc, argv, asked);
  if (asked) return status;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
