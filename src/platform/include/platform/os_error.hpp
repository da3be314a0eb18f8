#pragma once
// Operating-system failures as text: the system's message for errno, then " (os error N)".
// Every module builds OS error messages through these helpers; the number also travels as data.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace fennow::platform {

// strerror text (trailing line breaks removed) + " (os error N)".
[[nodiscard]] std::string os_error_text(int error_number);

// An AppError with the given code, the OS text for error_number and the number itself.
[[nodiscard]] AppError os_error(int error_number, ErrorCode code = ErrorCode::IoError);

// The N of a trailing or embedded "(os error N)", read as a whole number; nothing when absent. For
// texts that arrive without their number (the page's wire form, other programs' messages).
[[nodiscard]] std::optional<int> os_error_number(std::string_view message);

}  // namespace fennow::platform
