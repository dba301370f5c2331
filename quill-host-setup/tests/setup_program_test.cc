/*
 * Runs the built quill-host-setup as a child process in scratch folders and judges it from
 * outside: exit status, printed text, the JSON of check, and the files and registry values left
 * behind. A typical test installs, damages one thing by hand (a path, mode bits, a registry value,
 * a policy), then expects check to name that damage and remove to leave what is not ours. The
 * expected paths are resolved in the test process from the same environment variables the fixture
 * sets for the program, so a variable must be set before either is asked. Exit status 0 means done
 * or healthy, 1 a failure or an unhealthy setup, 2 a rejected command line.
 */
#include "flatpak.h"
#include "long_chain_store.h"
#include "manifest.h"
#include "os/process.h"
#include "os/testing/idle_pipe.h"
#include "os/testing/security_text.h"
#include "setup_fixture.h"

namespace quill::setup::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The order is whatever the directory iterator gives, so callers compare with one name or with
// nothing. The folder must exist: the iterator throws otherwise, which also makes an IsEmpty check
// prove that the folder itself is still there.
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
    // Asks a second program, so that a value is not judged only by the code that wrote it. /ve
    // picks the key's default value, which is where a browser looks for the manifest's path. Both
    // callers pass per-user places.
    auto result =
        os::run_captured("C:\\windows\\system32\\reg.exe", {"query", describe(place), "/ve"});
    // A missing key makes reg.exe end with a nonzero status; that and a failed start both become
    // empty text, so the caller's substring check fails instead of crashing.
    return result && result->exit_code == 0 ? result->out : "";
  }
};

// The whole life of a registration: install, install again, check, remove, remove again, check
// again. Each stage relies on the state the one before it left.
TEST_F(SetupProgramTest, InstallCheckRemoveInAScratchHome) {
  // Without --browser, install works only on browsers whose folder exists, so these two must look
  // installed first.
  make_present(Browser::Chrome);
  make_present(Browser::Firefox);
  const auto installed =
      setup("install", {"--chrome-extension", kChromeId, "--firefox-extension", kFirefoxId});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  // An absent browser is reported but is no failure: the exit status above is still 0.
  EXPECT_THAT(installed.out, HasSubstr("edge: not found"));

  // No --host was given, so the manifests are expected to name the built quill-host.
  const std::string host = os::display_text(built_program("quill-host"));
  for (Browser browser : {Browser::Chrome, Browser::Firefox}) {
    SCOPED_TRACE(std::string(rules_of(browser).id));
    const auto json = nlohmann::json::parse(read_file(manifest(browser)), nullptr, false);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["name"], name);
    EXPECT_EQ(json["path"], host);
    EXPECT_EQ(json["type"], "stdio");
    // The families name their extensions under different keys: Chromium takes origins, with the
    // scheme in front and a slash at the end, Firefox the bare add-on IDs.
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
      // The outer result says whether the registry could be read, the inner one whether the key
      // has a default value; both must hold before the double dereference below.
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
  // An exact match of the folder's content, so a temporary file left beside the manifest would
  // fail here.
  EXPECT_THAT(names_in(manifest_folder(Browser::Chrome, Scope::User)),
              ::testing::ElementsAre(name + ".json"));

  const auto checked = setup("check");
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
  EXPECT_THAT(checked.out, HasSubstr("chrome: ok"));
  EXPECT_THAT(checked.out, HasSubstr("firefox: ok"));
  EXPECT_THAT(checked.out, HasSubstr("quill is not running"));
  // check_json also compares the report's "healthy" with the exit status, so each call tests that
  // the two agree.
  const auto report = check_json();
  // No desktop program runs in the test, so this error is the expected reply. It still counts as a
  // working host, because a framed JSON object came back.
  EXPECT_EQ(entry(report, "chrome")["ping"]["reply"],
            R"({"ok":false,"error":"quill is not running"})");
  EXPECT_EQ(entry(report, "firefox")["extensions"], nlohmann::json::array({kFirefoxId}));
  EXPECT_EQ(entry(report, "chrome")["reaches_host"], true);
  // Null here means that the browser would show no error of its own for this registration.
  EXPECT_EQ(entry(report, "chrome")["browser_message"], nullptr);
  EXPECT_THAT(checked.out, HasSubstr("The extension reaches the host."));
  // What install did not find, check does not find either, though Opera would read Chrome's
  // manifest (and on Windows Edge falls back to Chrome's key); named, it is checked.
  EXPECT_THAT(installed.out, HasSubstr("opera: not found"));
  const std::string shared = "once installed, it would read " +
                             os::display_text(manifest(Browser::Chrome)) +
                             ", which chrome reads too";
  EXPECT_THAT(checked.out,
              HasSubstr("opera: not found (the browser is not here). Note: " + shared));
  EXPECT_EQ(entry(report, "opera")["status"], "not found");
  EXPECT_EQ(entry(report, "opera")["manifest"], nullptr);
  EXPECT_EQ(entry(report, "opera")["note"], shared);
  EXPECT_EQ(entry(report, "edge")["status"], "not found");
  // The explicit json around the string gives both arms one type, so that nullptr becomes a JSON
  // null. Outside Windows Edge has no fallback to Chrome's place, hence no note there.
  EXPECT_EQ(entry(report, "edge")["note"], on_windows() ? nlohmann::json(shared) : nullptr);
  // Naming a browser overrides its absence: Opera is then judged by what it would read, which is
  // Chrome's good manifest.
  EXPECT_EQ(entry(check_json({"--browser", "opera"}), "opera")["status"], "ok");

  const auto removed = setup("remove");
  EXPECT_EQ(removed.exit_code, 0) << removed.out;
  EXPECT_FALSE(fs::exists(manifest(Browser::Chrome)));
  EXPECT_FALSE(fs::exists(manifest(Browser::Firefox)));
  // Walks all the places the table's browsers read, not just the two written to, so a key put
  // under another browser's path would be found too.
  for (const auto& rules : browser_table()) {
    for (const auto& place : registry_read_order(rules, name)) {
      EXPECT_FALSE(os::registry_key_exists(place.hive, place.key, place.view)) << describe(place);
    }
  }
  EXPECT_THAT(setup("remove").out, HasSubstr("Nothing to remove."));
  const auto after = setup("check");
  // With no registration left, check fails. One unregistered browser beside a registered one does
  // not make it fail, as DefaultChoiceAndFamiliesWithoutIds shows.
  EXPECT_EQ(after.exit_code, 1);
  EXPECT_THAT(after.out, HasSubstr("chrome: not registered"));
  // In the browsers' own words, as the extension gets them.
  EXPECT_THAT(after.out,
              HasSubstr("The extension gets \"Specified native messaging host not found.\""));
  EXPECT_THAT(after.out,
              HasSubstr("The extension gets \"No such native application " + name + "\""));
  EXPECT_EQ(entry(check_json(), "firefox")["browser_message"],
            "No such native application " + name);
}

