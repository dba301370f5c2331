#include "run.h"

#include <gtest/gtest.h>

#include "finisher_fixture.h"

namespace {

using namespace quill::testing;
using quill::updater::Args;

using FinisherRunStep = FinisherTest;

// The command line keeps such a run from happening; the run still refuses it on its own.
TEST_F(FinisherRunStep, WithoutAnInstallToUpdateTheSwapStepFails) {
  Args args;
  args.src_dir = scratch / "release";
  args.apply_only = true;
  {
    auto log = quill::updater::open_update_log();
    EXPECT_EQ(quill::updater::run(args, log), 1);
  }
  EXPECT_EQ(
      log_messages(),
      (std::vector<std::string>{
          quill::updater::start_line(args),
          "update FAILED: need --src-dir with --install-dir, or --src-file with --appimage"}));

  // Without a log the status still tells the failure.
  quill::updater::UpdateLog no_log;
  EXPECT_EQ(quill::updater::run(args, no_log), 1);
}

}  // namespace
