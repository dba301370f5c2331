/*
 * Checks where the host looks for its discovery record and which record contents it accepts. The
 * path tests start a child process, since the answer depends on the environment, the temporary
 * directory and a quill-profile file beside the running executable. Each path case sets those up,
 * runs the copied binary in its printing role and compares what it wrote with an expected path,
 * both built from the same placeholders. The record test needs no child: it rewrites one file per
 * case and reads it directly.
 */
#include "discovery.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "os/child_process.h"
#include "os/env.h"
#include "os/process.h"
#include "os/text.h"
#include "testing/support.h"

namespace {

namespace fs = std::filesystem;
using quill::host::DiscoveryRecord;
using quill::host::max_record_size;
using quill::host::read_discovery_record;
using quill::testing::ScratchTest;

#ifdef _WIN32
const std::string sep = "\\";
#else
const std::string sep = "/";
#endif

// Prints where this copy of the host's code looks for the discovery record.
QUILL_TEST_ROLE(print_discovery_path) {
  // The path leaves as display text on standard output with no line break, so the parent can
  // compare the captured output as it is.
  std::cout << os::display_text(quill::host::discovery_path());
  return 0;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, as an empty string is found at every position and
  // the loop would not end.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The host's code runs from a copy of this test binary in a scratch folder, so that the file
// quill-profile beside "the executable" is the test's own.
class DiscoveryPath : public ScratchTest {
 protected:
  void SetUp() override {
    program_ = scratch / ("host-copy" + std::string(os::executable_suffix()));
    fs::copy_file(quill::testing::self_program(), program_);
    // The cases rely on this layout: "d" and "e" are folders an override may name, "file" exists
    // but is no folder, and "missing" is not created.
    fs::create_directory(scratch / "d");
    fs::create_directory(scratch / "e");
    fs::create_directory(scratch / "tmp");
    quill::testing::write_file(scratch / "file", "x");
  }
  // {S} is the scratch folder, {/} the separator.
  std::string expand(const std::string& text) const {
    // The scratch path goes in first, then the separators: "{S}{/}d" becomes the scratch folder,
    // one separator and "d".
    return replace_all(replace_all(text, "{S}", os::display_text(scratch.path())), "{/}", sep);
  }
  // Runs the copy under the given variables and profile text and returns the path it printed, or
  // an empty string if it could not be run; no case expects an empty path.
  std::string discovery_path_with(const std::map<std::string, std::optional<std::string>>& env,
                                  const std::optional<std::string>& profile) {
    quill::testing::EnvOverride scoped;
    // All four names are set or cleared for every case, so that neither the developer's own
    // environment nor an earlier case shows through.
    for (const char* name : {"QUILL_CONFIG", "APPDATA", "XDG_CONFIG_HOME", "HOME"}) {
      const auto found = env.find(name);
      // A name absent from the map is unset, while one mapped to "" is set to an empty value; the
      // cases for empty QUILL_CONFIG and empty APPDATA depend on that difference.
      scoped.set(name, found == env.end() || !found->second
                           ? std::nullopt
                           : std::optional<fs::path>(os::path_from_arg(expand(*found->second))));
    }
    quill::testing::TempDirOverride temp(scratch / "tmp");
    // The cases of a test share one scratch folder, so a profile left by the previous case has to
    // go before a case that has none.
    fs::remove(scratch / "quill-profile");
    if (profile) quill::testing::write_file(scratch / "quill-profile", expand(*profile));
    auto result = os::run_captured(program_, quill::testing::role_args("print_discovery_path"));
    // The message after << is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(result.has_value()) << result.error().display();
    return result ? result->out : "";
  }

 private:
  fs::path program_;
};

TEST_F(DiscoveryPath, FollowsTheOverrideAndDefaultRules) {
  using Env = std::map<std::string, std::optional<std::string>>;
  const Env appdata{{"APPDATA", "{S}{/}appdata"}};
  // Adds one variable to the APPDATA base, so a rejected override still has a known place to fall
  // back to.
  const auto with = [&](const char* name, const char* value) {
    Env env = appdata;
    env[name] = value;
    return env;
  };
  const std::string fallback = "{S}{/}appdata{/}quill{/}ipc.json";
  // QUILL_CONFIG points at "d" and the profile at "e", so the printed path tells which one was
  // used. Where QUILL_CONFIG is set but unusable, the profile still names a good folder, yet the
  // fallback is expected: a variable that is set, even to nothing, keeps the profile from being
  // consulted.
  const struct {
    const char* what;
    Env env;
    std::optional<std::string> profile;
    std::string expected;
  } cases[] = {
      {"QUILL_CONFIG wins over quill-profile", with("QUILL_CONFIG", "{S}{/}d"), "{S}{/}e",
       "{S}{/}d{/}ipc.json"},
      {"QUILL_CONFIG is taken as written", with("QUILL_CONFIG", "{S}{/}d{/}"), std::nullopt,
       "{S}{/}d{/}ipc.json"},
      {"relative QUILL_CONFIG: no override, profile unread", with("QUILL_CONFIG", "d"), "{S}{/}e",
       fallback},
      {"QUILL_CONFIG names nothing", with("QUILL_CONFIG", "{S}{/}missing"), "{S}{/}e", fallback},
      {"QUILL_CONFIG names a file", with("QUILL_CONFIG", "{S}{/}file"), "{S}{/}e", fallback},
      {"empty QUILL_CONFIG is set", with("QUILL_CONFIG", ""), "{S}{/}e", fallback},
      {"profile line break trimmed", appdata, "{S}{/}e\r\n", "{S}{/}e{/}ipc.json"},
      {"profile Unicode white space trimmed", appdata, " \xE3\x80\x80{S}{/}e\xC2\xA0\t",
       "{S}{/}e{/}ipc.json"},
      {"profile with a byte-order mark", appdata, "\xEF\xBB\xBF{S}{/}e", fallback},
      {"profile with a second line", appdata, "{S}{/}e\n# comment", fallback},
      {"profile not UTF-8", appdata, "{S}{/}e\xFF", fallback},
      {"profile relative", appdata, "e", fallback},
      {"profile empty", appdata, "  \n", fallback},
#ifdef _WIN32
      {"profile drive without root", appdata, "C:e", fallback},
      {"profile root without drive", appdata, "\\e", fallback},
#endif
      {"APPDATA need not exist", appdata, std::nullopt, fallback},
      {"empty APPDATA", Env{{"APPDATA", ""}}, std::nullopt, "quill{/}ipc.json"},
#ifdef _WIN32
      {"no APPDATA: temporary directory", Env{}, std::nullopt, "{S}{/}tmp{/}quill{/}ipc.json"},
#else
      {"no APPDATA: XDG_CONFIG_HOME", Env{{"XDG_CONFIG_HOME", "{S}/x"}, {"HOME", "{S}/h"}},
       std::nullopt, "{S}/x/quill/ipc.json"},
      {"no APPDATA: relative XDG_CONFIG_HOME ignored",
       Env{{"XDG_CONFIG_HOME", "x"}, {"HOME", "{S}/h"}}, std::nullopt,
       "{S}/h/.config/quill/ipc.json"},
      {"no APPDATA, no HOME: temporary directory", Env{}, std::nullopt, "{S}/tmp/quill/ipc.json"},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(discovery_path_with(c.env, c.profile), expand(c.expected)) << c.what;
  }
}

using DiscoveryRecordFile = ScratchTest;

TEST_F(DiscoveryRecordFile, ValidatesTheRecord) {
  const std::optional<DiscoveryRecord> none;
  const auto record = [](std::uint16_t port, std::string token,
                         std::optional<std::uint16_t> ws_port = std::nullopt) {
    return std::optional<DiscoveryRecord>(DiscoveryRecord{port, std::move(token), ws_port});
  };
  // A record of `size` bytes, white space after it.
  const auto padded = [](std::size_t size) {
    std::string text = R"({"port":1,"token":"t"})";
    return text + std::string(size - text.size(), ' ');
  };
  // A bad port or token refuses the whole record, while a bad ws_port is only left out: 65536 as
  // port gives none, as ws_port a record without it. Numbers must be written as integers, so
  // 9000.0 and 9e3 do not count. Of a name given twice the last value decides, even when it is the
  // bad one.
  const struct {
    std::string content;
    std::optional<DiscoveryRecord> expected;
  } cases[] = {
      {R"({"port":51234,"token":"t"})", record(51234, "t")},
      {R"({"port":51234,"token":"t","ws_port":65535})", record(51234, "t", 65535)},
      {R"({"port":51234,"token":"t","ws_port":0})", record(51234, "t", 0)},
      {" \r\n{\"port\":0,\"token\":\"\"}\n\t", record(0, "")},
      {R"({"port":65535,"token":"é","other":[1]})", record(65535, "é")},
      {R"({"port":1,"token":"t","port":2})", record(2, "t")},
      {R"({"port":1,"token":"t","port":"2"})", none},
      {R"({"port":51234,"token":"t","ws_port":65536})", record(51234, "t")},
      {R"({"port":51234,"token":"t","ws_port":-1})", record(51234, "t")},
      {R"({"port":51234,"token":"t","ws_port":9000.0})", record(51234, "t")},
      {R"({"port":51234,"token":"t","ws_port":"9000"})", record(51234, "t")},
      {R"({"port":51234,"token":"t","ws_port":9e3})", record(51234, "t")},
      {R"({"port":65536,"token":"t"})", none},
      {R"({"port":51234.0,"token":"t"})", none},
      {R"({"port":5e4,"token":"t"})", none},
      {R"({"port":"51234","token":"t"})", none},
      {R"({"port":-1,"token":"t"})", none},
      {R"({"port":-0,"token":"t"})", none},
      {R"({"port":1,"token":7})", none},
      {R"({"port":1,"token":null})", none},
      {R"({"Port":1,"token":"t"})", none},
      {R"({"token":"t"})", none},
      {R"({"port":1})", none},
      {R"({"port":1,"token":"t"} x)", none},
      {"\xEF\xBB\xBF{\"port\":1,\"token\":\"t\"}", none},
      {"{\"port\":1,\"token\":\"\xFF\"}", none},
      {R"([{"port":1,"token":"t"}])", none},
      {"{}", none},
      {"", none},
      {padded(max_record_size), record(1, "t")},
      {padded(max_record_size + 1), none},
  };
  const auto file = scratch / "ipc.json";
  for (const auto& c : cases) {
    quill::testing::write_file(file, c.content);
    // This replaces the file's permissions outright, so on POSIX systems the outcome does not hang
    // on the umask of whoever runs the tests.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const auto got = read_discovery_record(file);
    // Stops the test on a mismatch, because the lines below dereference both optionals after
    // looking only at `got`.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.content;
    if (!got) continue;
    EXPECT_EQ(got->port, c.expected->port) << c.content;
    EXPECT_EQ(got->token, c.expected->token) << c.content;
    // The optionals are compared whole, so a ws_port of 0 is told apart from an absent one.
    EXPECT_EQ(got->ws_port, c.expected->ws_port) << c.content;
  }
  EXPECT_FALSE(read_discovery_record(scratch / "missing.json"));
}

}  // namespace