// The user moved Quill: the manifest names a program that is gone. Installing again repairs it.
TEST_F(SetupProgramTest, CheckFindsAStaleHostPath) {
  // A copy, because the test deletes the host and the other tests still need the built one.
  const fs::path moved = copied_host();
  ASSERT_EQ(setup("install", {"--browser", "chrome", "--chrome-extension", kChromeId, "--host",
                              os::display_text(moved)})
                .exit_code,
            0);
  // Healthy before the deletion, so the failure further down can only come from the missing
  // program.
  EXPECT_EQ(setup("check", {"--browser", "chrome"}).exit_code, 0);
  fs::remove(moved);

  const auto checked = setup("check", {"--browser", "chrome"});
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_THAT(checked.out, HasSubstr("chrome: broken"));
  const auto chrome = entry(check_json({"--browser", "chrome"}), "chrome");
  EXPECT_EQ(chrome["status"], "broken");
  EXPECT_EQ(chrome["host"], os::display_text(moved));
  EXPECT_THAT(chrome["problems"].dump(), HasSubstr("cannot be found"));
  EXPECT_EQ(chrome["browser_message"], "Specified native messaging host not found.");
  // The extension ID is not among check's arguments here, so the advice has to recover it from
  // what install wrote. Someone repairing a setup rarely has the ID at hand.
  EXPECT_THAT(
      chrome["advice"].get<std::string>(),
      HasSubstr("install --browser chrome --name " + name + " --chrome-extension " + kChromeId));

  // Without --host this goes back to the built host, replacing the path of the deleted copy.
  ASSERT_EQ(setup("install", {"--browser", "chrome", "--chrome-extension", kChromeId}).exit_code,
            0);
  EXPECT_EQ(setup("check", {"--browser", "chrome"}).exit_code, 0);
}

// A program that is there but does not answer as a host is found out by the ping.
TEST_F(SetupProgramTest, CheckFindsAProgramThatIsNotAHost) {
  const fs::path other = scratch / "other" / built_program("quill-recorder").filename();
  fs::create_directories(other.parent_path());
  fs::copy_file(built_program("quill-recorder"), other);
  // Install succeeds because the program exists and can be executed; that it does not speak the
  // protocol shows only when check starts it.
  ASSERT_EQ(setup("install", {"--browser", "firefox", "--firefox-extension", kFirefoxId, "--host",
                              os::display_text(other)})
                .exit_code,
            0);
  const auto firefox = entry(check_json({"--browser", "firefox"}), "firefox");
  EXPECT_EQ(firefox["status"], "broken");
  // "broken" comes from the failed ping alone, while reaches_host stays true below: the browser
  // would find and start this program.
  EXPECT_EQ(firefox["ping"]["works"], false);
  EXPECT_THAT(firefox["problems"].dump(), HasSubstr("ended without a framed answer"));
  EXPECT_THAT(firefox["advice"].get<std::string>(), HasSubstr("does not work as a host"));
  // Firefox has no words of its own for a host that ends without an answer.
  EXPECT_EQ(firefox["reaches_host"], true);
  EXPECT_EQ(firefox["browser_message"], nullptr);
}

// Covers both commands: check reports a host that lost its executable bit after installing, and
// install refuses to register one that has none.
TEST_F(SetupProgramTest, NotExecutableHostIsRefusedAndReported) {
  if (on_windows()) GTEST_SKIP() << "Windows files carry no executable bit";
  const fs::path moved = copied_host();
  ASSERT_EQ(setup("install", {"--browser", "chrome", "--chrome-extension", kChromeId, "--host",
                              os::display_text(moved)})
                .exit_code,
            0);
  // With all the executable bits gone even root cannot start the file, so the result is the same
  // when the tests run as root.
  fs::permissions(moved, fs::perms(0644));
  const auto chrome = entry(check_json(), "chrome");
  EXPECT_THAT(chrome["problems"].dump(), HasSubstr("is not executable"));
  // Not the "not found" message of a missing host: the manifest and the file are there, and it is
  // the start that fails.
  EXPECT_EQ(chrome["browser_message"], "Failed to start native messaging host.");
  const auto refused = setup("install", {"--browser", "chrome", "--chrome-extension", kChromeId,
                                         "--host", os::display_text(moved)});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.out, HasSubstr("is not executable"));
}

