#include "json.h"

#include <memory>
#include <vector>

namespace quill::host {

using nlohmann::json;

namespace {

// Builds the value from the library's parse events. Unlike the library's own builder it takes
// over each string instead of copying it (a large string is held once, not twice) and it stops
// the parse at the nesting limit.
class StrictBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  json take() { return std::move(root_); }

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t&) { return false; }  // never produced by JSON text
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(string_t& name) {
    // Assigning through operator[] later replaces an earlier member of the same name.
    member_ = &(*open_.back())[std::move(name)];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  template <class Value>
  json* place(Value&& value) {
    if (open_.empty()) {
      root_ = json(std::forward<Value>(value));
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.emplace_back(std::forward<Value>(value));
      return &parent.back();
    }
    *member_ = json(std::forward<Value>(value));
    return member_;
  }
  template <class Value>
  bool put(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }
  bool open(json container) {
    if (open_.size() >= max_json_depth) return false;
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  json root_;
  std::vector<json*> open_;
  json* member_ = nullptr;
};

// Passes the library's serialiser output on to a sink.
class SinkAdapter final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit SinkAdapter(const TextSink& sink) : sink_(sink) {}
  void write_character(char c) override { sink_(std::string_view(&c, 1)); }
  void write_characters(const char* s, std::size_t length) override {
    sink_(std::string_view(s, length));
  }

 private:
  const TextSink& sink_;
};

}  // namespace

std::optional<json> parse_strict(std::string_view text) {
  // The library would skip a byte-order mark silently, and it takes a NUL byte for the end of
  // the input (ignoring what follows). Neither may stand anywhere in JSON text.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  StrictBuilder builder;
  try {
    if (!json::sax_parse(text.data(), text.data() + text.size(), &builder,
                         json::input_format_t::json, /*strict=*/true)) {
      return std::nullopt;
    }
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return builder.take();
}

void write_compact(const json& value, const TextSink& sink) {
  // Strings in a value always hold UTF-8 (the reader checks it); should one not, it is written
  // with U+FFFD rather than failing.
  nlohmann::detail::serializer<json> serializer(std::make_shared<SinkAdapter>(sink), ' ',
                                                json::error_handler_t::replace);
  serializer.dump(value, /*pretty_print=*/false, /*ensure_ascii=*/false, 0);
}

std::string to_compact(const json& value) {
  std::string text;
  write_compact(value, [&text](std::string_view piece) { text.append(piece); });
  return text;
}

std::size_t compact_size(const json& value) {
  std::size_t size = 0;
  write_compact(value, [&size](std::string_view piece) { size += piece.size(); });
  return size;
}

}  // namespace quill::host
