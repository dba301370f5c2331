#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bundle/bundle.h"
#include "bundle/plist_text.h"
#include "bundle/version_stamp.h"
#include "testing/support.h"

namespace {

using namespace quill::updater;
using quill::testing::read_file;
using quill::testing::write_file;
using std::filesystem::path;

// The range is an offset and length into the text, so the result is the raw markup between the
// tags: a&amp;b comes back undecoded. A missing key and unreadable markup both end as nullopt
// here; find_plist_string tells them apart.
std::optional<std::string> value_of(std::string_view text, std::string_view key) {
  const auto range = plist_string_value(text, key);
  if (!range) return std::nullopt;
  return std::string(text.substr(range->offset, range->length));
}

// Head and tail enclose a test's dict entries. They are plain char pointers, so one operand of
// each concatenation has to be a std::string.
constexpr const char* kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
constexpr const char* kPlistTail = "</dict>\n</plist>\n";

// The value must be the next element after its key. With an integer or true there, the search
// gives nothing rather than running on to the string of a later key N. For a repeated key the
// first value counts.
TEST(PlistStringValue, TakesTheStringElementRightAfterATopLevelKey) {
  const struct {
    const char* dict;
    std::optional<std::string> value;
  } cases[] = {
      {"<key>K</key><string>1.0</string>", "1.0"},
      {"<key>K</key>\n\t  <string>a b</string>", "a b"},
      {"<key>K</key><string></string>", ""},
      {"<key>K</key><string/>", ""},
      {"<key>K</key><string>a&amp;b</string>", "a&amp;b"},
      {"<key>K</key><string>one</string><key>K</key><string>two</string>", "one"},
      {"<key>K</key><integer>7</integer><key>N</key><string>other</string>", std::nullopt},
      {"<key>K</key><true/><key>N</key><string>other</string>", std::nullopt},
      {"<key> K </key><string>1.0</string>", std::nullopt},
      {"<key>k</key><string>1.0</string>", std::nullopt},
      {"<key>K</key>", std::nullopt},
      {"", std::nullopt},
      // Markup inside the value is part of it, not its end.
      {"<key>K</key><string><![CDATA[a</string>b]]></string>", "<![CDATA[a</string>b]]>"},
      {"<key>K</key><string>1<!--</string>--></string>", "1<!--</string>-->"},
      {"<key>K</key><!-- <string>x</string> --><string>1</string>", "1"},
      // Only keys of the top-level dict count, and only as markup.
      {"<!-- <key>K</key><string>c</string> --><key>K</key><string>1</string>", "1"},
      {"<key><![CDATA[<key>K</key>]]></key><string>c</string><key>K</key><string>1</string>", "1"},
      {"<key>N</key><dict><key>K</key><string>n</string></dict><key>K</key><string>1</string>",
       "1"},
      {"<key>N</key><array><dict><key>K</key><string>n</string></dict></array>", std::nullopt},
      {"<key>N</key><string><key>K</key></string><key>K</key><string>1</string>", "1"},
      {"<?pi <key>K</key><string>p</string>?><key>K</key><string>1</string>", "1"},
      // A key's text is read as XML: references decoded, CDATA taken, comments dropped.
      {"<key>&#75;</key><string>1</string>", "1"},
      {"<key>&#x4B;</key><string>1</string>", "1"},
      {"<key><![CDATA[K]]></key><string>1</string>", "1"},
      {"<key>K<!-- c --></key><string>1</string>", "1"},
      {"<key>&unknown;K</key><string>1</string>", std::nullopt},
      {"<key>K<b/></key><string>1</string>", std::nullopt},
  };
  // An empty string element gives "", which differs from nullopt: the key was found and has a
  // range of length zero, where a stamp can still insert text.
  for (const auto& c : cases) {
    const std::string text = kPlistHead + std::string(c.dict) + kPlistTail;
    EXPECT_EQ(value_of(text, "K"), c.value) << c.dict;
  }
}

// Unclosed or malformed markup must be reported as an error, not as an absent key, because a stamp
// treats the two differently: the first fails, the second ends as no_version_keys.
TEST(PlistStringValue, MarkupItCannotFollowFindsNothing) {
  const char* cases[] = {
      "<key>K</key><string>1.0",
      "<key>K</key><string>1.0</dict>",
      "<key>K<string>1.0</string>",
      "<key>K</key><string a=1>1.0</string>",
      "<!-- <key>K</key><string>1</string>",
  };
  // No tail is added, so what a case leaves open stays open to the end of the text.
  for (const char* dict : cases) {
    const std::string text = kPlistHead + std::string(dict);
    EXPECT_FALSE(find_plist_string(text, "K").has_value()) << dict;
    EXPECT_EQ(value_of(text, "K"), std::nullopt) << dict;
  }
  // The key is spelled through an entity that the document type declares. Without expanding it the
  // key's name is unknown, so the whole text counts as unreadable.
  EXPECT_FALSE(find_plist_string("<!DOCTYPE plist [<!ENTITY k \"K\">]><plist><dict><key>&k;</key>"
                                 "<string>1</string></dict></plist>",
                                 "K")
                   .has_value());
  EXPECT_EQ(value_of("<plist><key>K</key><string>1</string></plist>", "K"), std::nullopt)
      << "a key outside any dict";
  EXPECT_EQ(value_of("<dict><key>K</key><string>1</string></dict>", "K"), "1")
      << "a dict as the root";
  // The result has two layers: the outer says whether the text could be followed, the inner
  // whether the key was there. An empty plist passes the first and has nothing in the second.
  const auto empty_root = find_plist_string("<?xml version=\"1.0\"?><plist/>", "K");
  EXPECT_TRUE(empty_root.has_value() && !empty_root->has_value()) << "no key, yet readable";
}

// Blanks go first, then lowercase leading vs, and the text is cut at the first dash or plus: "
// v1.4.2 " gives 1.4.2 and 2.0+a-b gives 2.0. A capital V stays, and -beta leaves an empty string.
// Blanks include Unicode ones such as U+00A0 and U+3000.
TEST(ShortenedVersion, DropsBlanksLeadingVsAndEverythingFromDashOrPlus) {
  const std::pair<const char*, const char*> cases[] = {
      {" v1.4.2 ", "1.4.2"},       {"1.4.2-rc.1", "1.4.2"},
      {"1.4.2+build.7", "1.4.2"},  {"V1.4.2", "V1.4.2"},
      {"vv1.4.2", "1.4.2"},        {"-beta", ""},
      {"\u00a0v2.0\u3000", "2.0"}, {"", ""},
      {"2.0+a-b", "2.0"},
  };
  for (const auto& [version, shortened] : cases) {
    EXPECT_EQ(shortened_version(version), shortened) << version;
  }
}

// Gives each test a new bundle folder with an empty Contents. No Info.plist exists until the test
// writes one, which the tests for a missing file rely on.
class BundleTest : public quill::testing::ScratchTest {
 protected:
  // Declared before plist, which is built from it; members are initialised in this order.
  path root = scratch / "Quill.app";
  path plist = root / "Contents" / "Info.plist";
  void SetUp() override { std::filesystem::create_directories(root / "Contents"); }
  void write_plist(const std::string& dict) { write_file(plist, kPlistHead + dict + kPlistTail); }
  // What Contents holds besides Info.plist: a stamp leaves nothing of its own there.
  std::vector<std::string> others_in_contents() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root / "Contents")) {
      if (entry.path().filename() != "Info.plist")
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted to compare with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Each case holds the dict entries before and after. Spacing between elements, other keys and
// lookalike keys in comments, CDATA or nested dicts must come through unchanged. An empty element
// is opened up by dropping its slash, so <string /> becomes <string >3.0</string> with its blank
// kept. The version is shortened, then escaped: a carriage return is written as &#13; because an
// XML reader would turn a raw one into a newline.
TEST_F(BundleTest, StampChangesOnlyTheVersionValues) {
  const struct {
    const char* what;
    const char* version;
    std::string before;
    // An absent value also means the file must stay as it was, since the comparison then falls
    // back to the text before.
    std::optional<std::string> after;  // absent: no version keys
  } cases[] = {
      {"both keys", "v2.4.0-beta.1",
       "\t<key>CFBundleVersion</key>\n\t<string>1.0</string>\n"
       "\t<key>CFBundleShortVersionString</key> <string>1.0.0</string>\n"
       "\t<key>CFBundleName</key><string>Quill</string>\n",
       "\t<key>CFBundleVersion</key>\n\t<string>2.4.0</string>\n"
       "\t<key>CFBundleShortVersionString</key> <string>2.4.0</string>\n"
       "\t<key>CFBundleName</key><string>Quill</string>\n"},
      {"short version only", "3.0", "<key>CFBundleShortVersionString</key><string>1</string>",
       "<key>CFBundleShortVersionString</key><string>3.0</string>"},
      {"version of another type", "3.0",
       "<key>CFBundleVersion</key><integer>1</integer><key>X</key><string>keep</string>"
       "<key>CFBundleShortVersionString</key><string>1</string>",
       "<key>CFBundleVersion</key><integer>1</integer><key>X</key><string>keep</string>"
       "<key>CFBundleShortVersionString</key><string>3.0</string>"},
      {"markup in the version", "1<2&3>4", "<key>CFBundleVersion</key><string>1</string>",
       "<key>CFBundleVersion</key><string>1&lt;2&amp;3&gt;4</string>"},
      {"empty shortened version", "-beta", "<key>CFBundleVersion</key><string>1</string>",
       "<key>CFBundleVersion</key><string></string>"},
      {"neither key", "3.0", "<key>CFBundleName</key><string>Quill</string>", std::nullopt},
      {"markup in the old values", "3.0",
       "<key>CFBundleVersion</key><string><![CDATA[a</string>b]]></string>"
       "<key>CFBundleShortVersionString</key><string>1<!--</string>--></string>",
       "<key>CFBundleVersion</key><string>3.0</string>"
       "<key>CFBundleShortVersionString</key><string>3.0</string>"},
      {"keys in a comment, CDATA and a nested dict first", "3.0",
       "<!-- <key>CFBundleVersion</key><string>c</string> -->"
       "<key>A</key><string><![CDATA[<key>CFBundleVersion</key><string>d</string>]]></string>"
       "<key>B</key><dict><key>CFBundleShortVersionString</key><string>n</string></dict>"
       "<key>CFBundleVersion</key><string>1</string>"
       "<key>CFBundleShortVersionString</key><string>1</string>",
       "<!-- <key>CFBundleVersion</key><string>c</string> -->"
       "<key>A</key><string><![CDATA[<key>CFBundleVersion</key><string>d</string>]]></string>"
       "<key>B</key><dict><key>CFBundleShortVersionString</key><string>n</string></dict>"
       "<key>CFBundleVersion</key><string>3.0</string>"
       "<key>CFBundleShortVersionString</key><string>3.0</string>"},
      {"empty elements", "3.0",
       "<key>CFBundleVersion</key><string/><key>CFBundleShortVersionString</key><string />",
       "<key>CFBundleVersion</key><string>3.0</string>"
       "<key>CFBundleShortVersionString</key><string >3.0</string>"},
      {"carriage return in the version", "1\r2", "<key>CFBundleVersion</key><string>1</string>",
       "<key>CFBundleVersion</key><string>1&#13;2</string>"},
  };
  // All cases share one bundle; rewriting the plist first keeps one case's stamp from reaching the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_plist(c.before);
    const auto outcome = stamp_bundle_version(root, c.version);
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(*outcome, c.after ? StampOutcome::stamped : StampOutcome::no_version_keys);
    EXPECT_EQ(read_file(plist), kPlistHead + c.after.value_or(c.before) + kPlistTail);
    EXPECT_EQ(others_in_contents(), std::vector<std::string>{});
  }
}

