/*
 * Builds the page's app-info JSON object from the version constant, a heic flag that is always
 * true, and the engine's supported extensions, which are copied into strings and written as a raw
 * JSON list.
 */
#include "app_config.hpp"
#include "command_support.hpp"
#include "commands.hpp"
#include "engine/formats.hpp"
#include "json/json_writer.hpp"

namespace fennow::shell {

std::string app_info_json() {
  std::string out;
  json::JsonObjectWriter object(out);
  object.string("version", kVersion);
  object.boolean("heic", true);
  std::vector<std::string> extensions;
  for (const std::string_view extension : engine::supported_extensions()) extensions.emplace_back(extension);
  object.raw("supportedExtensions", json_string_list(extensions));
  object.finish();
  return out;
}

}  // namespace fennow::shell
