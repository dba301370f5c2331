/*
 * Exercises the registry calls against the real registry, so each test first asks whether the
 * system has one: the first test runs only where there is none, the others only where there is.
 * Tests write under a key named after this process, check what was stored through the same calls
 * or through reg.exe, and then delete the subkey before its parent. Results have two layers: an
 * error when a call failed, and an empty optional when it worked but the key or value is absent.
 */
#include <gtest/gtest.h>

#include "os/child_process.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/text.h"

namespace {

using os::RegistryHive;
using os::RegistryView;

// The process id keeps test runs going on at the same time out of each other's keys. Tests add
// their own subkey below this one and remove this parent last.
std::string test_key() {
  return "Software\\QuillTests\\registry-" + std::to_string(os::current_pid());
}

TEST(RegistryTest, WithoutARegistryNothingIsFoundAndNothingChanges) {
  if (os::registry_available()) GTEST_SKIP() << "this system has a registry (see the tests below)";
  EXPECT_FALSE(
      os::registry_key_exists(RegistryHive::CurrentUser, "Software", RegistryView::Native));
  // Equal to nullopt means a successful read that found nothing; a result holding an error would
  // not compare equal. Reads therefore stay quiet without a registry, while the write below
  // reports failure.
  EXPECT_EQ(os::read_registry_default(RegistryHive::CurrentUser, test_key(), RegistryView::Native),
            std::nullopt);
  EXPECT_FALSE(
      os::write_registry_default(RegistryHive::CurrentUser, test_key(), "x", RegistryView::Native));
}

// Written, read back by this process and by reg.exe, then deleted; non-ASCII survives.
TEST(RegistryTest, DefaultValueRoundTripsAndIsDeleted) {
  if (!os::registry_available()) GTEST_SKIP() << "no registry on this system";
  const std::string key = test_key() + "\\host";
  // The bytes c3 b6 are the UTF-8 form of ö, so the value goes through a conversion that a plain
  // ASCII path would not test.
  const auto value = os::path_from_arg("C:\\Users\\J\xc3\xb6rg\\Quill\\com.quill.host.json");
  ASSERT_TRUE(
      os::write_registry_default(RegistryHive::CurrentUser, key, value, RegistryView::Native));
  EXPECT_TRUE(os::registry_key_exists(RegistryHive::CurrentUser, key, RegistryView::Native));
  auto read = os::read_registry_default(RegistryHive::CurrentUser, key, RegistryView::Native);
  // The outer check is that the read worked, the inner one that a value exists; both must hold
  // before the double dereference below.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, value);

  // A separate program reads the value, so a matching mistake in the write and read calls cannot
  // hide. /ve asks for the key's default value. Only the ASCII file name is searched for, as the
  // bytes reg.exe prints for ö depend on the code page.
  auto query = os::run_captured("C:\\windows\\system32\\reg.exe", {"query", "HKCU\\" + key, "/ve"});
  ASSERT_TRUE(query);
  EXPECT_EQ(query->exit_code, 0);
  EXPECT_NE(query->out.find("REG_SZ"), std::string::npos) << query->out;
  EXPECT_NE(query->out.find("com.quill.host.json"), std::string::npos) << query->out;

  ASSERT_TRUE(os::delete_registry_key(RegistryHive::CurrentUser, key, RegistryView::Native));
  EXPECT_FALSE(os::registry_key_exists(RegistryHive::CurrentUser, key, RegistryView::Native));
  EXPECT_EQ(os::read_registry_default(RegistryHive::CurrentUser, key, RegistryView::Native),
            std::nullopt);
  // Deleting an absent key is an error of its own kind, unlike reading one, which succeeds with
  // nothing.
  const auto again = os::delete_registry_key(RegistryHive::CurrentUser, key, RegistryView::Native);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), os::ErrorKind::NotFound);
  (void)os::delete_registry_key(RegistryHive::CurrentUser, test_key(), RegistryView::Native);
}

// Named values, as an administrator's reg.exe writes them, are read by their type only.
TEST(RegistryTest, NamedValuesAreReadAsTheirType) {
  if (!os::registry_available()) GTEST_SKIP() << "no registry on this system";
  const std::string key = test_key() + "\\named";
  const std::string text = "J\xc3\xb6rg's host";
  for (std::vector<std::string> add :
       {std::vector<std::string>{"/v", "n", "/t", "REG_DWORD", "/d", "7"},
        {"/v", "s", "/t", "REG_SZ", "/d", text}}) {
    // For the first entry the full command becomes: add HKCU\<key> /v n /t REG_DWORD /d 7 /f. The
    // /f makes reg.exe overwrite without asking, so it cannot stop at a prompt.
    add.insert(add.begin(), {"add", "HKCU\\" + key});
    add.push_back("/f");
    auto added = os::run_captured("C:\\windows\\system32\\reg.exe", add);
    ASSERT_TRUE(added && added->exit_code == 0);
  }
  constexpr auto hive = RegistryHive::CurrentUser;
  constexpr auto view = RegistryView::Native;
  // value_or folds an error into an empty optional, so a failed read and a missing value both
  // differ from 7 and fail the check.
  EXPECT_EQ(os::read_registry_dword(hive, key, "n", view).value_or(std::nullopt), 7u);
  EXPECT_EQ(os::read_registry_text(hive, key, "s", view).value_or(std::nullopt), text);
  // A value of the wrong type is an error, not an absent value: "s" holds text and "n" a number,
  // and each is asked for as the other.
  EXPECT_EQ(os::read_registry_dword(hive, key, "s", view).error().kind(),
            os::ErrorKind::InvalidData);
  EXPECT_EQ(os::read_registry_text(hive, key, "n", view).error().kind(),
            os::ErrorKind::InvalidData);
  EXPECT_EQ(os::read_registry_text(hive, key, "missing", view), std::nullopt);
  EXPECT_EQ(os::read_registry_dword(hive, key + "\\missing", "n", view), std::nullopt);
  ASSERT_TRUE(os::delete_registry_key(hive, key, view));
  (void)os::delete_registry_key(hive, test_key(), view);
}

// HKLM\Software has a 32-bit and a 64-bit half: a value in one is not in the other.
TEST(RegistryTest, MachineViewsAreSeparate) {
  if (!os::registry_available()) GTEST_SKIP() << "no registry on this system";
  const std::string key = test_key() + "\\view";
  // This first write doubles as the check for administrator rights. Once it has worked, a failure
  // of the 64-bit write is a real failure and no reason to skip.
  if (!os::write_registry_default(RegistryHive::LocalMachine, key, "32", RegistryView::Bits32)) {
    GTEST_SKIP() << "HKLM cannot be written here (not an administrator)";
  }
  ASSERT_TRUE(
      os::write_registry_default(RegistryHive::LocalMachine, key, "64", RegistryView::Bits64));
  EXPECT_EQ(os::read_registry_default(RegistryHive::LocalMachine, key, RegistryView::Bits32)
                .value_or(std::nullopt),
            std::filesystem::path("32"));
  EXPECT_EQ(os::read_registry_default(RegistryHive::LocalMachine, key, RegistryView::Bits64)
                .value_or(std::nullopt),
            std::filesystem::path("64"));
  // Each view holds its own copy of the key, so deleting through one would leave the other behind.
  for (auto view : {RegistryView::Bits32, RegistryView::Bits64}) {
    EXPECT_TRUE(os::delete_registry_key(RegistryHive::LocalMachine, key, view));
    (void)os::delete_registry_key(RegistryHive::LocalMachine, test_key(), view);
  }
}

}  // namespace
