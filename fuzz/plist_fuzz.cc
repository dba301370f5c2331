// A bundle's Info.plist, whatever it holds, stamped with any version. The first byte gives the
// version's length, the version follows, the rest is the file. Expat, a reader of its own,
// says what the file is: when it is well-formed, the stamp leaves it well-formed and changes
// nothing but the top-level string values of the two version keys, which then read as the
// shortened version; or it refuses, leaving the file as it was, a version XML cannot carry.

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bundle/plist_text.h"
#include "bundle/version_stamp.h"
#include "os/fs.h"
#include "os/process.h"

namespace {

constexpr std::string_view kKeys[] = {"CFBundleVersion", "CFBundleShortVersionString"};

struct Element {
  std::size_t begin = 0, end = 0;  // from its start tag's "<" to its end tag's ">"
  std::string value;               // its text, as a reader gets it
};

// What a real XML reader sees: is the text well-formed, and where are the two values.
struct Reading {
  bool well_formed = false;
  bool beyond_reach = false;  // declarations of its own, or entities they would declare
  std::optional<Element> found[2];
};

struct ReaderState {
  XML_Parser parser;
  Reading reading;
  std::vector<std::string> open;
  std::size_t top_depth = 0, key_depth = 0, value_depth = 0;
  std::string key_text;
  bool key_usable = true;
  int key_matched = -1;  // which of kKeys the dict's last key was
  int value_of = -1;     // which of kKeys the open value belongs to
  bool value_done[2] = {false, false};
  Element value;
};

ReaderState& state(void* data) { return *static_cast<ReaderState*>(data); }

void on_start(void* data, const XML_Char* name, const XML_Char**) {
  auto& s = state(data);
  const std::string element = name;
  const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(s.parser));
  const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(s.parser));
  if (s.key_depth != 0) {
    s.key_usable = false;
  } else if (s.top_depth != 0 && s.open.size() == s.top_depth) {
    const int matched = std::exchange(s.key_matched, -1);
    if (matched >= 0 && !s.value_done[matched]) {
      s.value_done[matched] = true;
      if (element == "string") {
        s.value_of = matched;
        s.value = Element{at, at + count, ""};
        s.value_depth = s.open.size() + 1;
      }
    }
    if (element == "key") {
      s.key_depth = s.open.size() + 1;
      s.key_text.clear();
      s.key_usable = true;
    }
  }
  const bool top = s.top_depth == 0 && element == "dict" &&
                   std::all_of(s.open.begin(), s.open.end(),
                               [](const std::string& open) { return open == "plist"; });
  s.open.push_back(element);
  if (top) s.top_depth = s.open.size();
}

void on_end(void* data, const XML_Char*) {
  auto& s = state(data);
  const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(s.parser));
  const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(s.parser));
  if (s.open.size() == s.value_depth) {
    if (count != 0) s.value.end = at + count;  // else an empty element: its start tag is all
    s.reading.found[s.value_of] = s.value;
    s.value_depth = 0;
  }
  if (s.open.size() == s.key_depth) {
    s.key_depth = 0;
    for (int k = 0; k < 2; ++k) {
      if (s.key_usable && s.key_text == kKeys[k]) s.key_matched = k;
    }
  }
  if (s.open.size() == s.top_depth) {
    s.top_depth = 0;
    s.key_matched = -1;
  }
  s.open.pop_back();
}

void on_text(void* data, const XML_Char* text, int length) {
  auto& s = state(data);
  const std::string_view piece(text, static_cast<std::size_t>(length));
  if (s.key_depth != 0 && s.open.size() == s.key_depth) s.key_text.append(piece);
  if (s.value_depth != 0 && s.open.size() == s.value_depth) s.value.value.append(piece);
}

void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                int has_internal_subset) {
  if (has_internal_subset) state(data).reading.beyond_reach = true;
}

void on_skipped_entity(void* data, const XML_Char*, int) {
  state(data).reading.beyond_reach = true;
}

Reading read_xml(std::string_view text) {
  ReaderState s{XML_ParserCreate("UTF-8"), {}, {}, 0, 0, 0, {}, true, -1, -1, {}, {}};
  XML_SetUserData(s.parser, &s);
  XML_SetElementHandler(s.parser, on_start, on_end);
  XML_SetCharacterDataHandler(s.parser, on_text);
  XML_SetStartDoctypeDeclHandler(s.parser, on_doctype);
  XML_SetSkippedEntityHandler(s.parser, on_skipped_entity);
  s.reading.well_formed =
      XML_Parse(s.parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(s.parser);
  return s.reading;
}

// Could any XML file hold this text as a value at all?
bool xml_can_hold(std::string_view text) {
  std::string doc = "<v>";
  for (const char c : text) {
    if (c == '<')
      doc += "&lt;";
    else if (c == '&')
      doc += "&amp;";
    else
      doc += c;
  }
  return read_xml(doc + "</v>").well_formed;
}

const std::filesystem::path& bundle_root() {
  // A memory file system where there is one: the stamp flushes every file it writes.
  static const std::filesystem::path root = [] {
    const std::filesystem::path shm = "/dev/shm";
    const auto base = std::filesystem::is_directory(shm) ? shm : os::temp_dir().value();
    const auto dir = base / ("plist-fuzz-" + std::to_string(os::current_pid())) / "Q.app";
    std::filesystem::create_directories(dir / "Contents");
    return dir;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view version =
      bytes.substr(0, std::min<std::size_t>(data[0] % 32, bytes.size()));
  const std::string_view text = bytes.substr(version.size());

  for (const std::string_view key : {"CFBundleExecutable", "CFBundleVersion", ""}) {
    if (const auto range = quill::updater::plist_string_value(text, key)) {
      if (range->offset > text.size() || range->length > text.size() - range->offset) std::abort();
    }
  }

  const std::string shortened = quill::updater::shortened_version(version);
  if (shortened.size() > version.size() || version.find(shortened) == std::string_view::npos) {
    std::abort();
  }

  const auto plist = bundle_root() / "Contents" / "Info.plist";
  if (!os::write_file(plist, text)) std::abort();
  const auto outcome = quill::updater::stamp_bundle_version(bundle_root(), version);
  const auto after = os::read_file(plist);
  if (!after) std::abort();

  const Reading before = read_xml(text);
  if (!before.well_formed) return 0;
  if (!outcome) {
    if (*after != text) std::abort();
    if (!before.beyond_reach && xml_can_hold(shortened)) std::abort();
    return 0;
  }
  if (!before.found[0] && !before.found[1]) {
    if (*outcome != quill::updater::StampOutcome::no_version_keys || *after != text) std::abort();
    return 0;
  }
  if (*outcome != quill::updater::StampOutcome::stamped) std::abort();
  const Reading reread = read_xml(*after);
  if (!reread.well_formed) std::abort();
  // Between and around the two values, the same bytes.
  std::size_t from = 0, from_after = 0;
  std::vector<int> order;
  for (int k = 0; k < 2; ++k) {
    if (before.found[k].has_value() != reread.found[k].has_value()) std::abort();
    if (before.found[k]) order.push_back(k);
  }
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return before.found[a]->begin < before.found[b]->begin; });
  for (const int k : order) {
    const Element& old_value = *before.found[k];
    const Element& new_value = *reread.found[k];
    if (new_value.value != shortened) std::abort();
    if (text.substr(from, old_value.begin - from) !=
        std::string_view(*after).substr(from_after, new_value.begin - from_after)) {
      std::abort();
    }
    from = old_value.end;
    from_after = new_value.end;
  }
  if (text.substr(from) != std::string_view(*after).substr(from_after)) std::abort();
  return 0;
}
