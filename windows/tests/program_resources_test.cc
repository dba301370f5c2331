// The manifest and version information of each built Windows program, read back through the
// system as Explorer, installers and the loader read them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os/child_process.h"
#include "os/testing/program_resources.h"
#include "testing/support.h"

namespace {

using quill::testing::built_program;

// One row of the table the first test walks. `name` serves at once to find the built program, as
// the expected prefix of its `--version` output, as InternalName and, with ".exe" added, as
// OriginalFilename.
struct Program {
  const char* name;
  const char* description;
  bool has_version_flag;  // `--version` prints "<name> <file version>"
};

// "1.2.3" -> {1, 2, 3, 0}
std::array<unsigned, 4> numbers(const std::string& version) {
  std::array<unsigned, 4> out{};
  std::size_t at = 0;
  // Parts the text lacks stay 0 and a fifth part is ignored. "1.10" gives 1, then 10 from index 2
  // to the end, then stops: {1, 10, 0, 0}.
  for (unsigned& n : out) {
    if (at >= version.size()) break;
    const std::size_t dot = version.find('.', at);
    // After the last dot the count comes out far too large, and substr cuts it to the end of the
    // text. std::stoul throws on a part without a leading number, as in "1..2".
    n = static_cast<unsigned>(std::stoul(version.substr(at, dot - at)));
    at = dot == std::string::npos ? version.size() : dot + 1;
  }
  return out;
}

TEST(ProgramResources, EachProgramCarriesItsManifestAndVersion) {
  const std::string project_version = QUILL_PROJECT_VERSION;
  for (const Program& program :
       {Program{"quill-updater", "Quill update finisher", true},
        Program{"quill-host", "Quill browser bridge (native messaging host)", false},
        Program{"quill-host-setup", "Quill browser bridge set-up", true}}) {
    SCOPED_TRACE(program.name);
    const auto exe = built_program(program.name);
    const auto read = os::read_program_resources(exe);
    // A failed ASSERT leaves the whole test, so the programs after this one go unchecked.
    ASSERT_TRUE(read.has_value()) << read.error().display();

    // Never raised, Windows 10 and 11, long paths.
    const std::string& manifest = read->manifest;
    // The match is on exact text: another attribute order or spacing in the manifest fails, even
    // if the XML means the same.
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                            "WindowsSettings\">true</longPathAware>"),
              std::string::npos)
        << manifest;

    std::string file_version = project_version;
    if (program.has_version_flag) {
      // The file version is the one the program reports of itself.
      const auto ran = os::run_captured(exe, {"--version"});
      ASSERT_TRUE(ran.has_value()) << ran.error().display();
      const std::string prefix = std::string(program.name) + " ";
      // Must hold before the substr below, which would throw on output shorter than the prefix.
      ASSERT_TRUE(ran->out.starts_with(prefix)) << ran->out;
      file_version = ran->out.substr(prefix.size());
      // "1.2.3\r\n" becomes "1.2.3"; a line end left on would fail the FileVersion comparison.
      while (!file_version.empty() && (file_version.back() == '\n' || file_version.back() == '\r'))
        file_version.pop_back();
    }
    const std::map<std::string, std::string> strings = {
        {"CompanyName", "Quill Download Manager"},
        {"FileDescription", program.description},
        {"FileVersion", file_version},
        {"InternalName", program.name},
        {"OriginalFilename", std::string(program.name) + ".exe"},
        {"ProductName", QUILL_PRODUCT},
        {"ProductVersion", project_version},
    };
    // Whole maps are compared, so an additional string fails as a missing one does.
    EXPECT_EQ(read->strings, strings);
    EXPECT_EQ(read->file_version, numbers(file_version));
    EXPECT_EQ(read->product_version, numbers(project_version));
  }
}

TEST(ProgramResources, AProgramWithoutResourcesIsAnError) {
  // The reader itself: this test binary carries no manifest.
  EXPECT_FALSE(os::read_program_resources(quill::testing::self_program()).has_value());
}

}  // namespace