// Chromium reads the first per-user manifest that exists, even a broken one.
TEST_F(SetupProgramTest, BrokenUserManifestHidesAGoodMachineWideOne) {
  if (on_windows()) GTEST_SKIP() << "Windows: see BrokenUserRegistrationHidesTheMachineOne";
  // Only the machine-wide manifest exists at first, so check has to reach it past the empty
  // per-user place.
  ASSERT_EQ(setup("install", {"--system", "--browser", "chrome", "--chrome-extension", kChromeId})
                .exit_code,
            0);
  const fs::path machine = manifest(Browser::Chrome, Scope::System);
  ASSERT_TRUE(fs::exists(machine));
  // Makes sure that --system was redirected into the scratch root and did not touch the machine's
  // real folders.
  EXPECT_TRUE(machine.native().starts_with(system_root.native()));
  auto chrome = entry(check_json({"--browser", "chrome"}), "chrome");
  EXPECT_EQ(chrome["status"], "ok");
  EXPECT_EQ(chrome["scope"], "machine");

  fs::create_directories(manifest_folder(Browser::Chrome, Scope::User));
  // An object cut off after its first member: the file exists and can be read but does not parse,
  // which is enough to stop Chromium's search.
  write_file(manifest(Browser::Chrome), "{\"name\": \"" + name + "\",");
  chrome = entry(check_json({"--browser", "chrome"}), "chrome");
  EXPECT_EQ(chrome["status"], "broken");
  EXPECT_EQ(chrome["manifest"], os::display_text(manifest(Browser::Chrome)));
  // "hidden" lists the manifests the browser would have read if the broken one were not in front
  // of them.
  EXPECT_EQ(chrome["hidden"], nlohmann::json::array({os::display_text(machine)}));
  EXPECT_THAT(chrome["problems"].dump(), HasSubstr("not valid JSON"));
  EXPECT_THAT(chrome["advice"].get<std::string>(),
              HasSubstr("delete " + os::display_text(manifest(Browser::Chrome))));
  EXPECT_THAT(setup("check").out, HasSubstr("never looks past it to " + os::display_text(machine)));

  // Not ours to delete: remove leaves the broken file and says so.
  const auto removed = setup("remove", {"--browser", "chrome"});
  // Leaving a file that is not ours is no failed deletion, so the status stays 0 although the
  // manifest's path is still taken.
  EXPECT_EQ(removed.exit_code, 0);
  EXPECT_THAT(removed.out, HasSubstr("left " + os::display_text(manifest(Browser::Chrome))));
  EXPECT_TRUE(fs::exists(manifest(Browser::Chrome)));
  EXPECT_EQ(setup("remove", {"--system"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(machine));
}

// Browsers run as every user of the machine, not as the one who installed: each must be able
// to read the machine-wide manifest and pass through its folders (the mode bits are what counts;
// the tests run as root, who would read the file anyway).
TEST_F(SetupProgramTest, MachineWideManifestsAreReadableByEveryUser) {
  if (on_windows())
    GTEST_SKIP() << "Windows files carry no mode bits: see MachineWideFolderThatUsersCouldChange";
  ASSERT_EQ(
      setup("install", {"--system", "--browser", "firefox", "--firefox-extension", kFirefoxId})
          .exit_code,
      0);
  const fs::path machine = manifest(Browser::Firefox, Scope::System);
  // Compared exactly, not just for the read bits, so a restrictive umask that leaked into the
  // file's mode would show, and so would an extra write bit.
  EXPECT_EQ(fs::status(machine).permissions() & fs::perms::mask, fs::perms(0644));
  // Climbs from the manifest's folder up to the scratch root, which the fixture made and which is
  // not checked. The loop ends only because the manifest lies below that root; the parent of "/"
  // is "/" itself.
  for (fs::path folder = machine.parent_path(); folder != system_root;
       folder = folder.parent_path()) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms(0755)) << folder;
  }
}

// On Windows the ACL is what counts: `check` names a machine-wide folder that a standard user
// could change, and install --system gives it back an ACL only administrators change. (Wine
// keeps no ACL of its own, only what the Unix mode bits say, so Everyone's rights are what can
// be shown here; the exact ACL and a folder owned by another account are tried in os_tests.)
TEST_F(SetupProgramTest, MachineWideFolderThatUsersCouldChange) {
  if (!on_windows())
    GTEST_SKIP() << "POSIX folders: see MachineWideManifestsAreReadableByEveryUser";
  // Kept in a variable because the same command serves twice: first to set up, later to repair the
  // folder.
  const std::vector<std::string> install = {"--system", "--browser", "firefox",
                                            "--firefox-extension", kFirefoxId};
  const auto installed = setup("install", install);
  // Only a refusal for lack of rights skips the test; another failure goes on to the assertion
  // below and is reported.
  if (installed.exit_code != 0 && installed.out.find("needs root") != std::string::npos) {
    GTEST_SKIP() << "HKLM cannot be written here: " << installed.out;
  }
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  const fs::path folder = manifest(Browser::Firefox, Scope::System).parent_path();
  EXPECT_EQ(entry(check_json({"--browser", "firefox"}), "firefox")["status"], "ok");

  // A protected list, so nothing is inherited from the parent folder. It gives full control to
  // administrators (BA), the system (SY) and Everyone (WD), and passes those rights on to the
  // files and folders inside (OICI). The last entry is the one check must object to.
  auto opened =
      os::set_security_text(folder, "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)");
  ASSERT_TRUE(opened) << opened.error().display();
  auto firefox = entry(check_json({"--browser", "firefox"}), "firefox");
  EXPECT_EQ(firefox["status"], "broken");
  EXPECT_THAT(firefox["problems"].dump(), HasSubstr("can be changed by Everyone"));
  // Installing over an existing folder must reset its rights, not merely accept that the folder is
  // there.
  EXPECT_EQ(setup("install", install).exit_code, 0);
  EXPECT_EQ(entry(check_json({"--browser", "firefox"}), "firefox")["status"], "ok");
  EXPECT_EQ(setup("remove", {"--system"}).exit_code, 0);
}

// A standard user may create folders in ProgramData: a junction planted at ours, or one level
// below, would lead the protected ACL and the manifest to a folder of its choosing. Wine makes
// no junction but shows a symbolic link to a folder as a reparse point (plant_links.sh).
TEST_F(SetupProgramTest, AJunctionAmongTheMachineWideFoldersIsRefusedAndNamed) {
#ifndef QUILL_PLANTED_LINKS
  GTEST_SKIP() << "reparse points are Windows': the links are planted for the Windows build";
#else
  const fs::path planted = QUILL_PLANTED_LINKS;
  // The link is either our top folder or the one inside it. Each case has a program data folder
  // and a link target of its own, so what one leaves behind cannot affect the other.
  for (const auto& [where, link] :
       {std::pair{"top", "Quill"}, std::pair{"below", "Quill\\NativeMessagingHosts"}}) {
    const fs::path programdata = planted / where / "programdata";
    const fs::path target = planted / where / "target";
    ASSERT_TRUE(fs::exists(programdata / link)) << "run through ctest, which plants the links";
    // Replaces the fixture's value, so both the program and this test's manifest() now resolve
    // their paths through the planted link.
    env.set("PROGRAMDATA", programdata);
    const auto installed =
        setup("install", {"--system", "--browser", "firefox", "--firefox-extension", kFirefoxId});
    EXPECT_EQ(installed.exit_code, 1) << installed.out;
    EXPECT_THAT(installed.out, HasSubstr("cannot protect " + os::display_text(programdata / link) +
                                         ": not trusted: it is a junction or link"));
    // The refusal has to come before the first write: even a partial install would have left
    // something in the link's target.
    EXPECT_THAT(names_in(target), IsEmpty()) << where;

    // Written before the link was planted: check names the link.
    const fs::path machine = manifest(Browser::Firefox, Scope::System);
    fs::create_directories(machine.parent_path());
    // This text is no valid manifest, so "broken" alone would prove little here; the test rests on
    // the problem that names the link.
    write_file(machine, "{}");
    const auto place = registry_write_place(rules_of(Browser::Firefox), Scope::System, name);
    if (!os::write_registry_default(place.hive, place.key, machine, place.view)) {
      GTEST_SKIP() << "HKLM cannot be written here";
    }
    auto firefox = entry(check_json({"--browser", "firefox"}), "firefox");
    EXPECT_EQ(firefox["status"], "broken") << where;
    std::string problems;
    // The decoded strings are joined instead of using dump(), which would double the backslashes
    // of the Windows paths searched for below.
    for (const auto& problem : firefox["problems"]) problems += problem.get<std::string>() + "\n";
    EXPECT_THAT(problems, HasSubstr(os::display_text(programdata / link) +
                                    " is a junction or link that leads elsewhere"));
    // The planted folders are not part of the scratch folder. What was written through the link
    // has to go, since the check above expects an empty target on the next run.
    for (const auto& left : fs::directory_iterator(target)) fs::remove_all(left.path());
  }
#endif
}

