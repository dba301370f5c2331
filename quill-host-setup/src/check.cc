#include "check.h"

#include <algorithm>
#include <map>

#include "flatpak.h"
#include "host_program.h"
#include "manifest.h"
#include "names.h"
#include "os/fs.h"
#include "os/path.h"
#include "os/registry.h"
#include "os/text.h"
#include "selection.h"

namespace quill::setup {

namespace {

// The registration a browser reads first, and the ones it would read after it.
struct Located {
  fs::path manifest;
  Scope scope = Scope::User;
  std::optional<std::string> registry;
  std::vector<std::string> problems;
  std::vector<std::string> hidden;
};

// POSIX: the first `<name>.json` that exists, the user's folder before the machine's. A file
// that exists but is broken still stops the search.
std::optional<Located> locate_in_folders(const BrowserRules& rules, const Context& context) {
  const SystemRules& system = rules.rules_for(context.platform);
  std::vector<std::pair<Location, Scope>> folders;
  if (system.user_folder) folders.emplace_back(*system.user_folder, Scope::User);
  if (system.system_folder) folders.emplace_back(*system.system_folder, Scope::System);
  for (const auto& more : system.more_system_folders) folders.emplace_back(more, Scope::System);
  std::optional<Located> located;
  for (const auto& [location, scope] : folders) {
    auto folder = resolve(location, context.roots);
    if (!folder) continue;
    const fs::path file = manifest_file(*folder, context.name);
    if (!os::symlink_metadata(file)) continue;
    if (located) {
      located->hidden.push_back(os::display_text(file));
    } else {
      located = Located{file, scope, std::nullopt, {}, {}};
    }
  }
  return located;
}

// Windows: the first registry value in the browser's order; it names the manifest.
std::optional<Located> locate_in_registry(const BrowserRules& rules, const Context& context) {
  std::optional<Located> located;
  for (const RegistryPlace& place : registry_read_order(rules, context.name)) {
    auto value = os::read_registry_default(place.hive, place.key, place.view);
    if (value && !*value) continue;
    if (located) {
      located->hidden.push_back(describe(place));
      continue;
    }
    located = Located{};
    located->registry = describe(place);
    located->scope = place.hive == os::RegistryHive::CurrentUser ? Scope::User : Scope::System;
    if (!value) {
      located->problems.push_back(describe(place) + ": " + value.error().display());
    } else {
      located->manifest = **value;
      if (!os::is_absolute_path(located->manifest)) {
        located->problems.push_back(describe(place) + " holds " +
                                    os::display_text(located->manifest) +
                                    ", which is not a full path");
      }
    }
  }
  return located;
}

class Checker {
 public:
  Checker(const Options& options, const Context& context) : options_(options), context_(context) {}

  Finding check_browser(const BrowserRules& rules) {
    Finding finding;
    finding.label = std::string(rules.id);
    auto located = context_.platform == Platform::Windows ? locate_in_registry(rules, context_)
                                                          : locate_in_folders(rules, context_);
    if (!located) {
      unregistered(rules, finding, Scope::User);
      return finding;
    }
    if (!located->manifest.empty()) finding.manifest = located->manifest;
    finding.scope = located->scope;
    finding.registry = located->registry;
    finding.problems = std::move(located->problems);
    finding.hidden = std::move(located->hidden);
    if (finding.problems.empty()) examine_manifest(rules, finding, /*wrapped=*/false);
    conclude(rules, finding);
    return finding;
  }

  std::optional<Finding> check_flatpak(const BrowserRules& rules) {
    std::vector<Registration> registrations;
    if (auto found = registrations_for(rules, Scope::User, context_)) registrations = *found;
    if (registrations.size() < 2) return std::nullopt;  // no Flatpak of this browser here
    const Registration& sandbox = registrations.back();
    Finding finding;
    finding.label = sandbox.label();
    finding.flatpak_permission = flatpak_talk_granted(sandbox.flatpak_app, context_);
    if (!os::symlink_metadata(sandbox.manifest)) {
      unregistered(rules, finding, Scope::User);
      return finding;
    }
    finding.manifest = sandbox.manifest;
    finding.scope = Scope::User;
    examine_manifest(rules, finding, /*wrapped=*/true);
    if (!*finding.flatpak_permission) {
      finding.problems.push_back("the sandbox may not start programs outside it");
    }
    conclude(rules, finding);
    if (finding.problems.size() == 1 && !*finding.flatpak_permission) {
      finding.advice = "run: " + flatpak_grant_command(sandbox.flatpak_app);
    }
    return finding;
  }

