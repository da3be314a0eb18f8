#pragma once
// The error value shared by every module, and a small result type for it
// (GCC 12 has no std::expected in C++20 mode).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace fennow {

// Every error code the page can be answered with, one closed set: a failure anywhere carries one of
// these, and spelling() is its fixed wire form.
class ErrorCode {
 public:
  enum class Value : std::uint8_t {
    UnsupportedFormat,
    AnimatedImage,
    DecodeFailed,
    EncodeFailed,
    ResizeFailed,
    TooLargeForWebp,
    InvalidOption,
    IoError,
    ProcessingError,
    Cancelled,
    InvalidArgs,
    InvalidJson,
    OutOfMemory,
    PermissionDenied,
    FileInUse,
    DiskFull,
    InvalidName,
    NameExhausted,
    Busy,
    EmptyBatch,
    NoOutput,
    UnknownPath,
    UpdateCheck,
    UpdateDownload,
    TimedOut,
    RequestFailed,
    BodyFailed,
    TaskFailed,
  };
  // ErrorCode::DecodeFailed and so on (defined below the class; `using enum` trips GCC 12 in templates).
  static const ErrorCode UnsupportedFormat;
  static const ErrorCode AnimatedImage;
  static const ErrorCode DecodeFailed;
  static const ErrorCode EncodeFailed;
  static const ErrorCode ResizeFailed;
  static const ErrorCode TooLargeForWebp;
  static const ErrorCode InvalidOption;
  static const ErrorCode IoError;
  static const ErrorCode ProcessingError;
  static const ErrorCode Cancelled;
  static const ErrorCode InvalidArgs;
  static const ErrorCode InvalidJson;
  static const ErrorCode OutOfMemory;
  static const ErrorCode PermissionDenied;
  static const ErrorCode FileInUse;
  static const ErrorCode DiskFull;
  static const ErrorCode InvalidName;
  static const ErrorCode NameExhausted;
  static const ErrorCode Busy;
  static const ErrorCode EmptyBatch;
  static const ErrorCode NoOutput;
  static const ErrorCode UnknownPath;
  static const ErrorCode UpdateCheck;
  static const ErrorCode UpdateDownload;
  static const ErrorCode TimedOut;
  static const ErrorCode RequestFailed;
  static const ErrorCode BodyFailed;
  static const ErrorCode TaskFailed;

  constexpr ErrorCode(Value value) noexcept : value_(value) {}  // NOLINT: implicit by design
  // From a wire spelling known when the program is compiled: make_error("decode_failed", ...). A text
  // that is not a code fails the build; a text known only at run time does not compile at all.
  consteval ErrorCode(const char* spelling) : value_(checked(spelling)) {}       // NOLINT: implicit by design
  consteval ErrorCode(std::string_view spelling) : value_(checked(spelling)) {}  // NOLINT: implicit by design

  [[nodiscard]] constexpr std::string_view spelling() const noexcept {
    return kSpellings[static_cast<std::size_t>(value_)];
  }
  [[nodiscard]] constexpr Value value() const noexcept { return value_; }

  // The code spelled so, if it is one.
  [[nodiscard]] static constexpr std::optional<ErrorCode> from_spelling(std::string_view spelling) noexcept {
    for (std::size_t i = 0; i < kSpellings.size(); ++i) {
      if (kSpellings[i] == spelling) return ErrorCode(static_cast<Value>(i));
    }
    return std::nullopt;
  }

  friend constexpr bool operator==(const ErrorCode&, const ErrorCode&) noexcept = default;
  // Against a wire spelling, as the page and the tests see codes (exact matches, so that a literal is
  // compared as text rather than converted).
  friend constexpr bool operator==(ErrorCode code, std::string_view spelling) noexcept {
    return code.spelling() == spelling;
  }
  friend constexpr bool operator==(ErrorCode code, const char* spelling) noexcept {
    return spelling != nullptr && code.spelling() == std::string_view(spelling);
  }

 private:
  // In the order of Value.
  static constexpr std::array<std::string_view, 28> kSpellings{
      "unsupported_format", "animated_image",     "decode_failed",  "encode_failed",
      "resize_failed",      "too_large_for_webp", "invalid_option", "io_error",
      "processing_error",   "cancelled",          "invalid_args",   "invalid_json",
      "out_of_memory",      "permission_denied",  "file_in_use",    "disk_full",
      "invalid_name",       "name_exhausted",     "busy",           "empty_batch",
      "no_output",          "unknown_path",       "update_check",   "update_download",
      "timed_out",          "request_failed",     "body_failed",    "task_failed"};
  static_assert(kSpellings.size() == static_cast<std::size_t>(Value::TaskFailed) + 1);
  static consteval Value checked(std::string_view spelling) {
    for (std::size_t i = 0; i < kSpellings.size(); ++i) {
      if (kSpellings[i] == spelling) return static_cast<Value>(i);
    }
    throw "not an error code";  // fails the build
  }

  Value value_;
};

