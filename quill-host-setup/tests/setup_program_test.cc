#include "setup_fixture.h"

namespace quill::setup::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(os::display_text(entry.path().filename()));
  }
  return names;
}

class SetupProgramTest : public SetupTest {
 protected:
  // The registry value a Windows browser reads, as reg.exe shows it.
  std::string reg_query(const RegistryPlace& place) {
    auto result =
        os::run_captured("C:\\windows\\system32\\reg.exe", {"query", describe(place), "/ve"});
    return result && result->exit_code == 0 ? result->out : "";
  }
};

TEST_F(SetupProgramTest, InstallCheckRemoveInAScratchHome) {
  make_present(Browser::Chrome);
  make_present(Browser::Firefox);
  const auto installed =
      setup("install", {"--chrome-extension", kChromeId, "--firefox-extension", kFirefoxId});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  EXPECT_THAT(installed.out, HasSubstr("edge: not found"));

  const std::string host = os::display_text(built_program("quill-host"));
  for (Browser browser : {Browser::Chrome, Browser::Firefox}) {
    SCOPED_TRACE(std::string(rules_of(browser).id));
    const auto json = nlohmann::json::parse(read_file(manifest(browser)), nullptr, false);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["name"], name);
    EXPECT_EQ(json["path"], host);
    EXPECT_EQ(json["type"], "stdio");
    if (browser == Browser::Chrome) {
      EXPECT_EQ(json["allowed_origins"],
                nlohmann::json::array({"chrome-extension://" + kChromeId + "/"}));
    } else {
      EXPECT_EQ(json["allowed_extensions"], nlohmann::json::array({kFirefoxId}));
    }
    if (on_windows()) {
      // As a Windows browser finds it: the registry value names the manifest.
      const auto place = registry_write_place(rules_of(browser), Scope::User, name);
      auto value = os::read_registry_default(place.hive, place.key, place.view);
      ASSERT_TRUE(value && *value);
      EXPECT_EQ(**value, manifest(browser));
      EXPECT_THAT(reg_query(place), HasSubstr(os::display_text(manifest(browser))));
    }
  }

  // Installing again gives the same files, and no leftovers beside them.
  const std::string before = read_file(manifest(Browser::Chrome));
  ASSERT_EQ(setup("install", {"--chrome-extension", kChromeId, "--firefox-extension", kFirefoxId})
                .exit_code,
            0);
  EXPECT_EQ(read_file(manifest(Browser::Chrome)), before);
  EXPECT_THAT(names_in(manifest_folder(Browser::Chrome, Scope::User)),
              ::testing::ElementsAre(name + ".json"));

  const auto checked = setup("check");
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
  EXPECT_THAT(checked.out, HasSubstr("chrome: ok"));
  EXPECT_THAT(checked.out, HasSubstr("firefox: ok"));
  EXPECT_THAT(checked.out, HasSubstr("quill is not running"));
  const auto report = check_json();
  EXPECT_EQ(entry(report, "chrome")["ping"]["reply"],
            R"({"ok":false,"error":"quill is not running"})");
  EXPECT_EQ(entry(report, "firefox")["extensions"], nlohmann::json::array({kFirefoxId}));
  // Windows Edge falls back to Chrome's registry key; elsewhere it has a folder of its own.
  EXPECT_EQ(entry(report, "edge")["status"], on_windows() ? "ok" : "not found");

  const auto removed = setup("remove");
  EXPECT_EQ(removed.exit_code, 0) << removed.out;
  EXPECT_FALSE(fs::exists(manifest(Browser::Chrome)));
  EXPECT_FALSE(fs::exists(manifest(Browser::Firefox)));
  for (const auto& rules : browser_table()) {
    for (const auto& place : registry_read_order(rules, name)) {
      EXPECT_FALSE(os::registry_key_exists(place.hive, place.key, place.view)) << describe(place);
    }
  }
  EXPECT_THAT(setup("remove").out, HasSubstr("Nothing to remove."));
  const auto after = setup("check");
  EXPECT_EQ(after.exit_code, 1);
  EXPECT_THAT(after.out, HasSubstr("chrome: not registered"));
}

