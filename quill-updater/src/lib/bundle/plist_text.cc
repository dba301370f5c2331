#include "bundle/plist_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "os/text.h"

namespace quill::updater {
namespace {

constexpr std::string_view kSpace = " \t\r\n";

// Character data with its references decoded; false for a reference other than a character
// or a predefined entity (one a document type would have to declare).
bool append_decoded(std::string& out, std::string_view data) {
  for (;;) {
    const auto amp = data.find('&');
    out.append(data.substr(0, amp));
    if (amp == std::string_view::npos) return true;
    const auto semicolon = data.find(';', amp);
    if (semicolon == std::string_view::npos) return false;
    const std::string_view name = data.substr(amp + 1, semicolon - amp - 1);
    data.remove_prefix(semicolon + 1);
    constexpr std::pair<std::string_view, char> kPredefined[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    const auto* named = std::find_if(std::begin(kPredefined), std::end(kPredefined),
                                     [&](const auto& entry) { return entry.first == name; });
    if (named != std::end(kPredefined)) {
      out.push_back(named->second);
      continue;
    }
    if (!name.starts_with('#')) return false;
    const bool hex = name.starts_with("#x");
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t code = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        code == 0 || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
      return false;
    }
    os::append_utf8(out, static_cast<char32_t>(code));
  }
}

using Outcome = std::expected<std::optional<PlistString>, std::string>;

// Follows the markup from element to element; holds the one search.
class Search {
 public:
  Search(std::string_view text, std::string_view key) : text_(text), key_(key) {}

  Outcome run() {
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
    if (!skip_prolog()) return outcome_;
    while (at_ < text_.size()) {
      if (!step()) return outcome_;
    }
    return std::unexpected("the document ends inside an element");
  }

 private:
  // Each step answers false once the search is over, with its outcome in outcome_.
  bool finish(Outcome outcome) {
    outcome_ = std::move(outcome);
    return false;
  }
  bool fail(std::string why) { return finish(std::unexpected(std::move(why))); }
  bool unclosed(std::string_view what) { return fail("unclosed " + std::string(what)); }

