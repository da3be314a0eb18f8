// Any text the page could send as a command's arguments: parsing and every form reader must answer
// with a value or an error, never crash, and every error must stay writable as JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "batch/forms.hpp"

namespace {

template <class T>
void check(const fennow::Result<T>& result) {
  if (!result) (void)fennow::json::Json(result.error().message).dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fennow::batch;
  using namespace fennow::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fennow::Result<Json> value = parse_json(text);
  if (!value) return 0;
  check(read_queue_items("process_images", *value));
  check(read_process_options("process_images", *value));
  check(read_output_settings("process_images", *value));
  check(process_options_from_json(*value));
  check(output_settings_from_json(*value));
  check(queue_items_from_json(*value));
  check(queue_item_from_json(*value));
  check(resize_mode_from_json(*value));
  (void)Json(describe_found(*value)).dump();
  return 0;
}