// Store files made to be slow to search: check still answers at once, saying why the portal's
// answer could not be read (bench/long_chain_store.py prints how long it takes).
TEST_F(SetupProgramTest, APermissionStoreMadeToBeSlowIsNotSearched) {
  if (os::platform() != Platform::Linux) GTEST_SKIP() << "snaps exist only on Linux";
  // The folder alone makes Firefox count as an installed snap; no snap tooling is involved.
  fs::create_directories(system_root / "snap" / "firefox");
  const fs::path data = home / "data";
  env.set("XDG_DATA_HOME", data);
  fs::create_directories(data / "flatpak" / "db");
  // The first store has 2097152 / 24 = 87381 chained entries, about 2 MiB. That is below the 4 MiB
  // size limit, so only the limit on parents can stop it. The second is 4194304 + 1 bytes, one
  // more than the size limit allows, and is refused before its content matters.
  const struct {
    std::string file, why;
  } cases[] = {
      {long_chain_store((2u << 20) / 24, "org.other", std::string(1, '\0')),
       "more than 16 parents"},
      {std::string((4u << 20) + 1, '\0'), "too large: 4194305 bytes"},
  };
  for (const auto& [file, why] : cases) {
    write_file(data / "flatpak" / "db" / "webextensions", file);
    auto snap = entry(check_json({"--browser", "firefox"}), "firefox (snap)");
    // entry() returns null for a browser that is not in the report; stopping here gives a clear
    // failure instead of an exception from the string conversion below.
    ASSERT_TRUE(snap.is_object()) << why;
    EXPECT_THAT(snap["note"].get<std::string>(), HasSubstr("could not be read")) << why;
    EXPECT_THAT(snap["note"].get<std::string>(), HasSubstr(why));
  }
}

