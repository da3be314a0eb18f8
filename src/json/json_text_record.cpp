#include "json/json_text_record.hpp"

#include <exception>
#include <istream>
#include <new>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.hpp"

namespace fennow::json {
namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

// Hands the parser the source's pieces and counts lines and columns of what it has consumed.
class PieceBuffer final : public std::streambuf {
 public:
  explicit PieceBuffer(TextSource& source) : source_(source), piece_(kPieceBytes) {}

  [[nodiscard]] const std::optional<AppError>& failure() const noexcept { return failure_; }

  [[nodiscard]] std::string position() {
    count_consumed();
    return " at line " + std::to_string(line_) + " column " + std::to_string(column_);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    count_consumed();
    if (ended_) return traits_type::eof();
    Result<std::size_t> got = source_.read(piece_);
    if (!got || *got == 0) {
      if (!got) failure_ = std::move(got).error();
      ended_ = true;
      return traits_type::eof();
    }
    setg(piece_.data(), piece_.data(), piece_.data() + *got);
    counted_ = piece_.data();
    return traits_type::to_int_type(*gptr());
  }

 private:
  void count_consumed() noexcept {
    for (const char* at = counted_; at != nullptr && at < gptr(); ++at) {
      if (*at == '\n') {
        ++line_;
        column_ = 0;
      } else {
        ++column_;
      }
    }
    counted_ = gptr();
  }

  TextSource& source_;
  std::vector<char> piece_;
  const char* counted_ = nullptr;  // bytes of the piece before this one are counted
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 0;
  bool ended_ = false;
  std::optional<AppError> failure_;
};

// The parser's own words without its exception tag and its position (ours is added instead).
std::string syntax_text(const std::exception& failure) {
  std::string_view text = failure.what();
  if (!text.empty() && text.front() == '[') {
    const auto tag_end = text.find("] ");
    if (tag_end != std::string_view::npos) text.remove_prefix(tag_end + 2);
  }
  if (text.starts_with("parse error")) {
    const auto colon = text.find(": ");
    if (colon != std::string_view::npos) text.remove_prefix(colon + 2);
  }
  // The parser quotes the whole token it stopped in, which may be as long as the text: only its
  // excerpt is kept.
  constexpr std::string_view kLastRead = "; last read: '";
  const auto token_start = text.find(kLastRead);
  if (token_start == std::string_view::npos) return platform::lossy_utf8(text);
  const std::size_t from = token_start + kLastRead.size();
  std::size_t to = text.rfind("'; expected ");
  if (to == std::string_view::npos || to < from) to = text.ends_with('\'') ? text.size() - 1 : text.size();
  return platform::lossy_utf8(text.substr(0, from)) + excerpt(text.substr(from, to - from)) +
         platform::lossy_utf8(text.substr(to));
}

// The record's reading as parser events. Depth 0 is outside the record, depth 1 directly inside it;
// a field's value that is a container is built whole, a skipped member's value is only walked.
class RecordHandler {
 public:
  RecordHandler(const TextRecordFields& fields, PieceBuffer& buffer)
      : fields_(fields), buffer_(buffer), seen_(fields.keys.size(), false) {}

  [[nodiscard]] std::optional<AppError> take_error() { return std::move(error_); }

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool value) { return scalar(Json(value)); }
  // The parser gives signed integers only for a leading '-', so 0 here was written "-0".
  bool number_integer(std::int64_t value) { return scalar(value == 0 ? Json(-0.0) : Json(value)); }
  bool number_unsigned(std::uint64_t value) { return scalar(Json(value)); }
  bool number_float(double value, const std::string& /*raw*/) { return scalar(Json(value)); }
  bool string(std::string& value) { return scalar(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return scalar(Json(std::move(value))); }

  bool start_object(std::size_t /*count*/) { return open(Json::value_t::object); }
  bool start_array(std::size_t /*count*/) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& key) {
    if (depth_ == 1) {
      pending_.reset();
      for (std::size_t i = 0; i < fields_.keys.size(); ++i) {
        if (fields_.keys[i] != key) continue;
        if (seen_[i]) return fail("duplicate field `" + key + "`");
        seen_[i] = true;
        pending_ = i;
        break;
      }
    } else if (building()) {
      member_key_ = std::move(key);
    }
    return true;
  }

  bool parse_error(std::size_t /*byte*/, const std::string& /*token*/, const Json::exception& failure) {
    return fail(syntax_text(failure));
  }

