// The permission store's webextensions file as the real store wrote it (tests/data, made by
// make_portal_store.sh), and the same file broken in the ways a reader can be led astray.

#include "portal_permission.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gvariant.h"
#include "gvdb.h"
#include "long_chain_store.h"
#include "testing/support.h"

namespace quill::setup {
namespace {

using Answer = std::expected<PortalPermission, std::string>;
using testing::long_chain_store;
using testing::put_u16;
using testing::put_u32;

std::string fixture(const std::string& name) {
  const std::string bytes = quill::testing::read_file(fs::path(QUILL_SETUP_TESTDATA) / name);
  EXPECT_FALSE(bytes.empty()) << "no fixture " << name;
  return bytes;
}

struct Case {
  std::string name, app;
  std::optional<PortalPermission> expected;
};

void expect_answers(const std::string& file, const std::vector<Case>& cases) {
  for (const auto& [name, app, expected] : cases) {
    const Answer answer = portal_permission_in(file, name, app);
    ASSERT_TRUE(answer) << name << " " << app << ": " << answer.error();
    EXPECT_EQ(*answer, expected) << name << " " << app;
  }
}

const std::vector<Case> kSmallCases = {
    {"com.quill.host", "snap.firefox", PortalPermission::Granted},
    {"com.other", "snap.firefox", PortalPermission::Refused},
    {"com.other", "snap.thunderbird", PortalPermission::Granted},
    {"com.quill.host", "snap.thunderbird", PortalPermission::NotAsked},  // entry, no such app
    {"com.quill.absent", "snap.firefox", PortalPermission::NotAsked},    // no entry
    {"quill.host", "snap.firefox", PortalPermission::NotAsked},          // keys match whole
    {"com.quill.hos", "snap.firefox", PortalPermission::NotAsked},
    {"com.quill.host", "snap.firefo", PortalPermission::NotAsked},
};

TEST(PortalPermissionTest, AnswersAsTheRealStoreWroteThem) {
  expect_answers(fixture("portal_store_small"), kSmallCases);
  expect_answers(fixture("portal_store_wide"),
                 {
                     {"com.quill.host", "snap.firefox", PortalPermission::Granted},
                     {"com.quill.host", "snap.thunderbird", PortalPermission::Refused},
                     {"com.quill.refused", "snap.firefox", PortalPermission::Refused},
                     {"com.quill.ask", "snap.firefox", PortalPermission::NotAsked},  // asks again
                     {"com.quill.others", "snap.firefox", PortalPermission::NotAsked},
                     {"com.quill.others", "snap.librewolf", PortalPermission::Granted},
                     {"org.example.host1", "snap.firefox", PortalPermission::Granted},
                     {"org.example.host40", "snap.firefox", PortalPermission::Granted},
                     // Two-byte framing offsets: a 300-byte value and 31 apps.
                     {"com.quill.wide", "snap.firefox", PortalPermission::Granted},
                     {"com.quill.wide", "snap.app30", PortalPermission::Refused},
                     {"com.quill.absent", "snap.firefox", PortalPermission::NotAsked},
                 });
  // A key is matched whole: one that only ends the name asked for is another host's.
  expect_answers(fixture("portal_store_suffix"),
                 {
                     {"com.quill.host", "snap.firefox", PortalPermission::NotAsked},
                     {"quill.host", "snap.firefox", PortalPermission::Granted},
                 });
  // A table left without entries is a store that was never asked, not a broken one.
  expect_answers(fixture("portal_store_empty"),
                 {{"com.quill.host", "snap.firefox", PortalPermission::NotAsked}});
}

// A big-endian machine's file says so in its signature; what is read here reads the same.
TEST(PortalPermissionTest, AByteSwappedSignatureReadsTheSame) {
  std::string file = fixture("portal_store_small");
  file.replace(0, 8, "raVGtnai");
  expect_answers(file, kSmallCases);
}

// Offsets in portal_store_small: the root table at 0x18 (items from 0x28: "main", whose table
// is at 0x5c with items from 0x6c: "com.other", then "com.quill.host" at 0x84, whose value lies at
// 0xf0..0x112).
struct Patch {
  std::size_t at;
  int width;  // 1, 2 or 4 bytes
  std::uint32_t value;
};

struct Broken {
  const char* what;
  std::vector<Patch> patches;
};

TEST(PortalPermissionTest, ABrokenFileIsAnErrorNeverAnAnswer) {
  const std::string good = fixture("portal_store_small");
  ASSERT_EQ(good.substr(0x58, 4), "main");
  ASSERT_EQ(good.substr(0xe1, 14), "com.quill.host");
  ASSERT_EQ(good.substr(0x109, 9), "(va{sas})");
  const std::uint32_t past_end = static_cast<std::uint32_t>(good.size() + 8);
  const std::vector<Broken> cases = {
      {"signature", {{0x07, 1, 'g'}}},
      {"version", {{0x08, 4, 1}}},
      {"root table past the end", {{0x14, 4, past_end}}},
      {"root table not aligned", {{0x10, 4, 0x1a}}},
      {"root table starting after its end", {{0x10, 4, 0x5c}}},
      {"bloom filter larger than its table", {{0x18, 4, 0x07ffffff}}},
      {"buckets larger than their table", {{0x1c, 4, 0xffffffff}}},
      {"items not filling their table", {{0x1c, 4, 3}}},
      {"key size past the end", {{0x34, 2, 0xffff}}},
      {"key start past the end", {{0x30, 4, 0xfffffff0}}},
      {"\"main\" not a table", {{0x36, 1, 'v'}}},
      {"table \"main\" past the end", {{0x3c, 4, past_end}}},
      {"table \"main\" not aligned", {{0x38, 4, 0x5e}}},
      {"a key whose parent is itself", {{0x78, 2, 0}, {0x70, 4, 0}}},
      {"a key's parent outside its table", {{0x78, 2, 0}, {0x70, 4, 7}}},
      // What lies just past the table is made to read as an item with no key and no parent,
      // so only the table's bound stops the first key from being read as another.
      {"a key's parent one past its table's last item",
       {{0x78, 2, 0}, {0x70, 4, 2}, {0xa0, 4, 0xffffffff}, {0xa4, 4, 0}, {0xa8, 2, 0}}},
      {"entry past the end", {{0x98, 4, past_end}}},
      {"entry not aligned", {{0x94, 4, 0xf4}}},
      {"entry of another type", {{0x10a, 1, 's'}}},
      {"entry's type string cut off", {{0x108, 1, 'x'}}},
      {"tuple offset past the tuple", {{0x107, 1, 0x30}}},
      {"array offset past the array", {{0x106, 1, 0x20}}},
      {"array offset that cuts an element in two", {{0x106, 1, 0x12}}},
      {"app name offset past its pair", {{0x105, 1, 0x20}}},
      {"permission offset past its array", {{0x104, 1, 0x09}}},
      {"permission without its nul", {{0x103, 1, 'x'}}},
      {"app name without its nul", {{0xff, 1, 'x'}}},
  };
  for (const auto& [what, patches] : cases) {
    std::string file = good;
    for (const Patch& patch : patches) {
      if (patch.width == 4) put_u32(file, patch.at, patch.value);
      if (patch.width == 2) put_u16(file, patch.at, static_cast<std::uint16_t>(patch.value));
      if (patch.width == 1) file[patch.at] = static_cast<char>(patch.value);
    }
    const Answer answer = portal_permission_in(file, "com.quill.host", "snap.firefox");
    EXPECT_FALSE(answer) << what << ": read as " << static_cast<int>(*answer);
  }
}

// Cut short anywhere, the file gives an error, or, when what the answer needs is still there,
// the answer.
TEST(PortalPermissionTest, ACutShortFileNeverGivesAnotherAnswer) {
  const std::string whole = fixture("portal_store_wide");
  for (const Case& wanted :
       std::vector<Case>{{"com.quill.wide", "snap.firefox", PortalPermission::Granted},
                         {"com.quill.refused", "snap.firefox", PortalPermission::Refused},
                         {"com.quill.absent", "snap.firefox", PortalPermission::NotAsked}}) {
    // The entry's bytes must be there, whatever else is.
    std::size_t needed = 24;
    auto root = GvdbTable::root(whole);
    ASSERT_TRUE(root);
    auto main = root->table("main");
    ASSERT_TRUE(main && *main);
    auto entry = (*main)->value(wanted.name);
    ASSERT_TRUE(entry);
    if (*entry)
      needed = static_cast<std::size_t>((*entry)->data() - whole.data()) + (*entry)->size();
    std::size_t answered = 0;
    for (std::size_t size = 0; size < whole.size(); ++size) {
      const Answer answer = portal_permission_in(whole.substr(0, size), wanted.name, wanted.app);
      if (!answer) continue;
      EXPECT_EQ(*answer, wanted.expected) << wanted.name << " cut to " << size;
      EXPECT_GE(size, needed) << wanted.name << " cut to " << size;
      ++answered;
    }
    // Somewhere the file has all the answer needs before its end (the apps index lies behind).
    EXPECT_GT(answered, 0u) << wanted.name;
  }
}

// The small store's answer for com.quill.host: granted to snap.firefox.
std::string granted_entry() { return fixture("portal_store_small").substr(0xf0, 0x112 - 0xf0); }

// Every lookup walks each item's chain of parents: a long chain is refused at once, or a file of
// a few megabytes would take minutes to search.
TEST(PortalPermissionTest, AKeyWithTooManyParentsIsAnError) {
  // Sixteen parents are read: the key is found through them.
  expect_answers(long_chain_store(17, "com.quill.host", granted_entry()),
                 {{"com.quill.host", "snap.firefox", PortalPermission::Granted}});
  for (const std::uint32_t items : {18u, (2u << 20) / 24}) {
    const Answer answer = portal_permission_in(
        long_chain_store(items, "org.other", granted_entry()), "com.quill.host", "snap.firefox");
    ASSERT_FALSE(answer) << items << " items";
    EXPECT_NE(answer.error().find("more than 16 parents"), std::string::npos) << answer.error();
  }
}

TEST(PortalPermissionTest, AFileLargerThanAStoreEverWritesIsNotSearched) {
  std::string file = fixture("portal_store_small");
  file.resize(kMaxPortalStoreSize + 1);
  const Answer answer = portal_permission_in(file, "com.quill.host", "snap.firefox");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().rfind("too large: ", 0), 0u) << answer.error();
  file.resize(kMaxPortalStoreSize);
  expect_answers(file, kSmallCases);
}

// A container's framing offsets take one byte up to 255 bytes, two from 256.
TEST(PortalPermissionTest, ContainersAtTheEdgeOfTwoByteOffsets) {
  for (const std::size_t size : {255u, 256u}) {
    const std::size_t width = size == 255 ? 1 : 2;
    // A pair: ten bytes, the rest, then where the first ends.
    std::string pair(size, 'x');
    pair[size - width] = 10;
    if (width == 2) pair[size - 1] = 0;
    auto parts = gvariant::read_pair(pair);
    ASSERT_TRUE(parts) << size;
    EXPECT_EQ(parts->first.size(), 10u) << size;
    EXPECT_EQ(parts->second.size(), size - 10 - width) << size;
    // An array of two: where the first and the second end, the second ending at the offsets.
    std::string array(size, 'y');
    const std::size_t table = size - 2 * width;
    array[table] = 100;
    array[table + width] = static_cast<char>(table & 0xff);
    if (width == 2) {
      array[table + 1] = 0;
      array[table + 3] = static_cast<char>(table >> 8);
    }
    auto elements = gvariant::read_array(array);
    ASSERT_TRUE(elements) << size;
    ASSERT_EQ(elements->size(), 2u) << size;
    EXPECT_EQ((*elements)[0].size(), 100u) << size;
    EXPECT_EQ((*elements)[1].size(), table - 100) << size;
  }
}

}  // namespace
}  // namespace quill::setup
