/*
 * Finds, for each chosen browser, the native messaging registration that browser would read, tests
 * it the way the browser would use it, and turns the result into a Finding and an overall status.
 * The search walks manifest folders on POSIX and registry values on Windows; the first hit wins
 * and later ones are kept as hidden. The Checker then reads the manifest, starts the host for a
 * ping, weighs administrator policies and derives health, message and advice from the problems and
 * the outcome. The browser's own check must come first, because the Flatpak and snap checks build
 * on its Finding.
 */
#include "check.h"

#include <algorithm>
#include <expected>
#include <map>

#include "flatpak.h"
#include "host_program.h"
#include "manifest.h"
#include "names.h"
#include "os/fs.h"
#include "os/machine_folder.h"
#include "os/path.h"
#include "os/registry.h"
#include "os/regular_file.h"
#include "os/text.h"
#include "policies.h"
#include "portal_permission.h"
#include "selection.h"

namespace quill::setup {

namespace {

// The registration a browser reads first, and the ones it would read after it.
struct Located {
  // Empty when the registry value could not be read or is one Firefox passes by; check_browser
  // then leaves the finding without a manifest.
  fs::path manifest;
  Scope scope = Scope::User;
  std::optional<std::string> registry;
  // Problems met while locating. When there are some, check_browser does not read the manifest.
  std::vector<std::string> problems;
  std::vector<std::string> hidden;
};

// POSIX: the first `<name>.json` that exists, the user's folder before the machine's. A file
// that exists but is broken still stops the search.
// `user_level`: false when a policy has the browser ignore the user's registrations.
std::optional<Located> locate_in_folders(const BrowserRules& rules, const Context& context,
                                         bool user_level) {
  // User folders are queued before machine folders, and the loop below depends on that order to
  // choose what is located and what is hidden.
  std::vector<std::pair<Location, Scope>> folders;
  for (Scope scope : {Scope::User, Scope::System}) {
    if (scope == Scope::User && !user_level) continue;
    for (const Location& location : folders_read(rules, context.platform, scope)) {
      folders.emplace_back(location, scope);
    }
  }
  std::optional<Located> located;
  for (const auto& [location, scope] : folders) {
    auto folder = resolve(location, context.roots);
    if (!folder) continue;
    const fs::path file = manifest_file(*folder, context.name);
    if (!os::symlink_metadata(file)) continue;
    // With the first hit taken, later files are still collected: a user file followed by a machine
    // file gives scope User and one hidden entry.
    if (located) {
      located->hidden.push_back(os::display_text(file));
    } else {
      located = Located{file, scope, std::nullopt, {}, {}};
    }
  }
  return located;
}

// Windows: the first registry value in the browser's order; it names the manifest.
std::optional<Located> locate_in_registry(const BrowserRules& rules, const Context& context,
                                          bool user_level) {
  std::optional<Located> located;
  std::vector<std::string> unread;  // Firefox: REG_EXPAND_SZ values, which it passes by
  for (const RegistryPlace& place : registry_read_order(rules, context.name)) {
    if (place.hive == os::RegistryHive::CurrentUser && !user_level) continue;
    auto value = os::read_registry_string(place.hive, place.key, place.view);
    // Read without error but no value there: try the next place. A read error is not skipped; it
    // becomes the located registration with the error as its problem, or a hidden one if an
    // earlier place already won.
    if (value && !*value) continue;
    if (value && (*value)->expandable && rules.family == Family::Firefox) {
      unread.push_back(describe(place));
      continue;
    }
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
      // The Chromium family expands a REG_EXPAND_SZ value.
      located->manifest =
          (*value)->expandable ? os::expand_environment_strings((*value)->text) : (*value)->text;
      // The path stays in `manifest` even when it is not absolute, so the report can show it,
      // while the problem keeps it from being read as a manifest.
      if (!os::is_absolute_path(located->manifest)) {
        located->problems.push_back(describe(place) + " holds " +
                                    os::display_text(located->manifest) +
                                    ", which is not a full path");
      }
    }
  }
  // Nothing else was found, but a passed-by value exists. Returning it as the located registration
  // with a problem gives Broken and an explanation instead of a plain "not registered".
  if (!located && !unread.empty()) {
    located = Located{};
    located->registry = unread.front();
    // Only the description was kept in `unread`, so the hive is recovered from its text; this
    // relies on describe() starting a current-user place with HKCU.
    located->scope = unread.front().starts_with("HKCU") ? Scope::User : Scope::System;
    located->problems.push_back(unread.front() +
                                " is a REG_EXPAND_SZ value, which Firefox does not read (it "
                                "reads REG_SZ only)");
  }
  return located;
}

// The registration the browser reads first on this system.
std::optional<Located> first_registration(const BrowserRules& rules, const Context& context,
                                          bool user_level) {
  return context.platform == Platform::Windows ? locate_in_registry(rules, context, user_level)
                                               : locate_in_folders(rules, context, user_level);
}

// The host a sandbox's manifest runs through our wrapper, when it is the one registered outside
// the sandbox; the error says why nothing may be started.
struct WrapperProblem {
  // Foreign when the wrapper cannot be tied to the registered host, Exited when it can but that
  // host is not runnable.
  Outcome outcome;
  std::string text;
};

// Returns the host only when the manifest names the expected wrapper, the wrapper's text yields a
// host, that host equals `registered` and executable_problem finds nothing. Paths are compared as
// written, so two spellings of one file count as different. Nothing is started here; the caller
// pings what is returned.
std::expected<fs::path, WrapperProblem> wrapped_host(const fs::path& named, const fs::path& wrapper,
                                                     const std::optional<fs::path>& registered) {
  if (named != wrapper) {
    return std::unexpected(WrapperProblem{
        Outcome::Foreign, "its \"path\" is not the wrapper quill-host-setup writes (" +
                              os::display_text(wrapper) + "); foreign, not started"});
  }
  // A wrapper that cannot be read is handled as empty text, so its read error is not reported by
  // itself.
  auto text = os::read_regular_file(wrapper, kMaxManifestSize);
  const auto host = host_of_flatpak_wrapper(text.value_or(""));
  if (!host) {
    return std::unexpected(WrapperProblem{
        Outcome::Foreign, "the wrapper is not one quill-host-setup wrote; foreign, not started"});
  }
  const fs::path target = os::path_from_arg(*host);
  // With no host registered outside there is nothing to compare with, so the wrapper is refused as
  // foreign too.
  if (!registered || target != *registered) {
    return std::unexpected(WrapperProblem{
        Outcome::Foreign,
        "the wrapper runs " + os::display_text(target) +
            ", which is not the host registered outside the sandbox" +
            (registered ? " (" + os::display_text(*registered) + ")" : std::string(" (none is)")) +
            "; foreign, not started"});
  }
  if (auto problem = executable_problem(target)) {
    return std::unexpected(WrapperProblem{Outcome::Exited, "the wrapper's host: " + *problem});
  }
  return target;
}

// Runs the checks for one report. One Checker serves all browsers, so that they share the ping
// results in pinged_. The methods fill a Finding in steps: problems and the outcome first, then
// conclude() derives the rest from them.
class Checker {
 public:
  Checker(const Options& options, const Context& context) : options_(options), context_(context) {}

