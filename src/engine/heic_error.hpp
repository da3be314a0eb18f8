#pragma once
// Texts of libheif failures: "{CodeName}({SubCodeName}) {message}".

#include <string>
#include <string_view>

namespace fennow::engine {

[[nodiscard]] std::string_view heif_error_code_name(int code) noexcept;
[[nodiscard]] std::string_view heif_suberror_code_name(int subcode) noexcept;
// The message part is dropped when it is missing or not valid UTF-8.
[[nodiscard]] std::string heif_error_text(int code, int subcode, const char* message);

}  // namespace fennow::engine
