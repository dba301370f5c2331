/*
 * Round-trips native messaging manifests through manifest_text and read_manifest for both browser
 * families, then feeds the reader hand-built JSON that breaks one rule at a time. The reader
 * returns a ManifestReading even for text that is not JSON, and lists what is wrong in its
 * problems, so the tests look for phrases there. The Flatpak wrapper script gets a similar round
 * trip, from host path to shell text and back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "flatpak.h"
#include "manifest.h"
#include "os/path.h"
#include "os/text.h"

namespace quill::setup {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The letters a to p twice: 32 characters, the length and alphabet that chrome_id_problem accepts.
const std::string kChromeId = "abcdefghijklmnopabcdefghijklmnop";

// Absolute on the platform the test runs on: a path without a drive, such as /opt/quill, is not
// absolute on Windows, and the reader would report it.
fs::path some_host() {
  return os::path_from_arg(os::platform() == Platform::Windows ? "C:\\Quill\\quill-host.exe"
                                                               : "/opt/quill/quill-host");
}

TEST(ManifestTest, WrittenManifestReadsBackClean) {
  for (Family family : {Family::Chromium, Family::Firefox}) {
    const std::string id = family == Family::Chromium ? kChromeId : "quill@example.com";
    auto text = manifest_text({"com.quill.host", some_host(), family, {id}});
    ASSERT_TRUE(text);
    const auto json = nlohmann::json::parse(*text);
    EXPECT_EQ(json["name"], "com.quill.host");
    EXPECT_EQ(json["type"], "stdio");
    EXPECT_EQ(json["path"], os::display_text(some_host()));
    EXPECT_EQ(json["description"], kHostDescription);
    if (family == Family::Chromium) {
      // Chromium lists origins, with the closing slash, and Firefox bare ids; each family's
      // manifest must leave out the other's key.
      EXPECT_EQ(json["allowed_origins"], nlohmann::json::array({"chrome-extension://" + id + "/"}));
      EXPECT_FALSE(json.contains("allowed_extensions"));
    } else {
      EXPECT_EQ(json["allowed_extensions"], nlohmann::json::array({id}));
      EXPECT_FALSE(json.contains("allowed_origins"));
    }
    // With no folder given, the path has to be absolute. The reader takes the id back out of the
    // origin, so both families compare with the plain id.
    const ManifestReading reading = read_manifest(*text, "com.quill.host", family, std::nullopt);
    EXPECT_THAT(reading.problems, IsEmpty());
    EXPECT_EQ(reading.host, some_host());
    EXPECT_THAT(reading.extension_ids, ElementsAre(id));
  }
}

TEST(ManifestTest, AHostPathThatIsNotUnicodeCannotBeWritten) {
  if (os::platform() == Platform::Windows) {
    GTEST_SKIP() << "an unpaired surrogate cannot be made from here (Wine turns it into U+FFFD)";
  }
  // The byte ff never occurs in UTF-8, and JSON text must be Unicode, so the writer has to return
  // an error instead of a manifest naming some other path.
  const fs::path host = os::path_from_arg("/opt/qu\xffill/quill-host");
  EXPECT_EQ(exact_text(host), std::nullopt);
  auto text = manifest_text({"com.quill.host", host, Family::Chromium, {kChromeId}});
  ASSERT_FALSE(text);
  EXPECT_THAT(text.error(), HasSubstr("not valid Unicode"));
}

struct Broken {
  std::string text;
  std::string problem;
};

// What is wrong with a manifest, as far as its text shows.
TEST(ManifestTest, ProblemsOfBrokenManifests) {
  // dump() adds the quotes and doubles each backslash, so the Windows path can be pasted into JSON
  // text as it is.
  const std::string host = nlohmann::json(os::display_text(some_host())).dump();
  const std::string origin = "[\"chrome-extension://" + kChromeId + "/\"]";
  // Each argument is raw JSON, quotes included, which lets a case pass the number 1 as the name or
  // an empty list as the origins.
  auto manifest = [&](std::string name, std::string path, std::string type, std::string allowed) {
    return R"({"name":)" + name + R"(,"path":)" + path + R"(,"type":)" + type +
           R"(,"allowed_origins":)" + allowed + "}";
  };
  const Broken cases[] = {
      {"", "not valid JSON"},
      {"{\"name\":", "not valid JSON"},
      {"[]", "not a JSON object"},
      {manifest(R"("com.other.host")", host, R"("stdio")", origin),
       R"(its "name" is "com.other.host", not "com.quill.host")"},
      {manifest("1", host, R"("stdio")", origin), R"(it has no "name")"},
      {manifest(R"("com.quill.host")", host, R"("socket")", origin), R"("type" is not "stdio")"},
      {manifest(R"("com.quill.host")", R"("")", R"("stdio")", origin), R"(no "path")"},
      {manifest(R"("com.quill.host")", R"("quill-host")", R"("stdio")", origin), "not absolute"},
      {manifest(R"("com.quill.host")", host, R"("stdio")", "[]"), "not a list of extensions"},
      {manifest(R"("com.quill.host")", host, R"("stdio")", R"(["chrome-extension://*/"])"),
       "no wildcards"},
      {R"({"name":"com.quill.host","path":)" + host + R"(,"type":"stdio"})",
       R"(no "allowed_origins")"},
  };
  for (const Broken& broken : cases) {
    const auto reading =
        read_manifest(broken.text, "com.quill.host", Family::Chromium, std::nullopt);
    // Contains lets the reader list further problems beside the expected one.
    EXPECT_THAT(reading.problems, ::testing::Contains(HasSubstr(broken.problem))) << broken.text;
  }
  // Firefox's list holds add-on ids, not origins.
  const auto firefox = read_manifest(R"({"name":"com.quill.host","path":)" + host +
                                         R"(,"type":"stdio","allowed_extensions":)" + origin + "}",
                                     "com.quill.host", Family::Firefox, std::nullopt);
  // ElementsAre is stricter: the origin must be the one and only complaint.
  EXPECT_THAT(firefox.problems, ElementsAre(HasSubstr("is not a Firefox add-on id")));
}