  // Works from the outside in: presence, policies, registration, manifest, host. An absent
  // browser, ignored user registrations with nothing left, or no registration each end the check
  // early and set health and message without conclude(); the remaining path ends in it.
  Finding check_browser(const BrowserRules& rules) {
    Finding finding;
    finding.label = std::string(rules.id);
    // As install does: without names, a browser that is not here is not set up.
    if (options_.browsers.empty() && !browser_present(rules, context_)) {
      absent(rules, finding);
      return finding;
    }
    const Policies policies = read_policies(rules, context_);
    const bool user_level = policies.user_level_off.empty();
    auto locate = [&](bool users_too) {
      return context_.platform == Platform::Windows ? locate_in_registry(rules, context_, users_too)
                                                    : locate_in_folders(rules, context_, users_too);
    };
    auto located = locate(user_level);
    if (!user_level && locate(true)) {
      // What the user registered is there, and ignored.
      const std::string ignored = "NativeMessagingUserLevelHosts is false in " +
                                  policies.user_level_off +
                                  ": the browser ignores registrations for one user";
      if (located) {
        // A registration the browser does read remains, so this is a remark and does not make the
        // finding Broken.
        finding.note = ignored;
      } else {
        finding.problems.push_back(ignored);
        finding.health = Health::Broken;
        finding.browser_message = browser_message(Outcome::NotFound, rules.family, context_.name);
        finding.advice =
            "ask the administrator to register it for the machine (" +
            std::string(context_.platform == Platform::Windows ? "as an administrator: "
                                                               : "as root: ") +
            install_command(rules, Scope::System, context_.name, options_.ids_for(rules.family)) +
            ")";
        // Comes last, because a block replaces the outcome, message and advice just set.
        blocked_by(policies, rules, finding);
        return finding;
      }
    }
    if (!located) {
      unregistered(rules, finding, Scope::User);
      blocked_by(policies, rules, finding);
      return finding;
    }
    // An empty path would otherwise count as a manifest in the report and in the tests of
    // finding.manifest.
    if (!located->manifest.empty()) finding.manifest = located->manifest;
    finding.scope = located->scope;
    finding.registry = located->registry;
    finding.problems = std::move(located->problems);
    finding.hidden = std::move(located->hidden);
    // When locating already found a problem, the manifest is not read and no host is started; the
    // outcome keeps its default, NotFound.
    if (finding.problems.empty()) examine_manifest(rules, finding, std::nullopt, std::nullopt);
    if (finding.scope == Scope::System && finding.manifest)
      machine_wide_safety(*finding.manifest, finding);
    // Must run before conclude(), which settles health and message from the final problems and
    // outcome and leaves advice alone once it is set.
    blocked_by(policies, rules, finding);
    conclude(rules, finding);
    return finding;
  }