// The user moved Quill: the manifest names a program that is gone. Installing again repairs it.
TEST_F(SetupProgramTest, CheckFindsAStaleHostPath) {
  const fs::path moved = copied_host();
  ASSERT_EQ(setup("install", {"--browser", "chrome", "--chrome-extension", kChromeId, "--host",
                              os::display_text(moved)})
                .exit_code,
            0);
  EXPECT_EQ(setup("check", {"--browser", "chrome"}).exit_code, 0);
  fs::remove(moved);

  const auto checked = setup("check", {"--browser", "chrome"});
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_THAT(checked.out, HasSubstr("chrome: broken"));
  const auto chrome = entry(check_json({"--browser", "chrome"}), "chrome");
  EXPECT_EQ(chrome["status"], "broken");
  EXPECT_EQ(chrome["host"], os::display_text(moved));
  EXPECT_THAT(chrome["problems"].dump(), HasSubstr("cannot be found"));
  EXPECT_THAT(
      chrome["advice"].get<std::string>(),
      HasSubstr("install --browser chrome --name " + name + " --chrome-extension " + kChromeId));

  ASSERT_EQ(setup("install", {"--browser", "chrome", "--chrome-extension", kChromeId}).exit_code,
            0);
  EXPECT_EQ(setup("check", {"--browser", "chrome"}).exit_code, 0);
}

// A program that is there but does not answer as a host is found out by the ping.
TEST_F(SetupProgramTest, CheckFindsAProgramThatIsNotAHost) {
  const fs::path other = scratch / "other" / built_program("quill-recorder").filename();
  fs::create_directories(other.parent_path());
  fs::copy_file(built_program("quill-recorder"), other);
  ASSERT_EQ(setup("install", {"--browser", "firefox", "--firefox-extension", kFirefoxId, "--host",
                              os::display_text(other)})
                .exit_code,
            0);
  const auto firefox = entry(check_json({"--browser", "firefox"}), "firefox");
  EXPECT_EQ(firefox["status"], "broken");
  EXPECT_EQ(firefox["ping"]["works"], false);
  EXPECT_THAT(firefox["problems"].dump(), HasSubstr("ended without a framed answer"));
  EXPECT_THAT(firefox["advice"].get<std::string>(), HasSubstr("does not work as a host"));
}

TEST_F(SetupProgramTest, NotExecutableHostIsRefusedAndReported) {
  if (on_windows()) GTEST_SKIP() << "Windows files carry no executable bit";
  const fs::path moved = copied_host();
  ASSERT_EQ(setup("install", {"--browser", "chrome", "--chrome-extension", kChromeId, "--host",
                              os::display_text(moved)})
                .exit_code,
            0);
  fs::permissions(moved, fs::perms(0644));
  EXPECT_THAT(entry(check_json(), "chrome")["problems"].dump(), HasSubstr("is not executable"));
  const auto refused = setup("install", {"--browser", "chrome", "--chrome-extension", kChromeId,
                                         "--host", os::display_text(moved)});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.out, HasSubstr("is not executable"));
}

