// The finisher's command line, as the desktop program (or anyone) may start it: the bytes are
// split into arguments at NUL. Every rejection is status 2, help or version (status 0) needs
// one of their flags, and the lines accepted are exactly those that keep the option rules, written
// out again here by hand, with the same Args.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_line.h"
#include "os/text.h"

namespace {

using quill::updater::Args;

constexpr std::array<std::string_view, 8> kValueOptions = {
    "--src-dir",     "--src-file", "--install-dir",  "--appimage",
    "--app-version", "--relaunch", "--relaunch-arg", "--verify-start"};

struct Model {
  std::array<std::optional<std::string>, 6> once;  // kValueOptions before --relaunch-arg
  std::optional<int> verify_start;
  std::vector<std::string> relaunch_args;
  bool apply_only = false;

  // False when the option cannot take this value.
  bool take(std::size_t option, std::string value) {
    const bool text = option == 4 || option == 6;
    if (text && !os::is_valid_utf8(value)) return false;
    if (option == 6) {
      relaunch_args.push_back(std::move(value));
      return true;
    }
    if (option == 7) {
      // 1 to 120 in decimal digits alone, the first not 0.
      if (verify_start || value.empty() || value.size() > 3 || value[0] == '0') return false;
      int seconds = 0;
      for (const char c : value) {
        if (c < '0' || c > '9') return false;
        seconds = seconds * 10 + (c - '0');
      }
      if (seconds > 120) return false;
      verify_start = seconds;
      return true;
    }
    if (once[option]) return false;
    once[option] = std::move(value);
    return true;
  }
};

// The Args these arguments must give, or none when a rule rejects them.
std::optional<Args> expected_args(const std::vector<std::string>& args) {
  Model m;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The end of options with nothing after it leaves no stray argument.
    if (arg == "--" && i + 1 == args.size()) break;
    if (arg == "--apply-only") {
      if (m.apply_only) return std::nullopt;
      m.apply_only = true;
      continue;
    }
    const auto equals = arg.find('=');
    const std::string_view name = std::string_view(arg).substr(0, equals);
    std::size_t option = 0;
    while (option < kValueOptions.size() && kValueOptions[option] != name) ++option;
    if (option == kValueOptions.size()) return std::nullopt;
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size() && !args[i + 1].starts_with('-')) {
      value = args[++i];
    } else {
      return std::nullopt;
    }
    if (!m.take(option, std::move(value))) return std::nullopt;
  }
  const auto& [src_dir, src_file, install_dir, appimage, app_version, relaunch] = m.once;
  const bool tree = src_dir && install_dir && !src_file && !appimage;
  const bool appimage_install = src_file && appimage && !src_dir;
  if (!tree && !appimage_install) return std::nullopt;
  const auto path = [](const std::optional<std::string>& value) {
    return value ? std::optional(os::path_from_arg(*value)) : std::nullopt;
  };
  return Args{path(src_dir), path(src_file), path(install_dir),          path(appimage),
              app_version,   path(relaunch), std::move(m.relaunch_args), m.apply_only,
              m.verify_start};
}

bool asks_for_help_or_version(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help" || arg == "--version") return true;
    // A group of short flags ("-hV") reaches them as well.
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' &&
        arg.find_first_of("hV") != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool same(const Args& a, const Args& b) {
  return a.src_dir == b.src_dir && a.src_file == b.src_file && a.install_dir == b.install_dir &&
         a.appimage == b.appimage && a.app_version == b.app_version && a.relaunch == b.relaunch &&
         a.relaunch_args == b.relaunch_args && a.apply_only == b.apply_only &&
         a.verify_start == b.verify_start;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::ostringstream out, err;
  const auto parsed = quill::updater::parse_command_line(args, out, err);
  if (const auto* exit = std::get_if<quill::updater::ParseExit>(&parsed)) {
    if (exit->status == 0 && !asks_for_help_or_version(args)) std::abort();
    if (exit->status != 0 && exit->status != 2) std::abort();
    // Nor is a line that keeps every rule turned away.
    if (exit->status == 2 && expected_args(args)) std::abort();
    return 0;
  }
  const auto expected = expected_args(args);
  if (!expected || !same(std::get<Args>(parsed), *expected)) std::abort();
  return 0;
}