 private:
  [[nodiscard]] bool building() const noexcept { return !stack_.empty(); }

  // The field the value now starting at depth 1 belongs to, if any.
  [[nodiscard]] std::optional<std::size_t> wanted_field() const noexcept {
    if (is_array_) return element_ < fields_.keys.size() ? std::optional<std::size_t>(element_) : std::nullopt;
    return pending_;
  }

  bool scalar(Json value) {
    if (depth_ == 0) return fail(invalid_type(value, fields_.expectation).message);
    if (depth_ == 1) return deliver(std::move(value));
    if (building()) place(std::move(value));
    return true;
  }

  bool open(Json::value_t kind) {
    if (depth_ == 0) {
      is_array_ = kind == Json::value_t::array;
    } else if (building() || (depth_ == 1 && wanted_field())) {
      stack_.push_back(place(Json(kind)));
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 0) return finish_record();
    if (!building()) return depth_ == 1 ? deliver_skipped() : true;
    stack_.pop_back();
    if (depth_ == 1) return deliver(std::move(built_));
    return true;
  }

  // Puts a value into the container being built (or starts it) and answers where it now lives.
  Json* place(Json value) {
    if (stack_.empty()) {
      built_ = std::move(value);
      return &built_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[member_key_];
    slot = std::move(value);
    return &slot;
  }

  bool deliver(Json value) {
    const std::optional<std::size_t> field = wanted_field();
    if (is_array_) ++element_;
    pending_.reset();
    if (!field) return true;
    Status read = fields_.read_field(*field, value);
    if (!read) return fail(std::move(read).error().message);
    return true;
  }

  bool deliver_skipped() {
    if (is_array_) ++element_;
    pending_.reset();
    return true;
  }

  bool finish_record() {
    const std::size_t count = fields_.keys.size();
    if (is_array_) {
      if (element_ < count) {
        return fail(invalid_length(element_, std::string(fields_.expectation) + " with " + std::to_string(count) +
                                                 (count == 1 ? " element" : " elements"))
                        .message);
      }
      if (element_ > count) return fail(invalid_length(element_, "fewer elements in array").message);
      return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!seen_[i]) return fail(missing_field(fields_.keys[i]).message);
    }
    return true;
  }

  bool fail(std::string reason) {
    if (!error_) error_ = form_error(std::move(reason) + buffer_.position());
    return false;
  }

  const TextRecordFields& fields_;
  PieceBuffer& buffer_;
  std::vector<bool> seen_;
  std::size_t depth_ = 0;
  bool is_array_ = false;
  std::size_t element_ = 0;             // array form: elements completed so far
  std::optional<std::size_t> pending_;  // object form: the field whose value comes next
  Json built_;                          // a field's container value while it is being built
  std::vector<Json*> stack_;            // the open containers of built_
  std::string member_key_;              // the key of the next member inside built_
  std::optional<AppError> error_;
};

bool is_json_white_space(int byte) noexcept { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

}  // namespace

Status read_record_text(TextSource& source, const TextRecordFields& fields) {
  try {
    PieceBuffer buffer(source);
    std::istream stream(&buffer);
    // The parser would skip a byte-order mark silently; JSON texts from outside must not carry one.
    const auto first = buffer.sgetc();
    if (buffer.failure()) return *buffer.failure();
    if (first == 0xEF) return form_error("expected a JSON value, found a byte-order mark" + buffer.position());

    RecordHandler handler(fields, buffer);
    // Not strict: the parser stops after the record, so that the record's own failures come before
    // what follows it, which is checked below.
    const bool parsed = Json::sax_parse(stream, &handler, Json::input_format_t::json, /*strict=*/false,
                                        /*ignore_comments=*/false);
    if (buffer.failure()) return *buffer.failure();
    if (!parsed) {
      if (std::optional<AppError> error = handler.take_error()) return std::move(*error);
      return form_error("the JSON text could not be read" + buffer.position());
    }
    for (auto byte = buffer.sgetc(); byte != std::streambuf::traits_type::eof(); byte = buffer.snextc()) {
      if (!is_json_white_space(byte)) return form_error("trailing characters" + buffer.position());
    }
    if (buffer.failure()) return *buffer.failure();
    return {};
  } catch (const std::bad_alloc&) {
    return out_of_memory_error();
  } catch (const std::exception& failure) {
    return form_error(platform::lossy_utf8(failure.what()));
  }
}

}  // namespace fennow::json
