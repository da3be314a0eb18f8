#pragma once
// Operating-system failures as text: the system's message for errno, then " (os error N)".
// Every module builds OS error messages through these helpers; the batch runner reads the tail.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace fennow::platform {

// strerror text (trailing line breaks removed) + " (os error N)".
[[nodiscard]] std::string os_error_text(int error_number);

// An AppError with the given code and the OS text for error_number.
[[nodiscard]] AppError os_error(int error_number, std::string_view code = "io_error");

// The N of a trailing or embedded "(os error N)", read as a whole number; nothing when absent.
[[nodiscard]] std::optional<int> os_error_number(std::string_view message);

}  // namespace fennow::platform