inline constexpr ErrorCode ErrorCode::UnsupportedFormat{ErrorCode::Value::UnsupportedFormat};
inline constexpr ErrorCode ErrorCode::AnimatedImage{ErrorCode::Value::AnimatedImage};
inline constexpr ErrorCode ErrorCode::DecodeFailed{ErrorCode::Value::DecodeFailed};
inline constexpr ErrorCode ErrorCode::EncodeFailed{ErrorCode::Value::EncodeFailed};
inline constexpr ErrorCode ErrorCode::ResizeFailed{ErrorCode::Value::ResizeFailed};
inline constexpr ErrorCode ErrorCode::TooLargeForWebp{ErrorCode::Value::TooLargeForWebp};
inline constexpr ErrorCode ErrorCode::InvalidOption{ErrorCode::Value::InvalidOption};
inline constexpr ErrorCode ErrorCode::IoError{ErrorCode::Value::IoError};
inline constexpr ErrorCode ErrorCode::ProcessingError{ErrorCode::Value::ProcessingError};
inline constexpr ErrorCode ErrorCode::Cancelled{ErrorCode::Value::Cancelled};
inline constexpr ErrorCode ErrorCode::InvalidArgs{ErrorCode::Value::InvalidArgs};
inline constexpr ErrorCode ErrorCode::InvalidJson{ErrorCode::Value::InvalidJson};
inline constexpr ErrorCode ErrorCode::OutOfMemory{ErrorCode::Value::OutOfMemory};
inline constexpr ErrorCode ErrorCode::PermissionDenied{ErrorCode::Value::PermissionDenied};
inline constexpr ErrorCode ErrorCode::FileInUse{ErrorCode::Value::FileInUse};
inline constexpr ErrorCode ErrorCode::DiskFull{ErrorCode::Value::DiskFull};
inline constexpr ErrorCode ErrorCode::InvalidName{ErrorCode::Value::InvalidName};
inline constexpr ErrorCode ErrorCode::NameExhausted{ErrorCode::Value::NameExhausted};
inline constexpr ErrorCode ErrorCode::Busy{ErrorCode::Value::Busy};
inline constexpr ErrorCode ErrorCode::EmptyBatch{ErrorCode::Value::EmptyBatch};
inline constexpr ErrorCode ErrorCode::NoOutput{ErrorCode::Value::NoOutput};
inline constexpr ErrorCode ErrorCode::UnknownPath{ErrorCode::Value::UnknownPath};
inline constexpr ErrorCode ErrorCode::UpdateCheck{ErrorCode::Value::UpdateCheck};
inline constexpr ErrorCode ErrorCode::UpdateDownload{ErrorCode::Value::UpdateDownload};
inline constexpr ErrorCode ErrorCode::TimedOut{ErrorCode::Value::TimedOut};
inline constexpr ErrorCode ErrorCode::RequestFailed{ErrorCode::Value::RequestFailed};
inline constexpr ErrorCode ErrorCode::BodyFailed{ErrorCode::Value::BodyFailed};
inline constexpr ErrorCode ErrorCode::TaskFailed{ErrorCode::Value::TaskFailed};

inline std::ostream& operator<<(std::ostream& out, ErrorCode code) { return out << code.spelling(); }

struct AppError {
  ErrorCode code;
  std::string message;            // human-readable; may itself contain '|'
  std::optional<int> os_error{};  // the errno, where the failure is the operating system's

  // The one-string form the page splits at the first bar.
  [[nodiscard]] std::string one_string() const { return std::string(code.spelling()) + "|" + message; }
  friend bool operator==(const AppError&, const AppError&) = default;
};

// Readable test failures (found by GoogleTest through argument-dependent lookup).
inline void PrintTo(const AppError& error, std::ostream* out) { *out << error.one_string(); }

[[nodiscard]] inline AppError make_error(ErrorCode code, std::string message) {
  return AppError{code, std::move(message), {}};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}         // NOLINT: implicit by design
  Result(AppError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const AppError& error() const& { return std::get<1>(state_); }
  AppError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, AppError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const AppError& error() const& { return *error_; }
  AppError&& error() && { return std::move(*error_); }

 private:
  std::optional<AppError> error_;
};

using Status = Result<void>;

}  // namespace fennow

// Propagating a failure, written once. In a function that returns a Result or a Status:
//   FENNOW_TRY(expr);                      expr a Status or Result: on failure, return its error
//   FENNOW_ASSIGN_OR_RETURN(decl, expr);   decl takes expr's value, or the function returns its error
// The second is several statements: give it a block of its own under an if or a loop.
#define FENNOW_TRY(expr)                                         \
  do {                                                           \
    if (auto fennow_try_result_ = (expr); !fennow_try_result_) { \
      return std::move(fennow_try_result_).error();              \
    }                                                            \
  } while (false)

#define FENNOW_ASSIGN_OR_RETURN(decl, expr) \
  FENNOW_ASSIGN_OR_RETURN_WITH(FENNOW_RESULT_CONCAT(fennow_result_, __LINE__), decl, expr)
#define FENNOW_ASSIGN_OR_RETURN_WITH(result, decl, expr) \
  auto result = (expr);                                  \
  if (!result) return std::move(result).error();         \
  decl = std::move(result).value()
#define FENNOW_RESULT_CONCAT_INNER(a, b) a##b
#define FENNOW_RESULT_CONCAT(a, b) FENNOW_RESULT_CONCAT_INNER(a, b)
