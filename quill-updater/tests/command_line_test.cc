#include <gtest/gtest.h>

#include <sstream>

#include "command_line.h"
#include "os/text.h"

namespace {

using quill::updater::Args;
using quill::updater::parse_command_line;
using quill::updater::ParseExit;

// When status is not -1, args keeps its defaults and says nothing about the command line.
struct Parsed {
  int status;  // -1: parsed into Args
  Args args;
  std::string out, err;
};

Parsed parse(std::vector<std::string> argv) {
  std::ostringstream out, err;
  auto result = parse_command_line(argv, out, err);
  // Starts as accepted; the ParseExit branch replaces -1 with the real status. Both texts are
  // copied after parsing, when the streams are complete.
  Parsed p{-1, {}, out.str(), err.str()};
  if (auto* exit = std::get_if<ParseExit>(&result)) {
    p.status = exit->status;
  } else {
    p.args = std::get<Args>(result);
  }
  return p;
}

struct Case {
  const char* what;
  std::vector<std::string> argv;
  int status;  // -1 accepted
};

// A directory install needs --src-dir with --install-dir; an AppImage install needs --src-file
// with --appimage and may add --install-dir. Mixing the shapes, or repeating anything but
// --relaunch-arg, is an error.
TEST(CommandLine, AcceptsExactlyTheTwoShapes) {
  // A detached value may not start with a hyphen, even as a number: -5 must be attached as
  // --relaunch-arg=-5. After a bare -- everything is positional, so an option there is rejected
  // like any stray word. Empty required values pass, since parsing checks that an option is
  // present and not what it holds.
  const Case cases[] = {
      {"directory install", {"--src-dir", "s", "--install-dir", "i"}, -1},
      {"attached values", {"--src-dir=s", "--install-dir=i"}, -1},
      {"AppImage install", {"--src-file", "f", "--appimage", "a"}, -1},
      {"AppImage with install dir",
       {"--src-file", "f", "--appimage", "a", "--install-dir", "i"},
       -1},
      {"all extras",
       {"--apply-only", "--relaunch", "r", "--relaunch-arg", "x", "--app-version", "1.2",
        "--install-dir", "i", "--src-dir", "s"},
       -1},
      {"nothing", {}, 2},
      {"src-dir alone", {"--src-dir", "s"}, 2},
      {"install-dir alone", {"--install-dir", "i"}, 2},
      {"src-file alone", {"--src-file", "f"}, 2},
      {"appimage alone", {"--appimage", "a"}, 2},
      {"src-dir with src-file", {"--src-dir", "s", "--src-file", "f", "--appimage", "a"}, 2},
      {"src-dir with appimage", {"--src-dir", "s", "--install-dir", "i", "--appimage", "a"}, 2},
      {"src-dir twice", {"--src-dir", "s", "--src-dir", "t", "--install-dir", "i"}, 2},
      {"apply-only twice",
       {"--src-dir", "s", "--install-dir", "i", "--apply-only", "--apply-only"},
       2},
      {"relaunch twice",
       {"--src-dir", "s", "--install-dir", "i", "--relaunch", "a", "--relaunch", "b"},
       2},
      {"unknown option", {"--src-dir", "s", "--install-dir", "i", "--force"}, 2},
      {"short form", {"-s", "s", "--install-dir", "i"}, 2},
      {"positional", {"--src-dir", "s", "--install-dir", "i", "extra"}, 2},
      {"missing value", {"--install-dir", "i", "--src-dir"}, 2},
      {"hyphen value detached",
       {"--src-dir", "s", "--install-dir", "i", "--relaunch-arg", "--minimized"},
       2},
      {"negative number detached",
       {"--src-dir", "s", "--install-dir", "i", "--relaunch-arg", "-5"},
       2},
      {"hyphen path detached", {"--src-dir", "-s", "--install-dir", "i"}, 2},
      {"empty value, then an option",
       {"--src-dir", "s", "--install-dir", "i", "--relaunch=", "--bogus"},
       2},
      {"empty required value only", {"--src-dir=", "--install-dir="}, -1},
      {"end of options, nothing after", {"--src-dir", "s", "--install-dir", "i", "--"}, -1},
      {"end of options, then an option", {"--src-dir", "s", "--", "--install-dir", "i"}, 2},
      {"non-Unicode version",
       {"--src-dir", "s", "--install-dir", "i", "--app-version", "1.\xFF"},
       2},
      {"non-Unicode relaunch arg",
       {"--src-dir", "s", "--install-dir", "i", "--relaunch-arg=\xC3"},
       2},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.argv);
    EXPECT_EQ(p.status, c.status) << c.what << "\n" << p.err;
    // A usage error goes to the error stream with the usage line and leaves standard output empty.
    if (c.status == 2) {
      EXPECT_NE(p.err.find("Usage: quill-updater"), std::string::npos) << c.what;
      EXPECT_EQ(p.out, "") << c.what;
    }
  }
}

