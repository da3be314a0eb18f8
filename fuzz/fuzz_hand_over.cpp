// Any bytes a second launch could send over the single-instance socket: the reader must answer a
// hand-over or nothing, never crash, and a hand-over it answers must write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fennow::shell;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<HandOver> hand_over = decode_hand_over(bytes);
  if (hand_over && encode_hand_over(*hand_over) != bytes) std::abort();
  return 0;
}