  // `outside`: what the browser itself reads outside the sandbox. Its host is the only program
  // this check starts for the sandbox: the sandbox can write its own manifest and wrapper, so
  // what they name is compared, never run.
  std::optional<Finding> check_flatpak(const BrowserRules& rules, const Finding& outside) {
    std::vector<Registration> registrations;
    if (auto found = registrations_for(rules, Scope::User, context_)) registrations = *found;
    // The sandbox's registration is recognised by its wrapper and expected to be the last in the
    // list; another order from registrations_for would make this return early.
    if (registrations.empty() || !registrations.back().wrapper) {
      return std::nullopt;  // no Flatpak of this browser here
    }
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
    // The host found by the browser's own check is passed as the one allowed; if that check found
    // none, nothing is started for the sandbox.
    examine_manifest(rules, finding, sandbox.wrapper, outside.host);
    if (!*finding.flatpak_permission) {
      finding.problems.push_back("the sandbox may not start programs outside it");
      // flatpak-spawn refuses and the wrapper ends.
      if (finding.outcome >= Outcome::FailedToStart) finding.outcome = Outcome::Exited;
    }
    conclude(rules, finding);
    // When the missing permission is the sole problem, the advice from conclude() is replaced by
    // the grant command; with a second problem, such as an extension that is not allowed, it
    // stays.
    if (finding.problems.size() == 1 && !*finding.flatpak_permission) {
      finding.advice = "run: " + flatpak_grant_command(sandbox.flatpak_app);
    }
    return finding;
  }

  // A snap of the browser: the Chromium family's cannot start hosts; the Firefox family's reads
  // the same manifest as the browser outside (`outside`) through the desktop's portal.
  std::optional<Finding> check_snap(const BrowserRules& rules, const Finding& outside) {
    if (!snap_folder(rules, context_)) return std::nullopt;
    Finding finding;
    // Settled without looking at any registration, since no manifest could change the result.
    // conclude() is not run, and Confined has no browser message, so the report uses its own
    // sentence.
    if (rules.family == Family::Chromium) {
      finding.label = std::string(rules.id) + " (snap)";
      finding.health = Health::Unusable;
      finding.outcome = Outcome::Confined;
      finding.problems.push_back("the " + std::string(rules.title) +
                                 " snap cannot start native messaging hosts at all");
      finding.advice =
          "use the distribution's package of " + std::string(rules.title) +
          (rules.flatpak_app.empty() ? std::string()
                                     : " or its Flatpak (" + std::string(rules.flatpak_app) + ")") +
          ", then run: " +
          install_command(rules, Scope::User, context_.name, options_.ids_for(rules.family));
      return finding;
    }
    // A full copy, ping included: the host is not started again for the snap, and the changes made
    // below leave the outside finding as it was.
    finding = outside;
    finding.label = std::string(rules.id) + " (snap)";
    portal_answer(rules, finding);
    return finding;
  }

