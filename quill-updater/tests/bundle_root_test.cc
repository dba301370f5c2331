#include <gtest/gtest.h>

#include "bundle/bundle.h"

namespace {

using quill::updater::find_bundle_root;
using std::filesystem::path;

TEST(FindBundleRoot, FindsTheInnermostBundleOnThePath) {
  struct Case {
    path input;
    std::optional<path> root;
  };
  // The deepest match wins and case is ignored, so Outer.app/Contents/Inner.APP/bin gives
  // Inner.APP. A name needs something before the extension, which is why /x/.app gives none.
  const Case cases[] = {
      {"/Applications/Quill Download Manager.app/Contents/MacOS",
       path("/Applications/Quill Download Manager.app")},
      {"/opt/Outer.app/Contents/Inner.APP/bin", path("/opt/Outer.app/Contents/Inner.APP")},
      {"Quill.app/Contents", path("Quill.app")},
      {"/x/Quill.app", path("/x/Quill.app")},
      {"/x/.app/Contents", std::nullopt},
      {"/x/Quill.apps/Contents", std::nullopt},
      {"/x/Quill.ap/Contents", std::nullopt},
      {"/usr/lib/quill", std::nullopt},
      {"C:\\Program Files\\Quill", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_bundle_root(c.input), c.root) << c.input;
}

}  // namespace