// A pipe nobody writes to, or a device, where the permission store or a manifest should be:
// check answers at once (a plain read would wait on the pipe for ever, or read /dev/zero until
// memory ran out) and says why. On POSIX they stand at the file's own path; on Windows, whose
// pipes and devices have names of their own, the registry names them as the manifest.
TEST_F(SetupProgramTest, FilesThatAreNotRegularAreRefusedAtOnce) {
  ASSERT_EQ(setup("install", {"--browser", "chrome", "--chrome-extension", kChromeId}).exit_code,
            0);
  const fs::path chrome = manifest(Browser::Chrome);
  // The process ID keeps the name distinct between test processes that run at the same time.
  const fs::path pipe_name = scratch / ("idle-" + std::to_string(os::current_pid()));
  // check reads the permission store for a snap's Firefox; snaps exist only on Linux.
  const bool with_snaps = os::platform() == Platform::Linux;
  const fs::path data = home / "data";
  const fs::path store = data / "flatpak" / "db" / "webextensions";
  if (with_snaps) {
    fs::create_directories(system_root / "snap" / "firefox");
    env.set("XDG_DATA_HOME", data);
    fs::create_directories(store.parent_path());
  }
  for (const bool device : {false, true}) {
    SCOPED_TRACE(device ? "a device" : "a pipe");
    // Declared outside the lambda so that the pipe stays open while check runs; the resets further
    // down close it.
    std::optional<os::IdlePipe> pipe;
    // Puts the special file at `path` where the system allows that, and returns where it really
    // is. On Windows that is the pipe's or the device's own name, so the caller must use the
    // returned path there.
    const auto make = [&](const fs::path& path) {
      if (device) {
        if (on_windows()) return os::device_path();
        fs::create_symlink(os::device_path(), path);
        return path;
      }
      auto made = os::make_idle_pipe(path);
      if (!made) {
        // ASSERT_ would not compile here: it returns without a value, and this lambda returns a
        // path.
        ADD_FAILURE() << made.error().display();
        return path;
      }
      pipe.emplace(std::move(*made));
      return pipe->path();
    };
    // Frees the name for the special file: in the first round from the installed manifest, in the
    // second from whatever the first left. Removing a file that is already gone is no error.
    fs::remove(chrome);
    const fs::path special = make(on_windows() ? pipe_name : chrome);
    if (on_windows()) {
      const auto place = registry_write_place(rules_of(Browser::Chrome), Scope::User, name);
      ASSERT_TRUE(os::write_registry_default(place.hive, place.key, special, place.view));
    }
    auto found = entry(check_json({"--browser", "chrome"}), "chrome");
    EXPECT_EQ(found["status"], "broken");
    EXPECT_THAT(found["problems"].dump(), HasSubstr("cannot read it: not a regular file"));
    if (!on_windows()) {
      // remove reads what stands at our manifest's name as check does, and leaves it.
      const auto removed = setup("remove", {"--browser", "chrome"});
      EXPECT_THAT(removed.out,
                  HasSubstr("cannot read " + os::display_text(chrome) + ": not a regular file"));
      // symlink_status looks at the link itself, so this asks whether remove left the link, not
      // whether the device behind it exists.
      EXPECT_TRUE(fs::exists(fs::symlink_status(chrome)));
    }
    pipe.reset();

    if (!with_snaps) continue;
    // The result is not needed: this part runs only on Linux, where the special file stands at the
    // path given.
    make(store);
    auto snap = entry(check_json({"--browser", "firefox"}), "firefox (snap)");
    ASSERT_TRUE(snap.is_object());
    EXPECT_THAT(
        snap["note"].get<std::string>(),
        HasSubstr("could not be read (" + os::display_text(store) + ": not a regular file)"));
    pipe.reset();
    // The second round creates a symbolic link at this path, which fails when something already
    // stands there.
    fs::remove(store);
  }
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
  // Hive and view are spelled out instead of taken from the write place, so the test pins down
  // where a machine-wide Edge registration has to be.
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
  // The value names a file that was never created. Being the first value found is enough for it to
  // win, so the good machine-wide registration is no longer reached.
  ASSERT_TRUE(os::write_registry_default(os::RegistryHive::CurrentUser, stale_key,
                                         scratch / "gone.json", os::RegistryView::Native));
  edge = entry(check_json({"--browser", "edge"}), "edge");
  EXPECT_EQ(edge["status"], "broken");
  EXPECT_EQ(edge["registry"], "HKCU\\" + stale_key);
  EXPECT_THAT(edge["problems"].dump(), HasSubstr("cannot read it"));
  // dump() escapes each backslash once more, hence the doubled pairs in the expected text.
  EXPECT_THAT(edge["hidden"].dump(),
              HasSubstr("HKLM (64-bit view)\\\\Software\\\\Microsoft\\\\Edge"));

  // Remove takes only values that point at our manifests: the stale one stays.
  EXPECT_EQ(setup("remove", {"--browser", "chromium"}).exit_code, 0);
  EXPECT_TRUE(
      os::registry_key_exists(os::RegistryHive::CurrentUser, stale_key, os::RegistryView::Native));
  // No browser is named and the test never made Edge look installed, yet its manifest is deleted
  // below: what remove cleans up does not depend on the browser being present.
  EXPECT_EQ(setup("remove", {"--system"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(machine));
  EXPECT_EQ(os::read_registry_default(
                os::RegistryHive::LocalMachine,
                registry_write_place(rules_of(Browser::Edge), Scope::System, name).key,
                os::RegistryView::Bits64)
                .value_or(std::nullopt),
            std::nullopt);
}

// A REG_EXPAND_SZ value, written by reg.exe as an administrator's script would: Chrome expands
// it, Firefox passes it by.
TEST_F(SetupProgramTest, ExpandableRegistryValuesAsEachBrowserReadsThem) {
  if (!on_windows()) GTEST_SKIP() << "no registry on this system";
  // Both start with the plain values install writes; the loop below then replaces those values and
  // leaves the manifests alone.
  ASSERT_EQ(setup("install", {"--browser", "chrome", "--browser", "firefox", "--chrome-extension",
                              kChromeId, "--firefox-extension", kFirefoxId})
                .exit_code,
            0);
  for (Browser browser : {Browser::Chrome, Browser::Firefox}) {
    const std::string folder = browser == Browser::Chrome ? "chrome" : "firefox";
    const auto place = registry_write_place(rules_of(browser), Scope::User, name);
    // The path expands to the very manifest install wrote, so the value's type is the only thing
    // that changes. /f overwrites the existing value without asking.
    const auto added = os::run_captured(
        "C:\\windows\\system32\\reg.exe",
        {"add", describe(place), "/ve", "/t", "REG_EXPAND_SZ", "/d",
         "%LOCALAPPDATA%\\Quill\\NativeMessagingHosts\\" + folder + "\\" + name + ".json", "/f"});
    ASSERT_TRUE(added && added->exit_code == 0) << (added ? added->out : added.error().display());
    EXPECT_THAT(reg_query(place), HasSubstr("REG_EXPAND_SZ"));
  }
  const auto report = check_json({"--browser", "chrome", "--browser", "firefox"});
  const auto chrome = entry(report, "chrome");
  EXPECT_EQ(chrome["status"], "ok") << chrome.dump();
  // The report shows the expanded path, the one Chrome would open, not the text with the variable
  // in it.
  EXPECT_EQ(chrome["manifest"], os::display_text(manifest(Browser::Chrome)));
  const auto firefox = entry(report, "firefox");
  // Broken although the manifest is valid and in place: for Firefox a value of this type is as
  // good as no registration, hence the "No such native application" message below.
  EXPECT_EQ(firefox["status"], "broken");
  EXPECT_THAT(firefox["problems"].dump(),
              HasSubstr("REG_EXPAND_SZ value, which Firefox does not read"));
  EXPECT_EQ(firefox["browser_message"], "No such native application " + name);
  // Installing again writes a value Firefox reads.
  ASSERT_EQ(setup("install", {"--browser", "firefox", "--firefox-extension", kFirefoxId}).exit_code,
            0);
  EXPECT_EQ(entry(check_json({"--browser", "firefox"}), "firefox")["status"], "ok");
}

// A file can have our manifest's path and still belong to someone else. What decides is the name
// inside it, not the file's name.
TEST_F(SetupProgramTest, RemoveLeavesManifestsThatAreNotOurs) {
  const fs::path file = manifest(Browser::Vivaldi);
  fs::create_directories(file.parent_path());
  const std::string foreign = R"({"name":"com.other.host","path":"/x","type":"stdio"})";
  write_file(file, foreign);
  const auto removed = setup("remove", {"--browser", "vivaldi"});
  EXPECT_EQ(removed.exit_code, 0);
  EXPECT_THAT(removed.out, HasSubstr("not a manifest of " + name));
  // Compared as a whole, so a rewrite with the same meaning would fail as well.
  EXPECT_EQ(read_file(file), foreign);
}

// A Flatpak browser cannot start a program outside its sandbox directly. It gets a manifest of its
// own that points at a script, and the script works only once the user has granted the app access
// to the Flatpak service.
TEST_F(SetupProgramTest, FlatpakBrowserGetsAWrapperAndNeedsThePermission) {
  if (os::platform() != Platform::Linux) GTEST_SKIP() << "Flatpak exists only on Linux";
  // This folder is all that marks the Flatpak as installed. Chrome itself is not made present, yet
  // it is chosen and also gets its ordinary manifest, as checked further down.
  const fs::path app = home / ".var" / "app" / "com.google.Chrome";
  fs::create_directories(app);
  const auto installed = setup("install", {"--chrome-extension", kChromeId});
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  const std::string grant =
      "flatpak override --user --talk-name=org.freedesktop.Flatpak com.google.Chrome";
  // Install only prints the command: it succeeds without changing the app's permissions, which is
  // why check still reports a problem afterwards.
  EXPECT_THAT(installed.out, HasSubstr(grant));

  const fs::path sandbox = app / "config" / "google-chrome" / "NativeMessagingHosts";
  const fs::path wrapper = sandbox / (name + "-flatpak.sh");
  const auto json = nlohmann::json::parse(read_file(sandbox / (name + ".json")), nullptr, false);
  ASSERT_TRUE(json.is_object());
  // The sandbox's manifest names the script, not the host; the host's path appears only inside the
  // script.
  EXPECT_EQ(json["path"], os::display_text(wrapper));
  // The path is in single quotes so that the shell takes it literally, and "$@" hands on the
  // arguments the browser passes to a host.
  EXPECT_THAT(read_file(wrapper),
              HasSubstr("exec flatpak-spawn --host '" +
                        os::display_text(built_program("quill-host")) + "' \"$@\""));
  EXPECT_NE(fs::status(wrapper).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_TRUE(fs::exists(manifest(Browser::Chrome)));  // the browser outside Flatpak too

  auto report = check_json();
  auto flatpak = entry(report, "chrome (Flatpak com.google.Chrome)");
  EXPECT_EQ(flatpak["status"], "broken");
  EXPECT_EQ(flatpak["flatpak_permission"], false);
  // An exact match: the advice is the one missing command and does not tell the user to install
  // again.
  EXPECT_EQ(flatpak["advice"], "run: " + grant);
  EXPECT_EQ(flatpak["ping"]["works"], true);  // the host behind the wrapper answers
  // One broken entry makes the whole report unhealthy, although the ordinary Chrome beside it is
  // set up.
  EXPECT_EQ(report["healthy"], false);

  // The user's override folder is under ~/.local/share because the fixture unsets XDG_DATA_HOME.
  fs::create_directories(home / ".local/share/flatpak/overrides");
  // The state after the advised command. The grant stands in the second section, behind an
  // unrelated setting, so it has to be found by section and key.
  write_file(home / ".local/share/flatpak/overrides/com.google.Chrome",
             "[Context]\nfilesystems=home\n\n[Session Bus Policy]\norg.freedesktop.Flatpak=talk\n");
  report = check_json();
  EXPECT_EQ(entry(report, "chrome (Flatpak com.google.Chrome)")["status"], "ok");
  EXPECT_EQ(report["healthy"], true);

  EXPECT_EQ(setup("remove").exit_code, 0);
  // Both the manifest and the wrapper are gone, while the folder they were in remains.
  EXPECT_THAT(names_in(sandbox), IsEmpty());
}

// The sandbox can write its own folders: a wrapper there that names a program of its choice is
// reported, never started outside the sandbox.
TEST_F(SetupProgramTest, APlantedFlatpakWrapperIsNeverRun) {
  if (os::platform() != Platform::Linux) GTEST_SKIP() << "Flatpak exists only on Linux";
  const fs::path app = home / ".var" / "app" / "com.google.Chrome";
  fs::create_directories(app);
  ASSERT_EQ(setup("install", {"--browser", "chrome", "--chrome-extension", kChromeId}).exit_code,
            0);
  // Inside the app's folder, where a sandboxed program could have put it. The recorder leaves a
  // .record file beside itself when it runs, which is how the test would notice a start.
  const fs::path payload = app / "payload";
  fs::copy_file(built_program("quill-recorder"), payload);
  const fs::path sandbox = app / "config" / "google-chrome" / "NativeMessagingHosts";
  const fs::path wrapper = sandbox / (name + "-flatpak.sh");
  const fs::path planted = sandbox / "planted.sh";
  // Both scripts get exactly the text install would write for the payload. One has the wrapper's
  // proper name and the other does not, so correct text alone must not be enough.
  for (const fs::path& script : {wrapper, planted}) {
    write_file(script, flatpak_wrapper_text(os::display_text(payload)));
    fs::permissions(script, fs::perms(0755));
  }
  struct Case {
    std::string manifest_path;
    std::string problem;
  };
  // Three ways to lead check to the payload: the right wrapper file with the wrong program in it,
  // a well-formed wrapper under another name, and the payload named directly in the manifest.
  const Case cases[] = {
      {os::display_text(wrapper), "the wrapper runs " + os::display_text(payload) +
                                      ", which is not the host registered outside the sandbox"},
      {os::display_text(planted), "is not the wrapper quill-host-setup writes"},
      {os::display_text(payload), "is not the wrapper quill-host-setup writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest_path);
    write_file(
        sandbox / (name + ".json"),
        manifest_text({name, os::path_from_arg(c.manifest_path), Family::Chromium, {kChromeId}})
            .value());
    const auto flatpak =
        entry(check_json({"--browser", "chrome"}), "chrome (Flatpak com.google.Chrome)");
    EXPECT_EQ(flatpak["status"], "broken");
    EXPECT_THAT(flatpak["problems"].dump(), HasSubstr(c.problem));
    EXPECT_THAT(flatpak["problems"].dump(), HasSubstr("foreign, not started"));
    // Null means that no ping was tried at all, as opposed to one that was tried and failed.
    EXPECT_EQ(flatpak["ping"], nullptr);
    EXPECT_FALSE(fs::exists(payload.string() + ".record")) << "the planted program ran";
  }
  // Our wrapper's text with more than a manifest's limit of comment inside is not read at all.
  std::string padded = flatpak_wrapper_text(os::display_text(payload));
  // The comment line goes in after the script's first line, so a shell would still run the script
  // unchanged. Only its size, now above kMaxManifestSize, sets it apart from the first case.
  padded.insert(padded.find('\n') + 1, "#" + std::string(kMaxManifestSize, 'x') + "\n");
  write_file(wrapper, padded);
  write_file(sandbox / (name + ".json"),
             manifest_text({name, wrapper, Family::Chromium, {kChromeId}}).value());
  const auto flatpak =
      entry(check_json({"--browser", "chrome"}), "chrome (Flatpak com.google.Chrome)");
  EXPECT_THAT(flatpak["problems"].dump(),
              HasSubstr("the wrapper is not one quill-host-setup wrote; foreign, not started"));
}

// A planted manifest cannot send escape sequences to the terminal, nor through --json.
TEST_F(SetupProgramTest, ControlCharactersFromAManifestAreShownEscaped) {
  fs::create_directories(manifest_folder(Browser::Chrome, Scope::User));
  // The controls are written as JSON escapes, so the file itself is plain ASCII and they appear
  // only once it is parsed. ESC ]0; up to BEL sets a terminal's title, ESC [2J clears the screen,
  // and U+009B is the one-character form of ESC [.
  write_file(manifest(Browser::Chrome),
             "{\"name\":\"\\u001b]0;owned\\u0007\",\"type\":\"stdio\","
             "\"path\":\"/x/\\u001b[2J\",\"allowed_origins\":[\"\\u009b31m\"]}");
  // On Windows a manifest is found only through the registry, and no install has written a value
  // here.
  if (on_windows()) {
    const auto place = registry_write_place(rules_of(Browser::Chrome), Scope::User, name);
    ASSERT_TRUE(
        os::write_registry_default(place.hive, place.key, manifest(Browser::Chrome), place.view));
  }
  // Finds raw control characters in UTF-8 text; line ends are allowed. C1 controls are the byte
  // 0xC2 followed by 0x80 to 0x9F: U+009B is C2 9B and is caught, while the no-break space C2 A0
  // is not.
  auto has_control = [](const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if ((byte < 0x20 && byte != '\n' && byte != '\r') || byte == 0x7f) return true;
      if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)
        return true;
    }
    return false;
  };
  const auto checked = setup("check", {"--browser", "chrome"});
  EXPECT_FALSE(has_control(checked.out)) << checked.out;
  EXPECT_THAT(checked.out, HasSubstr("\\x1b]0;owned\\x07"));
  EXPECT_THAT(checked.out, HasSubstr("/x/\\x1b[2J"));
  EXPECT_THAT(checked.out, HasSubstr("\\u{9b}31m"));
  const auto chrome = entry(check_json({"--browser", "chrome"}), "chrome");
  EXPECT_THAT(chrome["host"].get<std::string>(), HasSubstr("x/\\x1b[2J"));
  for (const auto& problem : chrome["problems"]) {
    EXPECT_FALSE(has_control(problem.get<std::string>())) << problem;
  }
  // Escaped twice: printable() writes \x1b with one backslash, and dump() doubles it.
  EXPECT_THAT(chrome["problems"].dump(), HasSubstr("\\\\x1b]0;owned"));
}

// One set of the administrator's policies for Chrome.
struct PolicySource {
  // Absent means that this source does not set the policy, which is not the same as false: only a
  // policy that is set can override another source's.
  std::optional<bool> user_level;
  // An empty list counts as not set: neither writer below stores anything for it.
  std::vector<std::string> blocklist, allowlist;
};

// Where a test sets Chrome's policies as an administrator would: on Linux each source is a file
// of the managed folder; on Windows source 0 is the user's policy key and source 1 the machine's,
// written with reg.exe. Either way source 1 wins where both set a policy.
class ChromePolicies {
 public:
  explicit ChromePolicies(const fs::path& system_root)
      : folder_(system_root / "etc/opt/chrome/policies/managed") {}
  // On Windows the policy keys are not named after the test and outlive its scratch folder, so
  // leftovers would change what other tests see of Chrome.
  ~ChromePolicies() { clear(); }

  static constexpr const char* kKey = "Software\\Policies\\Google\\Chrome";

  // Spelled as check names the source in its problems, so that the expected texts can be built
  // from it.
  std::string where(std::size_t source) const {
    if (!on_windows()) return os::display_text(folder_ / (std::to_string(source) + ".json"));
    return std::string(source == 0 ? "HKCU\\" : "HKLM\\") + kKey;
  }

  void clear() {
    if (!on_windows()) {
      fs::remove_all(folder_);
      return;
    }
    // The results are ignored on purpose: deleting a key that does not exist fails, and that is
    // the usual state before the first set().
    for (const char* hive : {"HKCU\\", "HKLM\\"}) reg({"delete", hive + std::string(kKey), "/f"});
  }

  // Replaces all the earlier policies. Pass at most two sources: on Windows every index above 0
  // means the machine's key.
  void set(const std::vector<PolicySource>& sources) {
    clear();
    fs::create_directories(folder_);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (on_windows()) {
        write_keys(where(i), sources[i]);
      } else {
        write_file(folder_ / (std::to_string(i) + ".json"), as_json(sources[i]).dump());
      }
    }
  }

 private:
  static nlohmann::json as_json(const PolicySource& source) {
    nlohmann::json policy = nlohmann::json::object();
    if (source.user_level) policy["NativeMessagingUserLevelHosts"] = *source.user_level;
    if (!source.blocklist.empty()) policy["NativeMessagingBlocklist"] = source.blocklist;
    if (!source.allowlist.empty()) policy["NativeMessagingAllowlist"] = source.allowlist;
    return policy;
  }

  // A failed ASSERT_ leaves only this function. The failure is recorded, but the test that called
  // set() goes on.
  static void write_keys(const std::string& key, const PolicySource& source) {
    if (source.user_level) {
      ASSERT_TRUE(reg({"add", key, "/v", "NativeMessagingUserLevelHosts", "/t", "REG_DWORD", "/d",
                       *source.user_level ? "1" : "0", "/f"}));
    }
    for (auto [member, list] : {std::pair{"NativeMessagingBlocklist", &source.blocklist},
                                std::pair{"NativeMessagingAllowlist", &source.allowlist}}) {
      // A list policy is a subkey with values numbered from 1: a blocklist of two hosts becomes
      // the values "1" and "2" below NativeMessagingBlocklist.
      for (std::size_t i = 0; i < list->size(); ++i) {
        ASSERT_TRUE(reg({"add", key + "\\" + member, "/v", std::to_string(i + 1), "/t", "REG_SZ",
                         "/d", (*list)[i], "/f"}));
      }
    }
  }

  // True only when reg.exe could be started and reported success.
  static bool reg(std::vector<std::string> args) {
    auto result = os::run_captured("C:\\windows\\system32\\reg.exe", std::move(args));
    return result && result->exit_code == 0;
  }

  fs::path folder_;
};

// The administrator's policies as Chrome settles them: the files of its managed folder on Linux,
// the machine's and the user's policy keys on Windows.
TEST_F(SetupProgramTest, PoliciesThatStopTheHostAreNamed) {
  ASSERT_EQ(setup("install", {"--browser", "chrome", "--chrome-extension", kChromeId}).exit_code,
            0);
  // A local object, so its policies are cleared before the fixture takes down the folders they are
  // in.
  ChromePolicies policies(system_root);
  const std::string disabled =
      "Access to the native messaging host was disabled by the system administrator.";
  struct Case {
    std::vector<PolicySource> sources;
    std::string status, problem, message, advice;
  };
  const std::string off = "NativeMessagingUserLevelHosts is false in ";
  const std::string blocked = "NativeMessagingBlocklist holds \"" + name + "\"";
  // Each source reads {user level, blocklist, allowlist}. Policies are settled one by one: a "*"
  // blocklist in source 0 and an allowlist in source 1 combine, so the host gets through. But a
  // list is replaced whole, never merged: in the last case source 1's allowlist hides the one
  // naming our host, which leaves it blocked.
  const Case cases[] = {
      {{{false, {}, {}}},
       "broken",
       off + policies.where(0),
       "Specified native messaging host not found.",
       on_windows() ? "as an administrator: " : "as root: "},
      {{{{}, {name}, {}}},
       "broken",
       blocked,
       disabled,
       "add " + name + " to NativeMessagingAllowlist"},
      {{{{}, {"com.other.host", name}, {}}}, "broken", blocked, disabled, "Allowlist"},
      {{{{}, {"*"}, {}}}, "broken", "holds \"*\"", disabled, "Allowlist"},
      {{{{}, {"*"}, {name}}}, "ok", "", "", ""},
      {{{{}, {"*"}, {}}, {{}, {}, {name}}}, "ok", "", "", ""},
      {{{true, {"com.other.host"}, {}}}, "ok", "", "", ""},
      // The winning source's policy hides the other's, lists included.
      {{{false, {name}, {}}, {true, {"com.other.host"}, {}}}, "ok", "", "", ""},
      {{{true, {}, {}}, {false, {}, {}}}, "broken", off + policies.where(1), "", ""},
      {{{{}, {"*"}, {name}}, {{}, {}, {"com.other.host"}}}, "broken", "holds \"*\"", disabled, ""},
  };
  for (const Case& c : cases) {
    // The distance from the array's start is the case's index; it works because the loop takes its
    // cases by reference.
    SCOPED_TRACE(::testing::PrintToString(&c - cases));
    policies.set(c.sources);
    const auto chrome = entry(check_json({"--browser", "chrome"}), "chrome");
    EXPECT_EQ(chrome["status"], c.status) << chrome.dump();
    if (c.status == "ok") {
      EXPECT_EQ(chrome["reaches_host"], true);
      continue;
    }
    // Joined in decoded form: the expected texts hold quotes, and on Windows backslashes, which
    // dump() would escape.
    std::string problems;
    for (const auto& problem : chrome["problems"]) problems += problem.get<std::string>() + "\n";
    EXPECT_THAT(problems, HasSubstr(c.problem));
    if (!c.message.empty()) {
      EXPECT_EQ(chrome["browser_message"], c.message);
    }
    EXPECT_THAT(chrome["advice"].dump(), HasSubstr(c.advice));
  }
}

// What the commands do when no browser is named, and when the IDs given fit only some of the
// browsers found.
TEST_F(SetupProgramTest, DefaultChoiceAndFamiliesWithoutIds) {
  const auto nothing_here = setup("install", {"--chrome-extension", kChromeId});
  EXPECT_EQ(nothing_here.exit_code, 1);
  EXPECT_THAT(nothing_here.out, HasSubstr("no browser found"));
  EXPECT_EQ(setup("check").exit_code, 1);  // nothing is set up

  make_present(Browser::Edge);
  make_present(Browser::Firefox);
  const auto installed = setup("install", {"--chrome-extension", kChromeId});
  // Skipping Firefox for want of an ID is not a failure as long as another browser was set up.
  EXPECT_EQ(installed.exit_code, 0) << installed.out;
  EXPECT_THAT(installed.out, HasSubstr("firefox: not set up: no --firefox-extension ID"));
  EXPECT_TRUE(fs::exists(manifest(Browser::Edge)));
  EXPECT_FALSE(fs::exists(manifest(Browser::Firefox)));
  // Chrome would accept the same extension ID, but it is not present here, so nothing is written
  // for it.
  EXPECT_FALSE(fs::exists(manifest(Browser::Chrome)));
  // Firefox is here but not registered: listed with what to run, not counted as broken.
  const auto checked = setup("check");
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
  EXPECT_THAT(checked.out, HasSubstr("firefox: not registered"));
  EXPECT_THAT(checked.out, HasSubstr("--firefox-extension ID"));
  // An extension that the manifest does not allow is a problem worth a failure.
  const auto other = setup("check", {"--chrome-extension", std::string(32, 'p')});
  // Thirty-two times "p" is a well-formed ID, as Chromium's IDs use the letters a to p. The
  // command line is therefore accepted, and the status is 1 for the mismatch instead of 2.
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_THAT(other.out, HasSubstr("does not allow the extension " + std::string(32, 'p')));
  EXPECT_THAT(
      other.out,
      HasSubstr(
          "The extension gets \"Access to the specified native messaging host is forbidden.\""));
}

// The host is checked before anything is written, so a mistyped path cannot leave a registration
// that points nowhere.
TEST_F(SetupProgramTest, InstallWithAMissingHostWritesNothing) {
  make_present(Browser::Chrome);
  const auto refused = setup("install", {"--chrome-extension", kChromeId, "--host",
                                         os::display_text(scratch / "no-such-host")});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.out, HasSubstr("cannot be found"));
  EXPECT_FALSE(fs::exists(manifest(Browser::Chrome)));
}

TEST_F(SetupProgramTest, RejectedCommandLinesEndWithStatus2) {
  // Among these are a missing command or ID, an ID of the wrong family for the named browser,
  // malformed IDs and names, a repeated --name, an option standing where --host needs its value,
  // and options that belong to another command.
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
    // run() and not setup(), which would add a --name of its own and so change what is being
    // rejected.
    const auto result = run(args);
    EXPECT_EQ(result.exit_code, 2) << ::testing::PrintToString(args) << result.out;
    EXPECT_THAT(result.err, HasSubstr("error:")) << ::testing::PrintToString(args);
  }
  // None of the rejected commands left a file behind, not even those whose first options were
  // fine.
  EXPECT_THAT(names_in(home), IsEmpty());
  EXPECT_THAT(names_in(system_root), IsEmpty());
  for (const char* help : {"--help", "--version"}) EXPECT_EQ(run({help}).exit_code, 0);
  EXPECT_THAT(run({"install", "--help"}).out, HasSubstr("--chrome-extension"));
}

}  // namespace
}  // namespace quill::setup::testing