  bool skip_past(std::string_view end) {
    const auto found = text_.find(end, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + end.size();
    return true;
  }

  void skip_space() { at_ = std::min(text_.find_first_not_of(kSpace, at_), text_.size()); }

  std::string_view name() {
    const auto end = std::min(text_.find_first_of(" \t\r\n/>=", at_), text_.size());
    const auto found = text_.substr(at_, end - at_);
    at_ = end;
    return found;
  }

  // Comments, processing instructions and a document type before the root element.
  bool skip_prolog() {
    for (;;) {
      skip_space();
      const std::string_view rest = text_.substr(at_);
      if (rest.starts_with("<?")) {
        if (!skip_past("?>")) return unclosed("processing instruction");
      } else if (rest.starts_with("<!--")) {
        if (!skip_past("-->")) return unclosed("comment");
      } else if (rest.starts_with("<!DOCTYPE")) {
        // Its declarations could define entities and defaults this search cannot follow.
        for (at_ += 9; at_ < text_.size() && text_[at_] != '>'; ++at_) {
          if (text_[at_] == '[') return fail("a document type with declarations");
          if (text_[at_] == '"' || text_[at_] == '\'') {
            at_ = text_.find(text_[at_], at_ + 1);
            if (at_ == std::string_view::npos) return unclosed("document type");
          }
        }
        if (!skip_past(">")) return unclosed("document type");
      } else if (rest.starts_with("<") && !rest.starts_with("<!")) {
        return true;
      } else {
        return fail("no root element");
      }
    }
  }

  bool step() {
    if (text_[at_] != '<') {
      const auto end = std::min(text_.find('<', at_), text_.size());
      if (in_key() && !append_decoded(key_text_, text_.substr(at_, end - at_))) {
        key_usable_ = false;
      }
      at_ = end;
      return true;
    }
    const std::string_view rest = text_.substr(at_);
    if (rest.starts_with("<!--")) return skip_past("-->") || unclosed("comment");
    if (rest.starts_with("<?")) return skip_past("?>") || unclosed("processing instruction");
    if (rest.starts_with("<![CDATA[")) {
      const auto end = text_.find("]]>", at_);
      if (end == std::string_view::npos) return unclosed("CDATA section");
      if (in_key()) key_text_.append(text_.substr(at_ + 9, end - at_ - 9));
      at_ = end + 3;
      return true;
    }
    if (rest.starts_with("<!")) return fail("a declaration inside an element");
    if (rest.starts_with("</")) return end_tag();
    return start_tag();
  }

  bool in_key() const { return key_depth_ != 0 && open_.size() == key_depth_; }
  bool in_top_dict() const { return top_depth_ != 0 && open_.size() == top_depth_; }

  bool start_tag() {
    ++at_;
    const std::string_view element = name();
    if (element.empty()) return fail("a tag without a name");
    bool empty = false;
    for (;;) {
      skip_space();
      if (at_ >= text_.size()) return unclosed("tag");
      if (text_[at_] == '>') break;
      if (text_.substr(at_).starts_with("/>")) {
        empty = true;
        break;
      }
      if (name().empty()) return fail("a tag that is not closed");
      skip_space();
      if (at_ >= text_.size() || text_[at_] != '=') return fail("an attribute without a value");
      ++at_;
      skip_space();
      if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) {
        return fail("an attribute value without quotes");
      }
      const char quote[] = {text_[at_++], '\0'};
      if (!skip_past(quote)) return unclosed("attribute value");
    }
    const auto tag_end = at_ + (empty ? 2 : 1);
    if (key_depth_ != 0) {
      key_usable_ = false;  // markup inside a key: not a plain text
    } else if (in_top_dict()) {
      const bool ours = std::exchange(key_matched_, false);
      if (ours && element != "string") return finish(std::nullopt);
      if (ours && empty) return finish(PlistString{{at_, 2}, true});
      if (ours) {
        value_depth_ = open_.size() + 1;
        value_begin_ = tag_end;
      }
      if (element == "key" && empty) key_matched_ = key_.empty();
      if (element == "key" && !empty) {
        key_depth_ = open_.size() + 1;
        key_text_.clear();
        key_usable_ = true;
      }
    }
    at_ = tag_end;
    if (empty) return !open_.empty() || finish(std::nullopt);  // an empty root
    const bool top_dict = top_depth_ == 0 && element == "dict" &&
                          std::all_of(open_.begin(), open_.end(),
                                      [](std::string_view open) { return open == "plist"; });
    open_.push_back(element);
    if (top_dict) top_depth_ = open_.size();
    return true;
  }

  bool end_tag() {
    const auto tag = at_;
    at_ += 2;
    const std::string_view element = name();
    skip_space();
    if (at_ >= text_.size() || text_[at_] != '>') return unclosed("end tag");
    ++at_;
    if (open_.empty() || open_.back() != element) return fail("a mismatched end tag");
    if (open_.size() == value_depth_) {
      return finish(PlistString{{value_begin_, tag - value_begin_}, false});
    }
    if (open_.size() == key_depth_) {
      key_depth_ = 0;
      key_matched_ = key_usable_ && key_text_ == key_;
    }
    if (open_.size() == top_depth_) {
      top_depth_ = 0;
      key_matched_ = false;
    }
    open_.pop_back();
    return !open_.empty() || finish(std::nullopt);  // the root has ended
  }

  std::string_view text_;
  std::string_view key_;
  std::size_t at_ = 0;
  Outcome outcome_;
  std::vector<std::string_view> open_;  // the elements we are inside, outermost first
  std::size_t top_depth_ = 0;           // open_.size() inside the top-level dict, else 0
  std::size_t key_depth_ = 0;           // open_.size() inside a <key> of that dict, else 0
  std::string key_text_;
  bool key_usable_ = true;
  bool key_matched_ = false;  // the dict's last key was ours: its value comes next
  std::size_t value_depth_ = 0;
  std::size_t value_begin_ = 0;
};

}  // namespace

std::expected<std::optional<PlistString>, std::string> find_plist_string(std::string_view text,
                                                                         std::string_view key) {
  return Search(text, key).run();
}

std::optional<TextRange> plist_string_value(std::string_view text, std::string_view key) {
  const auto found = find_plist_string(text, key);
  if (!found || !*found) return std::nullopt;
  if ((*found)->empty_element) return TextRange{(*found)->range.offset, 0};
  return (*found)->range;
}

}  // namespace quill::updater