// Even an empty or false value is refused, so --apply-only=false cannot be taken for the flag
// being set, nor --help=false for a request for help.
TEST(CommandLine, AFlagGivenAValueIsRejected) {
  for (const char* flag :
       {"--apply-only=yes", "--apply-only=true", "--apply-only=", "--apply-only=false",
        "--help=", "--help=false", "--version=0", "--version="}) {
    // The rest of the line is valid by itself, which leaves the flag as the one cause of the
    // error.
    const Parsed p = parse({"--src-dir", "s", "--install-dir", "i", flag});
    EXPECT_EQ(p.status, 2) << flag << "\n" << p.out;
    EXPECT_EQ(p.out, "") << flag;
  }
}

// The equals sign alone settles the value as empty. If the parser went on to the next word
// instead, -h would be consumed as the source folder and no help would appear.
TEST(CommandLine, AnEmptyAttachedValueIsEmptyAndTakesNothingMore) {
  const Parsed help = parse({"--install-dir", "/b", "--src-dir=", "-h"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("Usage"), std::string::npos);

  // Each empty value is followed by another option that must still be recognised. The empty
  // options end up present but empty, unlike absent ones, and the relaunch arguments keep their
  // empty entries in order: "", "x", "".
  const Parsed p = parse({"--src-dir=", "--install-dir", "/b",
                          "--app-version=", "--relaunch=", "--relaunch-arg=", "--apply-only",
                          "--relaunch-arg", "x", "--relaunch-arg="});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.args.src_dir, std::filesystem::path());
  EXPECT_EQ(p.args.install_dir, std::filesystem::path("/b"));
  EXPECT_EQ(p.args.app_version, "");
  EXPECT_EQ(p.args.relaunch, std::filesystem::path());
  EXPECT_EQ(p.args.relaunch_args, (std::vector<std::string>{"", "x", ""}));
  EXPECT_TRUE(p.args.apply_only);

  const Parsed twice = parse({"--src-dir=", "--src-dir=", "--install-dir", "/b"});
  EXPECT_EQ(twice.status, 2) << "an empty value still counts as the one occurrence";
}

// Attached and detached relaunch arguments are interleaved to show that both forms feed one list
// in command line order.
TEST(CommandLine, FillsArgsFromTheOptions) {
  const Parsed p =
      parse({"--src-file", "new.AppImage", "--appimage=/home/u/Quill.AppImage", "--install-dir",
             "rel/dir", "--app-version", "v2.4.0-beta.1", "--relaunch", "/home/u/Quill.AppImage",
             "--relaunch-arg", "a", "--relaunch-arg=--minimized", "--relaunch-arg", "b",
             "--relaunch-arg=-5", "--apply-only"});
  ASSERT_EQ(p.status, -1) << p.err;
  const Args& a = p.args;
  EXPECT_FALSE(a.src_dir.has_value());
  EXPECT_EQ(a.src_file, std::filesystem::path("new.AppImage"));
  EXPECT_EQ(a.appimage, std::filesystem::path("/home/u/Quill.AppImage"));
  EXPECT_EQ(a.install_dir, std::filesystem::path("rel/dir"));  // relative stays relative
  EXPECT_EQ(a.app_version, "v2.4.0-beta.1");
  EXPECT_EQ(a.relaunch, std::filesystem::path("/home/u/Quill.AppImage"));
  EXPECT_EQ(a.relaunch_args, (std::vector<std::string>{"a", "--minimized", "b", "-5"}));
  EXPECT_TRUE(a.apply_only);
}

