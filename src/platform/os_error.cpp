#include "platform/os_error.hpp"

#include <cstring>
#include <string>

namespace fennow::platform {

std::string os_error_text(int error_number) {
  char buffer[256] = {};
  // GNU strerror_r returns the message pointer, which may or may not be the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  std::string message = text != nullptr ? text : "Unknown error";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message + " (os error " + std::to_string(error_number) + ")";
}

AppError os_error(int error_number, ErrorCode code) {
  return AppError{code, os_error_text(error_number), error_number};
}

std::optional<int> os_error_number(std::string_view message) {
  constexpr std::string_view marker = "(os error ";
  const auto at = message.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + marker.size();
  int value = 0;
  std::size_t digits = 0;
  while (i < message.size() && message[i] >= '0' && message[i] <= '9' && digits < 9) {
    value = value * 10 + (message[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || i >= message.size() || message[i] != ')') return std::nullopt;
  return value;
}

}  // namespace fennow::platform
