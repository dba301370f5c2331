/*
 * Registers the host with each selected browser and prints one line for each result. The host is
 * settled first, then every registration is written from the inside out: folders, Flatpak wrapper,
 * manifest, registry value. Each step refers only to what the earlier ones put in place. A failure
 * ends that registration but not the run, and makes the exit status 1.
 */
#include "install.h"

#include <ostream>
#include <set>

#include "flatpak.h"
#include "host_program.h"
#include "manifest.h"
#include "os/atomic_file.h"
#include "os/machine_folder.h"
#include "os/registry.h"
#include "os/text.h"
#include "selection.h"

namespace quill::setup {

namespace {

// Browsers run as other users than the one who installs machine-wide: they must read it all.
constexpr os::Permissions kFolderMode = 0755;
constexpr os::Permissions kFileMode = 0644;
// The browser executes the wrapper, so it needs the execute bits that a manifest does without.
constexpr os::Permissions kScriptMode = 0755;

// Builds the text for a failed file operation, with a hint about rights when access was denied.
std::string failure(const std::string& what, const fs::path& where, const os::IoError& error) {
  std::string text = "cannot " + what + " " + os::display_text(where) + ": " + error.display();
  if (error.kind() == os::ErrorKind::PermissionDenied) {
    text += " (machine-wide set-up needs root, or on Windows an administrator)";
  }
  return text;
}

// Writes one registration; the error says what failed.
std::expected<std::string, std::string> write_registration(const Registration& registration,
                                                           const fs::path& host,
                                                           const std::vector<std::string>& ids,
                                                           const Context& context) {
  const fs::path folder = registration.manifest.parent_path();
  // Held until the manifest is in place: every folder is checked before any gets its ACL.
  os::MachineFolders held;
  if (registration.scope == Scope::System) {
    const std::vector<fs::path> mine = machine_folders(folder, context);
    for (const fs::path& dir : mine) {
      if (auto opened = held.open(dir, kFolderMode); !opened) {
        return std::unexpected(failure("protect", dir, opened.error()));
      }
    }
    // A second pass on purpose: if any folder failed to open above, none has been changed by
    // protect yet.
    for (const fs::path& dir : mine) {
      if (auto kept = held.protect(dir); !kept) {
        return std::unexpected(failure("protect", dir, kept.error()));
      }
    }
  } else if (auto made = os::create_directories_with_mode(folder, kFolderMode); !made) {
    return std::unexpected(failure("create", folder, made.error()));
  }
  // What the manifest will name: the host itself, or the wrapper when this registration has one.
  fs::path target = host;
  if (registration.wrapper) {
    // The path becomes part of a script, so it must convert to text exactly; an approximate form
    // would start the wrong file or none.
    auto host_text = exact_text(host);
    if (!host_text) return std::unexpected("the host's path is not valid Unicode");
    if (auto written = os::write_file_atomically(*registration.wrapper,
                                                 flatpak_wrapper_text(*host_text), kScriptMode);
        !written) {
      return std::unexpected(failure("write", *registration.wrapper, written.error()));
    }
    target = *registration.wrapper;
  }
  // Built before the file is touched, so an error here leaves an existing manifest as it was.
  auto text = manifest_text({context.name, target, registration.browser->family, ids});
  if (!text) return std::unexpected(text.error());
  if (auto written = os::write_file_atomically(registration.manifest, *text, kFileMode); !written) {
    return std::unexpected(failure("write", registration.manifest, written.error()));
  }
  std::string done = "wrote " + os::display_text(registration.manifest);
  if (registration.registry) {
    const auto& place = *registration.registry;
    // Set after the manifest is written, so that the registry does not point at a file that failed
    // to appear.
    if (auto set =
            os::write_registry_default(place.hive, place.key, registration.manifest, place.view);
        !set) {
      return std::unexpected("cannot set " + describe(place) + ": " + set.error().display());
    }
    done += " and " + describe(place);
  }
  // A missing permission is not a failure. Nothing is granted here; the user is shown the command
  // to run.
  if (!registration.flatpak_app.empty() &&
      !flatpak_talk_granted(registration.flatpak_app, context)) {
    done += "; the sandbox must still be allowed to start it: " +
            flatpak_grant_command(registration.flatpak_app);
  }
  return done;
}

}  // namespace

// Returns the process's exit status: 1 when there is no usable host, no browser or a failed
// registration, otherwise 0.
int run_install(const Options& options, const Context& context, std::ostream& out) {
  auto host = choose_host(options.host);
  if (!host) {
    out << "error: " << host.error() << "\n";
    return 1;
  }
  const Selection selection = select_browsers(options, context, /*all=*/false);
  if (selection.chosen.empty()) {
    out << "error: no browser found; name one with --browser\n";
    return 1;
  }
  int status = 0;
  std::set<fs::path> written;  // browsers that share a registry key share its manifest
  for (const BrowserRules* rules : selection.chosen) {
    const auto& ids = options.ids_for(rules->family);
    // Reached by browsers picked without --browser, since require_ids has already rejected a named
    // one that lacks its ids. That is why the status stays as it is.
    if (ids.empty()) {
      out << rules->id << ": not set up: no "
          << (rules->family == Family::Chromium ? "--chrome-extension" : "--firefox-extension")
          << " ID given for the " << family_name(rules->family) << "\n";
      continue;
    }
    auto registrations = registrations_for(*rules, options.scope, context);
    if (!registrations) {
      out << rules->id << ": not set up: " << registrations.error() << "\n";
      status = 1;
      continue;
    }
    for (const Registration& registration : *registrations) {
      // insert reports false in `second` when the path is already in the set, and the registration
      // is then only mentioned.
      if (!written.insert(registration.manifest).second) {
        out << registration.label() << ": uses " << os::display_text(registration.manifest)
            << " (written above)\n";
        continue;
      }
      auto done = write_registration(registration, *host, ids, context);
      out << registration.label() << ": " << (done ? *done : "FAILED: " + done.error()) << "\n";
      // Recorded but not returned at once, so the remaining registrations still get their turn.
      if (!done) status = 1;
    }
  }
  // These are only reported; they do not change the status.
  for (const BrowserRules* rules : selection.not_found) out << rules->id << ": not found\n";
  if (status == 0) out << "Run `quill-host-setup check` to try the host as the browsers will.\n";
  return status;
}

}  // namespace quill::setup
