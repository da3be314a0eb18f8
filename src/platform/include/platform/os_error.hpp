#pragma once
// Operating-system failures as text: the system's message for errno, then " (os error N)".
// Every module builds OS error messages through these helpers; the number also travels as data.

#include <string>

#include "platform/result.hpp"

namespace fennow::platform {

// strerror text (trailing line breaks removed) + " (os error N)".
[[nodiscard]] std::string os_error_text(int error_number);

// An AppError with the given code, the OS text for error_number and the number itself.
[[nodiscard]] AppError os_error(int error_number, ErrorCode code = ErrorCode::IoError);

}  // namespace fennow::platform