// Files of the user's named like a stamp's own are neither written through nor deleted.
TEST_F(BundleTest, StampLeavesTheUsersLookalikeFilesAlone) {
  // Listed in byte order, with the dot before the tilde, to match the sorted names below. Each
  // file's text contains its own name, so a swap between them would show too.
  const std::vector<std::string> lookalikes = {"Info.plist.new", "Info.plist.tmp", "Info.plist~"};
  for (const auto& name : lookalikes) write_file(root / "Contents" / name, "mine: " + name);
  write_plist("<key>CFBundleVersion</key><string>1</string>");
  ASSERT_TRUE(stamp_bundle_version(root, "2.0"));
  EXPECT_EQ(read_file(plist), std::string(kPlistHead) +
                                  "<key>CFBundleVersion</key><string>2.0</string>" + kPlistTail);
  EXPECT_EQ(others_in_contents(),
            (std::vector<std::string>{"Info.plist.new", "Info.plist.tmp", "Info.plist~"}));
  for (const auto& name : lookalikes) {
    EXPECT_EQ(read_file(root / "Contents" / name), "mine: " + name);
  }
}

// The missing file has to be tried first, as the second half creates the plist. The two failures
// differ in kind: NotFound for no file, InvalidData for one that is not UTF-8 text.
TEST_F(BundleTest, StampFailsOnABinaryOrMissingPlist) {
  const auto missing = stamp_bundle_version(root, "1.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), os::ErrorKind::NotFound);

  const char bytes[] = "bplist00\xd1\x01\x02_\x10\x0f\xff\xfe\0\x08";
  // The length is passed explicitly because the bytes contain a NUL, at which a string built from
  // the pointer alone would stop. The one subtracted is the literal's own terminator.
  const std::string binary(bytes, sizeof bytes - 1);
  write_file(plist, binary);
  const auto stamped = stamp_bundle_version(root, "1.0");
  ASSERT_FALSE(stamped);
  EXPECT_EQ(stamped.error().kind(), os::ErrorKind::InvalidData);
  EXPECT_EQ(stamped.error().display(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(plist), binary);
  // The name lookup has no error to return: an unreadable plist gives the default name, as a
  // missing one does.
  EXPECT_EQ(bundle_executable_name(root), "Quill Download Manager");
}

// InvalidInput blames the version, InvalidData the file. U+FFFE and U+FFFF are well-formed UTF-8
// but not characters XML 1.0 allows, so checking the encoding alone would let them through. In
// every case the old file must survive unchanged.
TEST_F(BundleTest, StampRefusesWhatWouldLeaveTheFileUnreadable) {
  const std::string good = "<key>CFBundleVersion</key><string>1</string>";
  const struct {
    const char* what;
    std::string version;
    std::string file;
    os::ErrorKind kind;
  } cases[] = {
      {"control character", "1.\x01", kPlistHead + good + kPlistTail, os::ErrorKind::InvalidInput},
      {"NUL", std::string("1\0", 2) + "2", kPlistHead + good + kPlistTail,
       os::ErrorKind::InvalidInput},
      {"U+FFFE", "1.\xEF\xBF\xBE", kPlistHead + good + kPlistTail, os::ErrorKind::InvalidInput},
      {"U+FFFF", "\xEF\xBF\xBF", kPlistHead + good + kPlistTail, os::ErrorKind::InvalidInput},
      {"not UTF-8", "1.\xFF", kPlistHead + good + kPlistTail, os::ErrorKind::InvalidInput},
      {"document type with declarations", "3.0",
       "<!DOCTYPE plist [<!ENTITY v \"CFBundleVersion\">]><plist><dict>" + good + kPlistTail,
       os::ErrorKind::InvalidData},
      {"unclosed value", "3.0", kPlistHead + std::string("<key>CFBundleVersion</key><string>1"),
       os::ErrorKind::InvalidData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(plist, c.file);
    const auto outcome = stamp_bundle_version(root, c.version);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), c.kind) << outcome.error().display();
    EXPECT_EQ(read_file(plist), c.file);
    EXPECT_EQ(others_in_contents(), std::vector<std::string>{});
  }
}

// The value must be a single path component, so that joining it to a folder cannot lead elsewhere.
// Separators, dot, dot-dot and an empty value give the default name. Blanks around a name are
// kept, unlike those around a version.
TEST_F(BundleTest, ExecutableNameIsOnePlainFileNameOrTheDefault) {
  EXPECT_EQ(bundle_executable_name(root), "Quill Download Manager") << "no Info.plist";
  const std::pair<const char*, const char*> cases[] = {
      {"Quill", "Quill"},
      {" My App ", " My App "},
      {"", "Quill Download Manager"},
      {"../../../../bin/evil", "Quill Download Manager"},
      {"sub/quill", "Quill Download Manager"},
      {"/usr/bin/quill", "Quill Download Manager"},
      {"..", "Quill Download Manager"},
      {".", "Quill Download Manager"},
  };
  for (const auto& [value, name] : cases) {
    write_plist(std::string("<key>CFBundleExecutable</key><string>") + value + "</string>");
    EXPECT_EQ(bundle_executable_name(root), name) << value;
  }
  write_plist("<key>CFBundleName</key><string>Quill</string>");
  EXPECT_EQ(bundle_executable_name(root), "Quill Download Manager") << "no executable key";
}

TEST_F(BundleTest, ABackslashIsASeparatorOnWindowsOnly) {
  write_plist("<key>CFBundleExecutable</key><string>a\\b</string>");
  // Asks the path type itself whether a backslash separates: where it does, the last component of
  // a\b is b.
  const bool windows = path("a\\b").filename() == path("b");
  EXPECT_EQ(bundle_executable_name(root), windows ? "Quill Download Manager" : "a\\b");
}

}  // namespace