 private:
  void unregistered(const BrowserRules& rules, Finding& finding, Scope scope) {
    const bool present = browser_present(rules, context_);
    finding.health = present ? Health::NotRegistered : Health::NotFound;
    if (present) {
      finding.advice =
          "run: " + install_command(rules, scope, context_.name, options_.ids_for(rules.family));
    }
  }

  void examine_manifest(const BrowserRules& rules, Finding& finding, bool wrapped) {
    const fs::path& file = *finding.manifest;
    auto text = os::read_file(file);
    if (!text) {
      finding.problems.push_back("cannot read it: " + text.error().display());
      return;
    }
    const auto relative_from =
        context_.platform == Platform::Windows ? std::optional(file.parent_path()) : std::nullopt;
    ManifestReading reading = read_manifest(*text, context_.name, rules.family, relative_from);
    finding.problems.insert(finding.problems.end(), reading.problems.begin(),
                            reading.problems.end());
    finding.extension_ids = reading.extension_ids;
    for (const auto& wanted : options_.ids_for(rules.family)) {
      if (std::find(reading.extension_ids.begin(), reading.extension_ids.end(), wanted) ==
          reading.extension_ids.end()) {
        finding.problems.push_back("it does not allow the extension " + wanted);
      }
    }
    if (!reading.host) return;
    finding.host = reading.host;
    if (auto problem = executable_problem(*reading.host)) {
      finding.problems.push_back("its \"path\" " + *problem);
      return;
    }
    fs::path host = *reading.host;
    if (wrapped) {
      // The wrapper runs the host outside the sandbox; try that host, as flatpak-spawn would.
      auto wrapper = host_of_flatpak_wrapper(os::read_file(host).value_or(""));
      if (!wrapper) return;  // someone else's wrapper: nothing more to look at
      host = os::path_from_arg(*wrapper);
      if (auto problem = executable_problem(host)) {
        finding.problems.push_back("the wrapper's host: " + *problem);
        return;
      }
    }
    finding.ping = ping(host, rules, file, reading.extension_ids);
    if (!finding.ping->works) finding.problems.push_back(finding.ping->summary);
  }

  // Started with the arguments the browser gives: the origin (Chromium family), or the
  // manifest's path and the add-on id (Firefox).
  PingOutcome ping(const fs::path& host, const BrowserRules& rules, const fs::path& manifest,
                   const std::vector<std::string>& ids) {
    auto cached = pinged_.find(host);
    if (cached != pinged_.end()) return cached->second;
    const std::string id = ids.empty() ? "" : ids.front();
    std::vector<std::string> args;
    if (rules.family == Family::Chromium) {
      args = {chrome_origin(id)};
    } else {
      args = {os::display_text(manifest), id};
    }
    return pinged_[host] = ping_host(host, args);
  }

  void conclude(const BrowserRules& rules, Finding& finding) {
    finding.health = finding.problems.empty() ? Health::Healthy : Health::Broken;
    if (finding.health == Health::Healthy) return;
    const auto& ids =
        finding.extension_ids.empty() ? options_.ids_for(rules.family) : finding.extension_ids;
    const Scope scope = finding.scope.value_or(Scope::User);
    const std::string install = install_command(rules, scope, context_.name, ids);
    if (finding.ping && !finding.ping->works && finding.problems.size() == 1) {
      finding.advice = "the program " + os::display_text(*finding.host) +
                       " does not work as a host: reinstall Quill, or run: " + install +
                       " --host <the quill-host program>";
    } else if (scope == Scope::User && !finding.hidden.empty() && finding.manifest &&
               !finding.registry) {
      finding.advice = "delete " + os::display_text(*finding.manifest) + " (it hides " +
                       finding.hidden.front() + "), or run: " + install;
    } else {
      finding.advice = "run: " + install;
    }
  }

  const Options& options_;
  const Context& context_;
  std::map<fs::path, PingOutcome> pinged_;
};

}  // namespace

CheckReport run_checks(const Options& options, const Context& context) {
  CheckReport report;
  Checker checker(options, context);
  const bool named = !options.browsers.empty();
  const Selection selection = select_browsers(options, context, /*all=*/true);
  bool any_healthy = false, any_wrong = false;
  for (const BrowserRules* rules : selection.chosen) {
    std::vector<Finding> findings{checker.check_browser(*rules)};
    if (auto sandbox = checker.check_flatpak(*rules)) findings.push_back(std::move(*sandbox));
    for (auto& finding : findings) {
      any_healthy = any_healthy || finding.health == Health::Healthy;
      any_wrong = any_wrong || finding.health == Health::Broken ||
                  (named && finding.health != Health::Healthy);
      report.findings.push_back(std::move(finding));
    }
  }
  report.status = any_healthy && !any_wrong ? 0 : 1;
  return report;
}

}  // namespace quill::setup
