/*
 * Renders a finished CheckReport either as one line per browser with a closing verdict, or as one
 * JSON document. Both forms take their health words from the same helper and their verdict from
 * the report's status alone, without weighing the findings again. The small helpers join raw text.
 * Escaping happens once, at the end: on each finished line in the text form, on the finished tree
 * in the JSON form. Text taken from a finding therefore has to be added before that step.
 */
#include "check_output.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "os/text.h"

namespace quill::setup {

namespace {

std::string portal_permission_name(PortalPermission permission) {
  switch (permission) {
    case PortalPermission::Granted:
      return "granted";
    case PortalPermission::Refused:
      return "refused";
    case PortalPermission::NotAsked:
      return "not asked";
  }
  return "";
}

// These words appear in the text report and as "status" in the JSON, so rewording one also changes
// what programs read.
std::string_view health_name(Health health) {
  switch (health) {
    case Health::Healthy:
      return "ok";
    case Health::Broken:
      return "broken";
    case Health::NotRegistered:
      return "not registered";
    case Health::NotFound:
      return "not found";
    case Health::Unusable:
      return "cannot use native hosts";
  }
  return "";
}

// "[per-user] HKCU\... -> C:\...\com.quill.host.json", "[machine-wide] /etc/..."
std::string where(const Finding& finding) {
  // An absent scope compares unequal to System and so reads as per-user.
  std::string text = finding.scope == Scope::System ? "[machine-wide] " : "[per-user] ";
  if (finding.registry) text += *finding.registry + (finding.manifest ? " -> " : "");
  if (finding.manifest) text += os::display_text(*finding.manifest);
  return text;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const auto& part : parts) {
    // The test is on the text so far, not the position: with "; ", the parts "a", "", "b" give "a;
    // ; b", but a leading empty part leaves no separator.
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// What the extension meets, in the browser's own words where it has them.
std::string extension_meets(const Finding& finding) {
  // A known browser message wins over the outcome and reaches_host. Each sentence starts with a
  // space because callers have just written a full stop.
  if (finding.browser_message) {
    const std::string& words = *finding.browser_message;
    // A message with its own full stop gets no second one: "Gone." stays as it is, while "Gone" is
    // followed by a stop after the closing quote.
    return " The extension gets \"" + words + "\"" + (words.ends_with('.') ? "" : ".");
  }
  // Tested before reaches_host, whose sentence would leave out that the host stays silent.
  if (finding.outcome == Outcome::NoAnswer)
    return " The extension reaches the host, which never answers.";
  if (finding.reaches_host) return " The extension reaches the host.";
  return " The extension does not reach the host.";
}

// Every string of the document, escaped as on the terminal.
void make_printable(nlohmann::ordered_json& value) {
  if (value.is_string()) {
    value = os::printable(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    // Iterating an object visits its values only, so keys are left as they are; here they are all
    // literals. Numbers, booleans and nulls pass through unchanged.
    for (auto& item : value) make_printable(item);
  }
}

}  // namespace

void print_report(const CheckReport& report, std::ostream& result) {
  for (const Finding& finding : report.findings) {
    // Each line is built whole, then escaped: most of it comes from files and the host.
    std::ostringstream out;
    out << finding.label << ": " << health_name(finding.health);
    switch (finding.health) {
      case Health::Healthy:
        // Relies on a Healthy finding having its host set, since it is dereferenced here.
        out << ": " << where(finding) << " -> " << os::display_text(*finding.host) << ", "
            << finding.extension_ids.size()
            << (finding.extension_ids.size() == 1 ? " extension" : " extensions");
        if (finding.ping) out << "; " << finding.ping->summary;
        out << "." << extension_meets(finding);
        break;
      case Health::Broken:
        out << ": " << where(finding) << ": " << joined(finding.problems, "; ");
        if (!finding.hidden.empty()) {
          out << "; the browser never looks past it to " << joined(finding.hidden, ", ");
        }
        out << "." << extension_meets(finding) << " To fix: " << finding.advice;
        break;
      case Health::NotRegistered:
        out << " (the browser is here)." << extension_meets(finding)
            << " To set it up: " << finding.advice;
        break;
      case Health::Unusable:
        out << ": " << joined(finding.problems, "; ") << "." << extension_meets(finding)
            << " Instead: " << finding.advice;
        break;
      // With no browser there is nothing for an extension to meet, so neither that sentence nor
      // any advice is printed.
      case Health::NotFound:
        out << " (the browser is not here).";
        break;
    }
    if (!finding.note.empty()) out << " Note: " << finding.note << ".";
    // The line break is added after escaping, so it is never part of the text being escaped.
    result << os::printable(out.str()) << "\n";
  }
  result << (report.status == 0 ? "Every browser set up can start the host.\n"
                                : "Not every browser can start the host (see above).\n");
}

void print_report_json(const CheckReport& report, std::ostream& out) {
  nlohmann::ordered_json browsers = nlohmann::ordered_json::array();
  for (const Finding& finding : report.findings) {
    nlohmann::ordered_json entry;
    entry["browser"] = finding.label;
    entry["status"] = health_name(finding.health);
    // An absent value becomes null instead of a missing key, so each entry has the same keys. Both
    // branches name the JSON type because the conditional needs a common one.
    auto optional_text = [](const auto& value, auto&& to_text) -> nlohmann::ordered_json {
      return value ? nlohmann::ordered_json(to_text(*value)) : nlohmann::ordered_json(nullptr);
    };
    entry["manifest"] = optional_text(finding.manifest, os::display_text);
    entry["scope"] =
        optional_text(finding.scope, [](Scope s) { return std::string(scope_name(s)); });
    entry["registry"] = optional_text(finding.registry, [](const std::string& s) { return s; });
    entry["host"] = optional_text(finding.host, os::display_text);
    entry["extensions"] = finding.extension_ids;
    entry["problems"] = finding.problems;
    entry["hidden"] = finding.hidden;
    if (finding.ping) {
      entry["ping"] = {{"works", finding.ping->works},
                       {"summary", finding.ping->summary},
                       {"reply", optional_text(finding.ping->reply, [](const std::string& s) {
                          // The reply is kept as the host sent it, even when it is not JSON, and
                          // dump() by default throws on a string that is not valid UTF-8.
                          return os::lossy_utf8(s);
                        })}};
    } else {
      entry["ping"] = nullptr;
    }
    entry["flatpak_permission"] =
        finding.flatpak_permission ? nlohmann::ordered_json(*finding.flatpak_permission) : nullptr;
    entry["reaches_host"] = finding.reaches_host;
    entry["browser_message"] =
        optional_text(finding.browser_message, [](const std::string& s) { return s; });
    entry["portal_permission"] = optional_text(finding.portal_permission, portal_permission_name);
    entry["note"] = finding.note.empty() ? nlohmann::ordered_json(nullptr)
                                         : nlohmann::ordered_json(finding.note);
    entry["advice"] = finding.advice.empty() ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(finding.advice);
    browsers.push_back(std::move(entry));
  }
  nlohmann::ordered_json document;
  document["healthy"] = report.status == 0;
  document["browsers"] = std::move(browsers);
  // Works on the tree before dump(), so the quotes and line breaks that belong to the JSON itself
  // are not escaped.
  make_printable(document);
  out << document.dump(2) << "\n";
}

}  // namespace quill::setup
