/*
 * Undoes an installation for the selected browsers. It first collects the manifests that
 * unselected but present browsers still read, then walks the selected browsers' registrations and
 * hands each manifest that is neither shared nor already handled to one Remover. The Remover
 * checks that a registry value or file is ours before deleting it, reports each outcome, and keeps
 * two flags from which the closing message and the exit status are made.
 */
#include "remove.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <system_error>

#include "flatpak.h"
#include "manifest.h"
#include "os/fs.h"
#include "os/registry.h"
#include "os/regular_file.h"
#include "os/text.h"
#include "selection.h"

namespace quill::setup {

namespace {

// A manifest of ours: a JSON object with our host name. Anything else under the name (a
// broken file, someone else's) is left for the user to look at.
bool is_our_manifest(const std::string& text, const std::string& name) {
  // With exceptions off, broken JSON comes back as a discarded value, which the next line tests
  // for.
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return false;
  const auto found = json.find("name");
  // A "name" that is not a string compares unequal, so such a file counts as not ours.
  return found != json.end() && *found == name;
}

// One object serves the whole run, so a failure in one registration still shows in the exit status
// after later ones succeed. It holds references to the context and the stream, which must outlive
// it.
class Remover {
 public:
  Remover(const Context& context, std::ostream& out) : context_(context), out_(out) {}

  void remove(const Registration& registration) {
    const std::string label = registration.label();
    // The registry goes before the file, so that the browser is not pointed at a manifest that is
    // already gone. A failure is recorded and the later steps still run.
    if (registration.registry) remove_registry_values(label, registration);
    remove_file_if(
        label, registration.manifest,
        [&](const std::string& text) { return is_our_manifest(text, context_.name); },
        "it is not a manifest of " + context_.name);
    if (registration.wrapper) {
      remove_file_if(
          label, *registration.wrapper,
          [](const std::string& text) { return host_of_flatpak_wrapper(text).has_value(); },
          "it is not a wrapper written by quill-host-setup");
    }
    if (context_.platform == Platform::Windows) {
      // Our own folders, left when empty (remove() deletes no folder that still holds files).
      std::error_code ignored;
      // The inner folder has to go first, since its parent is not empty until then: chrome, then
      // NativeMessagingHosts. The error code overload keeps a folder still in use by another
      // browser from raising an exception.
      fs::remove(registration.manifest.parent_path(), ignored);
      fs::remove(registration.manifest.parent_path().parent_path(), ignored);
    }
  }

  bool failed() const { return failed_; }
  bool removed_any() const { return removed_any_; }

 private:
  // The values of the browser's own key in the scope's hive (both views of HKLM) that point at
  // our manifest.
  void remove_registry_values(const std::string& label, const Registration& registration) {
    const auto& own = *registration.registry;
    for (const RegistryPlace& place : registry_read_order(*registration.browser, context_.name)) {
      // The read order also lists keys the browser merely falls back to, such as Chrome's key for
      // Edge; those belong to other browsers and are passed over.
      if (place.hive != own.hive || place.key != own.key) continue;
      auto value = os::read_registry_default(place.hive, place.key, place.view);
      // A value that names another path was set by someone else or for another copy, so its key
      // stays.
      if (!value || !*value || **value != registration.manifest) continue;
      // The deletion runs while the arguments are evaluated, so report() gets its outcome and only
      // prints and records it.
      report(label, "removed " + describe(place),
             os::delete_registry_key(place.hive, place.key, place.view));
    }
  }

  template <class IsOurs>
  void remove_file_if(const std::string& label, const fs::path& file, IsOurs is_ours,
                      const std::string& why_not) {
    auto text = os::read_regular_file(file, kMaxManifestSize);
    if (!text) {
      // A missing file is the normal case for a browser that was never set up, and stays silent so
      // that remove can be repeated.
      if (text.error().kind() != os::ErrorKind::NotFound) {
        out_ << label << ": cannot read " << os::display_text(file) << ": "
             << text.error().display() << "\n";
        failed_ = true;
      }
      return;
    }
    // Leaving a foreign file is not a failure: it gets a message but does not change the exit
    // status.
    if (!is_ours(*text)) {
      out_ << label << ": left " << os::display_text(file) << ": " << why_not << "\n";
      return;
    }
    report(label, "removed " + os::display_text(file), os::remove_file(file));
  }

  void report(const std::string& label, const std::string& done, const os::Status& status) {
    if (status) {
      out_ << label << ": " << done << "\n";
      removed_any_ = true;
    } else {
      out_ << label << ": FAILED: " << done << ": " << status.error().display() << "\n";
      failed_ = true;
    }
  }

  const Context& context_;
  std::ostream& out_;
  bool failed_ = false;
  bool removed_any_ = false;
};

}  // namespace

int run_remove(const Options& options, const Context& context, std::ostream& out) {
  // Without names the selection takes in browsers that are no longer present, so what was
  // installed for them is cleaned up too.
  const Selection selection = select_browsers(options, context, /*all=*/true);
  // Manifests that browsers left out of this removal still read (on Windows, Chrome, Brave and
  // Vivaldi share one): they stay.
  std::set<fs::path> still_used;
  for (const BrowserRules& rules : browser_table()) {
    // Compared by address, as both pointers refer to entries of the browser table.
    const bool chosen = std::find(selection.chosen.begin(), selection.chosen.end(), &rules) !=
                        selection.chosen.end();
    if (chosen || !browser_present(rules, context)) continue;
    if (auto registrations = registrations_for(rules, options.scope, context)) {
      for (const auto& registration : *registrations) still_used.insert(registration.manifest);
    }
  }

  Remover remover(context, out);
  std::set<fs::path> seen;
  for (const BrowserRules* rules : selection.chosen) {
    auto registrations = registrations_for(*rules, options.scope, context);
    if (!registrations) continue;  // nothing can have been installed there
    for (const Registration& registration : *registrations) {
      // Selected browsers can share a manifest, as Chrome and Brave do on Windows; the first one
      // handles it and the rest are skipped.
      if (!seen.insert(registration.manifest).second) continue;
      // Skipping the registration keeps its registry value along with the file. Removing only
      // Brave on Windows while Chrome is present therefore leaves both in place.
      if (still_used.contains(registration.manifest)) {
        out << registration.label() << ": kept " << os::display_text(registration.manifest)
            << ": another browser that is here reads it too\n";
        continue;
      }
      remover.remove(registration);
    }
  }
  if (!remover.removed_any() && !remover.failed()) out << "Nothing to remove.\n";
  return remover.failed() ? 1 : 0;
}

}  // namespace quill::setup