 private:
  // The snap reaches the host that `finding` (the browser's own registration) names only when the
  // desktop's portal lets it; the portal asks the user once and keeps the answer.
  void portal_answer(const BrowserRules& rules, Finding& finding) const {
    const std::string app = "snap." + std::string(rules.snap);
    const std::string grant = portal_grant_command(context_.name, app);
    auto add_note = [&](const std::string& text) {
      finding.note += (finding.note.empty() ? "" : "; ") + text;
    };
    auto permission = read_portal_permission(context_.name, app, context_);
    if (!permission) {
      // An unreadable answer does not count as a problem: health and outcome stay as copied,
      // portal_permission is not set, and the note carries the command in case it is needed.
      add_note(
          "the snap reaches hosts through the desktop's portal, whose answer could not be "
          "read (" +
          permission.error() + "); if it was refused, run: " + grant);
      return;
    }
    finding.portal_permission = *permission;
    switch (*permission) {
      case PortalPermission::Granted:
        add_note("the desktop's portal lets the snap start it");
        return;
      case PortalPermission::NotAsked:
        add_note(
            "the desktop's portal will ask the user whether the snap may start it when the "
            "extension wants it");
        return;
      case PortalPermission::Refused:
        break;
    }
    const std::string refused = "the desktop's portal does not let the snap start it (" + app +
                                " is \"no\" in the permission store's table webextensions)";
    if (!finding.manifest) {
      // Nothing is registered yet: that comes first, then the permission.
      add_note(refused + "; once it is set up, run: " + grant);
      return;
    }
    finding.problems.push_back(refused);
    finding.outcome = Outcome::NotFound;  // the portal tells Firefox no more than that
    // conclude() is not called on this path, so the fields it would derive are set here; a copied
    // Healthy finding would otherwise keep reaches_host true.
    finding.browser_message = browser_message(finding.outcome, rules.family, context_.name);
    finding.reaches_host = false;
    finding.health = Health::Broken;
    // Advice for an existing problem comes first: "run: A" becomes "run: A, then: B", where B is
    // the grant command.
    finding.advice = finding.advice.empty() ? "run: " + grant : finding.advice + ", then: " + grant;
  }

  // A blocked name stops the browser before it looks for the host.
  void blocked_by(const Policies& policies, const BrowserRules& rules, Finding& finding) {
    if (policies.blocked.empty()) return;
    finding.problems.push_back("the administrator blocks it: " + policies.blocked);
    // Assigned directly instead of through fail(), which would keep an earlier outcome such as
    // Forbidden. The policy is met first, so it wins even over a host that answered the ping.
    finding.outcome = Outcome::Disabled;
    finding.browser_message = browser_message(finding.outcome, rules.family, context_.name);
    // An absent browser stays NotFound here, even with the block listed among its problems.
    if (finding.health == Health::NotRegistered) finding.health = Health::Broken;
    finding.advice =
        "ask the administrator to add " + context_.name + " to NativeMessagingAllowlist";
  }

