#pragma once
// The one writer of answers and events: compact JSON with every key present in a fixed order, which
// the page and the tests rely on (nlohmann's objects would sort or re-order them).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennow::json {

// Appends text as a JSON string literal (ill-formed UTF-8 replaced first).
void append_json_string(std::string& out, std::string_view text);

// Appends a double as its shortest round-trip form, keeping a fraction on whole numbers (100.0);
// JSON has no infinity or NaN, which become null.
void append_json_double(std::string& out, double value);

// Writes one JSON object's members in order: a "," before every member but the first.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  JsonObjectWriter(const JsonObjectWriter&) = delete;
  JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;
  ~JsonObjectWriter() = default;

  // Writes the separator and the key; the caller appends the value to out().
  std::string& key(std::string_view name);
  void string(std::string_view name, std::string_view value);
  void optional_string(std::string_view name, const std::optional<std::string>& value);
  void unsigned_number(std::string_view name, std::uint64_t value);
  void double_number(std::string_view name, double value);
  void optional_unsigned(std::string_view name, std::optional<std::uint64_t> value);
  void boolean(std::string_view name, bool value);
  void optional_boolean(std::string_view name, std::optional<bool> value);
  void raw(std::string_view name, std::string_view json);
  void finish() { out_ += '}'; }

  [[nodiscard]] std::string& out() noexcept { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Appends items as one compact JSON array, each written by `write(out, item)`.
template <class Item, class Writer>
void append_json_array(std::string& out, const std::vector<Item>& items, Writer write) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

}  // namespace fennow::json
