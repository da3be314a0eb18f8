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

}  // namespace fennow::platform