// Optional values must be distinguishable from empty ones, so has_value is checked rather than the
// content.
TEST(CommandLine, AbsentOptionsStayAbsent) {
  const Parsed p = parse({"--src-dir", "s", "--install-dir", "i"});
  ASSERT_EQ(p.status, -1);
  EXPECT_FALSE(p.args.app_version.has_value());
  EXPECT_FALSE(p.args.relaunch.has_value());
  EXPECT_TRUE(p.args.relaunch_args.empty());
  EXPECT_FALSE(p.args.apply_only);
}

TEST(CommandLine, PathsStayLossless) {
  // Not valid Unicode, yet a path value is taken exactly (WTF-8 on Windows: an unpaired
  // surrogate; raw bytes on POSIX).
#ifdef _WIN32
  const std::string odd = "dir\xED\xA0\x80";
#else
  const std::string odd = "dir\xFF";
#endif
  const Parsed p = parse({"--src-dir", odd, "--install-dir=" + odd});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.args.src_dir, os::path_from_arg(odd));
  EXPECT_EQ(p.args.install_dir, os::path_from_arg(odd));
  // Text for display is lossy where the path is not: the invalid part becomes one U+FFFD, written
  // here as its three UTF-8 bytes.
  EXPECT_EQ(os::display_text(*p.args.src_dir), "dir\xEF\xBF\xBD");
}

// Help and version end parsing with status 0 and need no install options.
TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  const Parsed version = parse({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quill-updater 1.0.1\n");
  EXPECT_EQ(parse({"-V"}).out, "quill-updater 1.0.1\n");

  const Parsed help = parse({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* expected :
       {"Quill update finisher", "--src-dir DIR", "--src-file FILE", "--install-dir DIR",
        "--appimage FILE", "--app-version VERSION", "--relaunch EXE", "--relaunch-arg ARG",
        "--apply-only", "-V,--version",
        "Not `--version`: CLI11 owns that one, and it prints this binary's own version rather "
        "than the release it is installing",
        "Directory of the running install to update (where quill-gui lives)"}) {
    EXPECT_NE(help.out.find(expected), std::string::npos) << expected << "\n" << help.out;
  }
  // Listed in the order they are defined.
  EXPECT_LT(help.out.find("--src-dir"), help.out.find("--src-file"));
  // The loop above has already found these names in the text, so neither search can return npos
  // and distort the comparison.
  EXPECT_LT(help.out.find("--relaunch-arg"), help.out.find("--apply-only"));
  // Help wins over the missing --install-dir, which would otherwise give status 2.
  EXPECT_EQ(parse({"--help", "--src-dir", "s"}).status, 0);
}

}  // namespace

namespace {

TEST(CommandLine, VerifyStartTakesWholeSecondsFrom1To120) {
  const std::vector<std::string> tree = {"--src-dir", "s", "--install-dir", "i"};
  const auto with = [&](std::vector<std::string> more) {
    auto argv = tree;
    argv.insert(argv.end(), more.begin(), more.end());
    return parse(argv);
  };
  EXPECT_FALSE(with({}).args.verify_start.has_value());
  for (const auto& [text, seconds] : {std::pair{"1", 1}, {"10", 10}, {"120", 120}}) {
    const auto parsed = with({"--verify-start", text});
    ASSERT_EQ(parsed.status, -1) << text << parsed.err;
    EXPECT_EQ(parsed.args.verify_start, seconds) << text;
    EXPECT_EQ(with({std::string("--verify-start=") + text}).args.verify_start, seconds);
  }
  for (const char* text : {"0", "121", "1000", "007", "+5", "5.0", " 5", "5 ", "", "x", "1e2",
                           "0x10", "99999999999999999999"}) {
    EXPECT_EQ(with({std::string("--verify-start=") + text}).status, 2) << "'" << text << "'";
  }
  EXPECT_EQ(with({"--verify-start", "-5"}).status, 2);
  EXPECT_EQ(with({"--verify-start", "5", "--verify-start", "5"}).status, 2);
}

}  // namespace