// Windows browsers take a relative path from the manifest's folder.
TEST(ManifestTest, RelativePathWhereTheBrowserAllowsIt) {
  // Passing this folder is what makes "quill-host" acceptable; the same path with std::nullopt is
  // "not absolute" in the cases above.
  const fs::path folder = some_host().parent_path();
  const auto reading = read_manifest(
      R"({"name":"h","path":"quill-host","type":"stdio","allowed_extensions":["q@x"]})", "h",
      Family::Firefox, folder);
  EXPECT_THAT(reading.problems, IsEmpty());
  EXPECT_EQ(reading.host, os::join_path(folder, "quill-host"));
}

TEST(ManifestTest, FlatpakWrapperQuotesTheHostAndReadsBack) {
  // The second path holds apostrophes, spaces and a command substitution, which a shell would act
  // on if the quoting let any of it out.
  for (const std::string& host :
       {std::string("/opt/quill/quill-host"), std::string("/home/o'brien/it's here/$(rm -rf ~)")}) {
    const std::string script = flatpak_wrapper_text(host);
    EXPECT_TRUE(script.starts_with("#!/bin/sh\n"));
    EXPECT_EQ(host_of_flatpak_wrapper(script), host);
  }
  // Single quotes cannot hold an apostrophe, so the quoting closes, adds \' and opens again: /a'b
  // becomes '/a'\''b'.
  EXPECT_THAT(flatpak_wrapper_text("/a'b"),
              HasSubstr("exec flatpak-spawn --host '/a'\\''b' \"$@\"\n"));
  // A script that runs something without flatpak-spawn names no host.
  EXPECT_EQ(host_of_flatpak_wrapper("#!/bin/sh\nexec /usr/bin/other \"$@\"\n"), std::nullopt);
}

}  // namespace
}  // namespace quill::setup
