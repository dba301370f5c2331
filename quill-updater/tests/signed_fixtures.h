#pragma once
// Releases signed by the real minisign (tests/signing/make_signed_fixtures.sh, run by ctest on
// the build machine before these tests, natively or under Wine) in "signed-release" beside the
// test binary. Without them a test is skipped loudly, or fails when CI is set.

#include <gtest/gtest.h>

#include "os/env.h"
#include "testing/support.h"

namespace quill::testing {

class SignedFixtureTest : public ScratchTest {
 protected:
  fs::path signed_dir = self_program().parent_path() / "signed-release";
  void SetUp() override {
    if (fs::is_regular_file(signed_dir / "key.pub")) return;
    if (os::env_path("CI")) FAIL() << "NOT RUN in CI: no signed releases in " << signed_dir;
    GTEST_SKIP() << "NOT TESTED: no signed releases in " << signed_dir
                 << " (ctest makes them with minisign: updater_signed_fixtures)";
  }
  // The signed tree at `release`, its list signed again at the time of `time_case`.
  void copy_signed_tree(const fs::path& release, const char* time_case) const {
    fs::copy(signed_dir / "tree", release);
    for (const char* file : {"SHA256SUMS", "SHA256SUMS.minisig"}) {
      fs::copy_file(signed_dir / "time" / "tree" / time_case / file, release / file,
                    fs::copy_options::overwrite_existing);
    }
  }
};

}  // namespace quill::testing
