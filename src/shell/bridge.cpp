/*
 * Turns one page message into exactly one answer. handle parses the JSON text and takes the "cmd"
 * name and the "args" member. It serves the shell's own commands here and passes any other name,
 * with its arguments and reply, to the dispatcher. read_dialog_request reads the open_dialog
 * arguments, each optional member through member_or. The test seam stores one answer in
 * next_dialog_answer_, and the next valid open_dialog uses it instead of showing a dialog.
 */
#include "bridge.hpp"

#include <cctype>

#include "json/json_form.hpp"

namespace fennow::shell {

namespace {

// An optional member: absent or null give the default.
template <class T, class Read>
Result<T> member_or(const nlohmann::json& args, std::string_view key, T fallback, Read&& read) {
  // When args is not an object, every member takes its default instead of failing; only a member
  // that is present and not null must have the right type.
  if (!args.is_object()) return fallback;
  const auto found = args.find(key);
  if (found == args.end() || found->is_null()) return fallback;
  return json::read_argument<T>("open_dialog", args, key, std::forward<Read>(read));
}

Result<DialogFilter> read_filter(const nlohmann::json& value) {
  if (!value.is_object()) return json::invalid_type(value, "struct DialogFilter");
  DialogFilter filter;
  if (auto name = value.find("name"); name != value.end() && !name->is_null()) {
    auto text = json::read_string(*name);
    if (!text) return std::move(text).error();
    filter.name = std::move(text).value();
  }
  if (auto extensions = value.find("extensions"); extensions != value.end() && !extensions->is_null()) {
    auto list = json::read_string_list(*extensions);
    if (!list) return std::move(list).error();
    filter.extensions = std::move(list).value();
  }
  return filter;
}

}  // namespace

std::string case_insensitive_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto byte = static_cast<unsigned char>(c);
    // A letter becomes a bracket of both its cases, so "j2k" gives "*.[jJ]2[kK]". The byte is cast
    // to unsigned char first, so isalpha never sees a negative value.
    if (std::isalpha(byte) != 0) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(byte));
      pattern += static_cast<char>(std::toupper(byte));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '[';  // a glob character stands for itself
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

Result<DialogRequest> read_dialog_request(const nlohmann::json& args) {
  DialogRequest request;
  auto directory = member_or<bool>(args, "directory", false, json::read_bool);
  if (!directory) return std::move(directory).error();
  request.directory = *directory;
  auto multiple = member_or<bool>(args, "multiple", false, json::read_bool);
  if (!multiple) return std::move(multiple).error();
  request.multiple = *multiple;
  const auto optional_text = [](const nlohmann::json& value) {
    // read_string only checks the type and get then takes the text; null never gets here because
    // member_or has already answered nullopt.
    return json::read_string(value).ok() ? Result<std::optional<std::string>>(value.get<std::string>())
                                         : Result<std::optional<std::string>>(json::invalid_type(value, "a string"));
  };
  auto title = member_or<std::optional<std::string>>(args, "title", std::nullopt, optional_text);
  if (!title) return std::move(title).error();
  request.title = *title;
  auto default_path = member_or<std::optional<std::string>>(args, "defaultPath", std::nullopt, optional_text);
  if (!default_path) return std::move(default_path).error();
  request.default_path = *default_path;
  // Each element goes through read_filter, so one bad filter fails the whole request.
  auto filters = member_or<std::vector<DialogFilter>>(args, "filters", {}, [](const nlohmann::json& value) {
    return json::read_list<DialogFilter>(value, read_filter);
  });
  if (!filters) return std::move(filters).error();
  request.filters = std::move(filters).value();
  return request;
}

namespace {

// A member's text, or nothing when absent or not a text.
std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

void Bridge::handle(std::string_view message, Reply reply) {
  Result<nlohmann::json> parsed = json::parse_json(message);
  // A parse failure, a missing "cmd" and a "cmd" that is not a string all give the same malformed
  // answer.
  std::optional<std::string> name = parsed ? text_member(*parsed, "cmd") : std::nullopt;
  if (!name) {
    reply.fail("Malformed command message");
    return;
  }
  // The name is set on the reply before any branch, so every later answer or failure carries it.
  reply.set_command(*name);
  nlohmann::json args = nlohmann::json::object();
  if (const auto found = parsed->find("args"); found != parsed->end()) args = std::move(*found);

  if (*name == "open_dialog") {
    auto request = read_dialog_request(args);
    if (!request) return reply.fail(request.error().message);
    // The request is checked before the stored answer is used, so a malformed request fails and
    // leaves the stored answer for the next call.
    if (next_dialog_answer_) {
      reply.succeed(*next_dialog_answer_);
      next_dialog_answer_.reset();
      return;
    }
    dialogs_.open(*request, std::move(reply));
    return;
  }
  if (*name == "page_log") {
    // A missing or non-text level or message becomes "info" or an empty text; the call is answered
    // null whether or not a log sink is set.
    if (options_.log) {
      options_.log(text_member(args, "level").value_or("info"), text_member(args, "message").value_or(""));
    }
    reply.succeed("null");
    return;
  }
  if (*name == "page_ready") {
    if (options_.first_paint && args.is_object()) {
      if (const auto found = args.find("firstPaintMs"); found != args.end() && found->is_number()) {
        options_.first_paint(found->get<double>());
      }
    }
    reply.succeed("null");
    return;
  }
  // Without the automation switch this name is not served here; it falls to the dispatcher, which
  // answers it as an unknown command.
  if (*name == "test_set_dialog_answer" && options_.automation) {
    std::string answer = "null";
    if (args.is_object()) {
      // dump keeps the answer as JSON text; with no answer member the stored answer is null, which
      // the next open_dialog returns as a cancel.
      if (const auto found = args.find("answer"); found != args.end()) answer = found->dump();
    }
    next_dialog_answer_ = std::move(answer);
    reply.succeed("null");
    return;
  }
  dispatcher_.dispatch(*name, std::move(args), std::move(reply));
}

}  // namespace fennow::shell