// Chromium reads the first per-user manifest that exists, even a broken one.
TEST_F(SetupProgramTest, BrokenUserManifestHidesAGoodMachineWideOne) {
  if (on_windows()) GTEST_SKIP() << "Windows: see BrokenUserRegistrationHidesTheMachineOne";
  ASSERT_EQ(setup("install", {"--system", "--browser", "chrome", "--chrome-extension", kChromeId})
                .exit_code,
            0);
  const fs::path machine = manifest(Browser::Chrome, Scope::System);
  ASSERT_TRUE(fs::exists(machine));
  EXPECT_TRUE(machine.native().starts_with(system_root.native()));
  auto chrome = entry(check_json({"--browser", "chrome"}), "chrome");
  EXPECT_EQ(chrome["status"], "ok");
  EXPECT_EQ(chrome["scope"], "machine");

  fs::create_directories(manifest_folder(Browser::Chrome, Scope::User));
  write_file(manifest(Browser::Chrome), "{\"name\": \"" + name + "\",");
  chrome = entry(check_json({"--browser", "chrome"}), "chrome");
  EXPECT_EQ(chrome["status"], "broken");
  EXPECT_EQ(chrome["manifest"], os::display_text(manifest(Browser::Chrome)));
  EXPECT_EQ(chrome["hidden"], nlohmann::json::array({os::display_text(machine)}));
  EXPECT_THAT(chrome["problems"].dump(), HasSubstr("not valid JSON"));
  EXPECT_THAT(chrome["advice"].get<std::string>(),
              HasSubstr("delete " + os::display_text(manifest(Browser::Chrome))));
  EXPECT_THAT(setup("check").out, HasSubstr("never looks past it to " + os::display_text(machine)));

  // Not ours to delete: remove leaves the broken file and says so.
  const auto removed = setup("remove", {"--browser", "chrome"});
  EXPECT_EQ(removed.exit_code, 0);
  EXPECT_THAT(removed.out, HasSubstr("left " + os::display_text(manifest(Browser::Chrome))));
  EXPECT_TRUE(fs::exists(manifest(Browser::Chrome)));
  EXPECT_EQ(setup("remove", {"--system"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(machine));
}

// The same on Windows: a per-user registry value wins over the machine's, even when its
// manifest is missing.
TEST_F(SetupProgramTest, BrokenUserRegistrationHidesTheMachineOne) {
  if (!on_windows()) GTEST_SKIP() << "no registry on this system";
  const auto installed =
      setup("install", {"--system", "--browser", "edge", "--chrome-extension", kChromeId});
  if (installed.exit_code != 0 && installed.out.find("needs root") != std::string::npos) {
    GTEST_SKIP() << "HKLM cannot be written here: " << installed.out;
  }
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  const fs::path machine = manifest(Browser::Edge, Scope::System);
  auto value = os::read_registry_default(
      os::RegistryHive::LocalMachine,
      registry_write_place(rules_of(Browser::Edge), Scope::System, name).key,
      os::RegistryView::Bits64);
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, machine);
  auto edge = entry(check_json({"--browser", "edge"}), "edge");
  EXPECT_EQ(edge["status"], "ok");
  EXPECT_EQ(edge["scope"], "machine");

  // A stale per-user value under Chromium's key, which Edge reads before the machine's.
  const std::string stale_key = "Software\\Chromium\\NativeMessagingHosts\\" + name;
  ASSERT_TRUE(os::write_registry_default(os::RegistryHive::CurrentUser, stale_key,
                                         scratch / "gone.json", os::RegistryView::Native));
  edge = entry(check_json({"--browser", "edge"}), "edge");
  EXPECT_EQ(edge["status"], "broken");
  EXPECT_EQ(edge["registry"], "HKCU\\" + stale_key);
  EXPECT_THAT(edge["problems"].dump(), HasSubstr("cannot read it"));
  EXPECT_THAT(edge["hidden"].dump(),
              HasSubstr("HKLM (64-bit view)\\\\Software\\\\Microsoft\\\\Edge"));

  // Remove takes only values that point at our manifests: the stale one stays.
  EXPECT_EQ(setup("remove", {"--browser", "chromium"}).exit_code, 0);
  EXPECT_TRUE(
      os::registry_key_exists(os::RegistryHive::CurrentUser, stale_key, os::RegistryView::Native));
  EXPECT_EQ(setup("remove", {"--system"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(machine));
  EXPECT_EQ(os::read_registry_default(
                os::RegistryHive::LocalMachine,
                registry_write_place(rules_of(Browser::Edge), Scope::System, name).key,
                os::RegistryView::Bits64)
                .value_or(std::nullopt),
            std::nullopt);
}

TEST_F(SetupProgramTest, RemoveLeavesManifestsThatAreNotOurs) {
  const fs::path file = manifest(Browser::Vivaldi);
  fs::create_directories(file.parent_path());
  const std::string foreign = R"({"name":"com.other.host","path":"/x","type":"stdio"})";
  write_file(file, foreign);
  const auto removed = setup("remove", {"--browser", "vivaldi"});
  EXPECT_EQ(removed.exit_code, 0);
  EXPECT_THAT(removed.out, HasSubstr("not a manifest of " + name));
  EXPECT_EQ(read_file(file), foreign);
}

TEST_F(SetupProgramTest, FlatpakBrowserGetsAWrapperAndNeedsThePermission) {
  if (os::platform() != Platform::Linux) GTEST_SKIP() << "Flatpak exists only on Linux";
  const fs::path app = home / ".var" / "app" / "com.google.Chrome";
  fs::create_directories(app);
  const auto installed = setup("install", {"--chrome-extension", kChromeId});
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  const std::string grant =
      "flatpak override --user --talk-name=org.freedesktop.Flatpak com.google.Chrome";
  EXPECT_THAT(installed.out, HasSubstr(grant));

  const fs::path sandbox = app / "config" / "google-chrome" / "NativeMessagingHosts";
  const fs::path wrapper = sandbox / (name + "-flatpak.sh");
  const auto json = nlohmann::json::parse(read_file(sandbox / (name + ".json")), nullptr, false);
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json["path"], os::display_text(wrapper));
  EXPECT_THAT(read_file(wrapper),
              HasSubstr("exec flatpak-spawn --host '" +
                        os::display_text(built_program("quill-host")) + "' \"$@\""));
  EXPECT_NE(fs::status(wrapper).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_TRUE(fs::exists(manifest(Browser::Chrome)));  // the browser outside Flatpak too

  auto report = check_json();
  auto flatpak = entry(report, "chrome (Flatpak com.google.Chrome)");
  EXPECT_EQ(flatpak["status"], "broken");
  EXPECT_EQ(flatpak["flatpak_permission"], false);
  EXPECT_EQ(flatpak["advice"], "run: " + grant);
  EXPECT_EQ(flatpak["ping"]["works"], true);  // the host behind the wrapper answers
  EXPECT_EQ(report["healthy"], false);

  fs::create_directories(home / ".local/share/flatpak/overrides");
  write_file(home / ".local/share/flatpak/overrides/com.google.Chrome",
             "[Context]\nfilesystems=home\n\n[Session Bus Policy]\norg.freedesktop.Flatpak=talk\n");
  report = check_json();
  EXPECT_EQ(entry(report, "chrome (Flatpak com.google.Chrome)")["status"], "ok");
  EXPECT_EQ(report["healthy"], true);

  EXPECT_EQ(setup("remove").exit_code, 0);
  EXPECT_THAT(names_in(sandbox), IsEmpty());
}

TEST_F(SetupProgramTest, DefaultChoiceAndFamiliesWithoutIds) {
  const auto nothing_here = setup("install", {"--chrome-extension", kChromeId});
  EXPECT_EQ(nothing_here.exit_code, 1);
  EXPECT_THAT(nothing_here.out, HasSubstr("no browser found"));
  EXPECT_EQ(setup("check").exit_code, 1);  // nothing is set up

  make_present(Browser::Edge);
  make_present(Browser::Firefox);
  const auto installed = setup("install", {"--chrome-extension", kChromeId});
  EXPECT_EQ(installed.exit_code, 0) << installed.out;
  EXPECT_THAT(installed.out, HasSubstr("firefox: not set up: no --firefox-extension ID"));
  EXPECT_TRUE(fs::exists(manifest(Browser::Edge)));
  EXPECT_FALSE(fs::exists(manifest(Browser::Firefox)));
  EXPECT_FALSE(fs::exists(manifest(Browser::Chrome)));
  // Firefox is here but not registered: listed with what to run, not counted as broken.
  const auto checked = setup("check");
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
  EXPECT_THAT(checked.out, HasSubstr("firefox: not registered"));
  EXPECT_THAT(checked.out, HasSubstr("--firefox-extension ID"));
  // An extension that the manifest does not allow is a problem worth a failure.
  const auto other = setup("check", {"--chrome-extension", std::string(32, 'p')});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_THAT(other.out, HasSubstr("does not allow the extension " + std::string(32, 'p')));
}

TEST_F(SetupProgramTest, InstallWithAMissingHostWritesNothing) {
  make_present(Browser::Chrome);
  const auto refused = setup("install", {"--chrome-extension", kChromeId, "--host",
                                         os::display_text(scratch / "no-such-host")});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.out, HasSubstr("cannot be found"));
  EXPECT_FALSE(fs::exists(manifest(Browser::Chrome)));
}

TEST_F(SetupProgramTest, RejectedCommandLinesEndWithStatus2) {
  const std::vector<std::vector<std::string>> rejected = {
      {},
      {"bogus"},
      {"install"},
      {"install", "--browser", "firefox", "--chrome-extension", kChromeId},
      {"install", "--browser", "safari", "--chrome-extension", kChromeId},
      {"install", "--chrome-extension", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP"},
      {"install", "--firefox-extension", "not an id"},
      {"install", "--chrome-extension", kChromeId, "--name", "Com.Quill"},
      {"install", "--chrome-extension", kChromeId, "--name", "a", "--name", "b"},
      {"install", "--chrome-extension", kChromeId, "--host", "--system"},
      {"install", "--chrome-extension", kChromeId, "extra"},
      {"check", "--system"},
      {"remove", "--json"},
      {"remove", "--chrome-extension", kChromeId},
  };
  for (const auto& args : rejected) {
    const auto result = run(args);
    EXPECT_EQ(result.exit_code, 2) << ::testing::PrintToString(args) << result.out;
    EXPECT_THAT(result.err, HasSubstr("error:")) << ::testing::PrintToString(args);
  }
  EXPECT_THAT(names_in(home), IsEmpty());
  EXPECT_THAT(names_in(system_root), IsEmpty());
  for (const char* help : {"--help", "--version"}) EXPECT_EQ(run({help}).exit_code, 0);
  EXPECT_THAT(run({"install", "--help"}).out, HasSubstr("--chrome-extension"));
}

}  // namespace
}  // namespace quill::setup::testing
