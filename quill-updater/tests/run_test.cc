#include "run.h"

#include <gtest/gtest.h>

#include "finisher_fixture.h"

namespace {

using namespace quill::testing;
using FinisherRunStep = FinisherTest;

// The command line keeps such a run from happening; the run still refuses it on its own.
TEST_F(FinisherRunStep, WithoutAnInstallToUpdateTheSwapStepFails) {
  const auto ran = run_swap_step(scratch.path(), scratch / "release", std::nullopt);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(
      ran.messages,
      (std::vector<std::string>{
          quill::updater::start_line(ran.args),
          "update FAILED: need --src-dir with --install-dir, or --src-file with --appimage"}));

  // Without a log the status still tells the failure.
  quill::updater::UpdateLog no_log;
  EXPECT_EQ(quill::updater::run(ran.args, no_log), 1);
}

}  // namespace