  // Every user's browser starts what a machine-wide manifest names: no standard user may be
  // able to change it or the folders it is in.
  void machine_wide_safety(const fs::path& manifest, Finding& finding) const {
    // The folders are tested as well as the file, because whoever can change a folder could put
    // another file in its place. Problems added here leave the outcome alone, so a finding can be
    // Broken and still say that the extension reaches the host.
    std::vector<fs::path> paths = machine_folders(manifest.parent_path(), context_);
    paths.push_back(manifest);
    for (const fs::path& path : paths) {
      auto exposure = os::machine_path_exposure(path);
      if (!exposure && exposure.error().kind() == os::ErrorKind::NotFound) continue;  // said above
      // Three results are told apart: an error, an exposure, and an empty value that adds no
      // problem. Failing to read who may change a path is itself a problem, not a pass.
      if (!exposure) {
        finding.problems.push_back("cannot read who may change " + os::display_text(path) + ": " +
                                   exposure.error().display());
      } else if (*exposure && (*exposure)->reparse_point) {
        finding.problems.push_back(os::display_text(path) +
                                   " is a junction or link that leads elsewhere, and every "
                                   "user's browser would follow it");
      } else if (*exposure) {
        finding.problems.push_back(os::display_text(path) + " can be changed by " +
                                   (*exposure)->changer +
                                   ", and every user's browser would start what it names");
      }
    }
  }

  // Not found, whatever it would read: a folder or key it shares with a browser that is here
  // holds that browser's registration, not one made for it. The note names it.
  void absent(const BrowserRules& rules, Finding& finding) const {
    finding.health = Health::NotFound;
    finding.outcome = Outcome::NotFound;
    finding.browser_message = browser_message(finding.outcome, rules.family, context_.name);
    // The policies are not read on this path, so the user's registrations are included.
    const auto located = first_registration(rules, context_, true);
    if (!located || located->manifest.empty()) return;
    finding.note = "once installed, it would read " + os::display_text(located->manifest);
    for (const BrowserRules& other : browser_table()) {
      if (&other == &rules || !browser_present(other, context_)) continue;
      const auto theirs = first_registration(other, context_, true);
      if (theirs && theirs->manifest == located->manifest) {
        finding.note += ", which " + std::string(other.id) + " reads too";
        break;
      }
    }
  }

  // Ends a check that found no manifest. A browser that is present gets NotRegistered and an
  // install command; one that is not here gets NotFound and no advice. conclude() must not follow:
  // with an empty problem list it would turn the health to Healthy.
  void unregistered(const BrowserRules& rules, Finding& finding, Scope scope) {
    const bool present = browser_present(rules, context_);
    finding.outcome = Outcome::NotFound;
    finding.browser_message = browser_message(finding.outcome, rules.family, context_.name);
    finding.health = present ? Health::NotRegistered : Health::NotFound;
    if (present) {
      finding.advice =
          "run: " + install_command(rules, scope, context_.name, options_.ids_for(rules.family));
    }
  }

  // `wrapper`: a sandbox's manifest, which must name that wrapper, whose host must be
  // `registered` (the host of the registration outside the sandbox).
  void examine_manifest(const BrowserRules& rules, Finding& finding,
                        const std::optional<fs::path>& wrapper,
                        const std::optional<fs::path>& registered) {
    // The caller must have set finding.manifest.
    const fs::path& file = *finding.manifest;
    auto text = os::read_regular_file(file, kMaxManifestSize);
    // Returning here leaves the outcome at its default NotFound, because Reaches is set only after
    // a successful read.
    if (!text) {
      finding.problems.push_back("cannot read it: " + text.error().display());
      return;
    }
    finding.outcome = Outcome::Reaches;  // until something below stops the browser
    // On Windows the manifest's own folder is passed as the base for a relative "path"; on other
    // platforms no base is passed.
    const auto relative_from =
        context_.platform == Platform::Windows ? std::optional(file.parent_path()) : std::nullopt;
    ManifestReading reading = read_manifest(*text, context_.name, rules.family, relative_from);
    finding.problems.insert(finding.problems.end(), reading.problems.begin(),
                            reading.problems.end());
    if (!reading.problems.empty()) fail(finding, Outcome::NotFound);
    finding.extension_ids = reading.extension_ids;
    // Each wanted id that is missing adds its own problem: two wanted and one listed give one
    // problem and Forbidden, unless the manifest was already unusable. The check goes on, so a
    // broken host is reported in the same run.
    for (const auto& wanted : options_.ids_for(rules.family)) {
      if (std::find(reading.extension_ids.begin(), reading.extension_ids.end(), wanted) ==
          reading.extension_ids.end()) {
        finding.problems.push_back("it does not allow the extension " + wanted);
        fail(finding, Outcome::Forbidden);
      }
    }
    if (!reading.host) return;
    // Stored before the tests below so that it is known even if it cannot run. For a sandbox this
    // is the wrapper; the host behind the wrapper is kept only in the local `host`.
    finding.host = reading.host;
    if (auto problem = executable_problem(*reading.host)) {
      finding.problems.push_back("its \"path\" " + *problem);
      // A path that exists but cannot be run fails at the start; a missing one counts as not
      // found.
      fail(finding,
           os::symlink_metadata(*reading.host) ? Outcome::FailedToStart : Outcome::NotFound);
      return;
    }
    fs::path host = *reading.host;
    if (wrapper) {
      auto named = wrapped_host(*reading.host, *wrapper, registered);
      if (!named) {
        finding.problems.push_back(named.error().text);
        fail(finding, named.error().outcome);
        return;
      }
      host = *named;
    }
    finding.ping = ping(host, rules, file, reading.extension_ids);
    if (!finding.ping->works) finding.problems.push_back(finding.ping->summary);
    // An answered ping gives Reaches, which changes nothing. After Forbidden, a failed ping still
    // adds its summary to the problems, but the outcome stays Forbidden.
    fail(finding, outcome_of(*finding.ping));
  }

  // Started with the arguments the browser gives: the origin (Chromium family), or the
  // manifest's path and the add-on id (Firefox).
  PingOutcome ping(const fs::path& host, const BrowserRules& rules, const fs::path& manifest,
                   const std::vector<std::string>& ids) {
    // Looked up by host path alone: a second browser with the same host gets the first result and
    // the host is not started again, even where its arguments would differ.
    auto cached = pinged_.find(host);
    if (cached != pinged_.end()) return cached->second;
    // The first allowed id stands for all of them; with none, the id is empty and the ping is
    // still made.
    const std::string id = ids.empty() ? "" : ids.front();
    std::vector<std::string> args;
    if (rules.family == Family::Chromium) {
      args = {chrome_origin(id)};
    } else {
      args = {os::display_text(manifest), id};
    }
    return pinged_[host] = ping_host(host, args);
  }

  // The first thing that stops the browser is what the extension meets.
  static void fail(Finding& finding, Outcome outcome) {
    // The order of the tests in examine_manifest therefore matters: with the ping before the id
    // test, a host that ends early would give Exited where the browser says Forbidden.
    if (finding.outcome == Outcome::Reaches) finding.outcome = outcome;
  }

  static Outcome outcome_of(const PingOutcome& ping) {
    switch (ping.end) {
      case PingEnd::NotStarted:
        return Outcome::FailedToStart;
      case PingEnd::Ended:
        return Outcome::Exited;
      case PingEnd::BadAnswer:
        return Outcome::BadAnswer;
      case PingEnd::TimedOut:
        return Outcome::NoAnswer;
      case PingEnd::Answered:
        break;
    }
    return Outcome::Reaches;
  }

  // Derives message, reaches_host and health, so it must run after the last change to the outcome
  // or the problems. Health and outcome are separate: one problem is enough for Broken, even when
  // the outcome is Reaches.
  void conclude(const BrowserRules& rules, Finding& finding) {
    finding.browser_message = browser_message(finding.outcome, rules.family, context_.name);
    finding.reaches_host = reaches_host(finding.outcome);
    finding.health = finding.problems.empty() ? Health::Healthy : Health::Broken;
    // Advice set earlier, as by blocked_by, is kept.
    if (finding.health == Health::Healthy || !finding.advice.empty()) return;
    // The command repeats the ids the manifest allows; the ids from the options serve when none
    // were read from it.
    const auto& ids =
        finding.extension_ids.empty() ? options_.ids_for(rules.family) : finding.extension_ids;
    const Scope scope = finding.scope.value_or(Scope::User);
    const std::string install = install_command(rules, scope, context_.name, ids);
    // With the failed ping as the sole problem the registration itself is in order, so the advice
    // turns to the program. finding.host is set whenever a ping was made.
    if (finding.ping && !finding.ping->works && finding.problems.size() == 1) {
      finding.advice = "the program " + os::display_text(*finding.host) +
                       " does not work as a host: reinstall Quill, or run: " + install +
                       " --host <the quill-host program>";
    } else if (scope == Scope::User && !finding.hidden.empty() && finding.manifest &&
               !finding.registry) {
      // Deleting the user's file lets the search reach the next one, hidden.front(). This is not
      // offered for a registry value, which would go on naming the deleted file.
      finding.advice = "delete " + os::display_text(*finding.manifest) + " (it hides " +
                       finding.hidden.front() + "), or run: " + install;
    } else {
      finding.advice = "run: " + install;
    }
  }

  // Held by reference, so the options and the context must outlive the Checker.
  const Options& options_;
  const Context& context_;
  // Ping results by host path, kept for the whole run.
  std::map<fs::path, PingOutcome> pinged_;
};

}  // namespace

std::optional<std::string> browser_message(Outcome outcome, Family family,
                                           const std::string& name) {
  if (family == Family::Firefox) {
    // Firefox says the same for every registration it cannot use, and nothing of its own later.
    if (outcome == Outcome::NotFound || outcome == Outcome::Forbidden ||
        outcome == Outcome::Disabled) {
      return "No such native application " + name;
    }
    return std::nullopt;
  }
  switch (outcome) {
    case Outcome::NotFound:
      return "Specified native messaging host not found.";
    case Outcome::Disabled:
      return "Access to the native messaging host was disabled by the system administrator.";
    case Outcome::Forbidden:
      return "Access to the specified native messaging host is forbidden.";
    case Outcome::FailedToStart:
      return "Failed to start native messaging host.";
    case Outcome::Exited:
      return "Native host has exited.";
    case Outcome::BadAnswer:
      return "Error when communicating with the native messaging host.";
    // These give no text, so the report falls back on a sentence of its own.
    case Outcome::Foreign:
    case Outcome::Confined:
    case Outcome::NoAnswer:
    case Outcome::Reaches:
      break;
  }
  return std::nullopt;
}

// Depends on the order of Outcome: Exited, BadAnswer, NoAnswer and Reaches count, FailedToStart
// and what stands before it do not. A new outcome has to be placed with this and the comparison in
// check_flatpak in mind.
bool reaches_host(Outcome outcome) { return outcome >= Outcome::Exited; }

CheckReport run_checks(const Options& options, const Context& context) {
  CheckReport report;
  Checker checker(options, context);
  // Browsers named by the user are all expected to work: a named one that is not here makes the
  // status 1, while without names it would not count against it.
  const bool named = !options.browsers.empty();
  const Selection selection = select_browsers(options, context, /*all=*/true);
  bool any_healthy = false, any_wrong = false;
  for (const BrowserRules* rules : selection.chosen) {
    // check_browser goes first because front() is the `outside` finding for both later checks.
    // They return their result by value, so the reference is no longer needed when push_back moves
    // the elements.
    std::vector<Finding> findings{checker.check_browser(*rules)};
    if (auto sandbox = checker.check_flatpak(*rules, findings.front())) {
      findings.push_back(std::move(*sandbox));
    }
    if (auto snap = checker.check_snap(*rules, findings.front())) {
      findings.push_back(std::move(*snap));
    }
    // Flatpak and snap findings count like the browser's own: a snap refused by the portal makes
    // the status 1 even when the browser outside is Healthy.
    for (auto& finding : findings) {
      any_healthy = any_healthy || finding.health == Health::Healthy;
      any_wrong = any_wrong || finding.health == Health::Broken ||
                  (named && finding.health != Health::Healthy);
      report.findings.push_back(std::move(finding));
    }
  }
  // One Healthy and one NotRegistered browser, none named, give 0; Healthy plus Broken gives 1,
  // and so does a run with nothing Healthy.
  report.status = any_healthy && !any_wrong ? 0 : 1;
  return report;
}

}  // namespace quill::setup
