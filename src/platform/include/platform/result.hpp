#pragma once
// The error value shared by every module, and a small result type for it
// (GCC 12 has no std::expected in C++20 mode).

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace fennow {

struct AppError {
  std::string code;     // snake_case word, e.g. "decode_failed"
  std::string message;  // human-readable; may itself contain '|'

  // The one-string form the page splits at the first bar.
  [[nodiscard]] std::string one_string() const { return code + "|" + message; }
  friend bool operator==(const AppError&, const AppError&) = default;
};

// Readable test failures (found by GoogleTest through argument-dependent lookup).
inline void PrintTo(const AppError& error, std::ostream* out) { *out << error.one_string(); }

[[nodiscard]] inline AppError make_error(std::string_view code, std::string message) {
  return AppError{std::string(code), std::move(message)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}        // NOLINT: implicit by design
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
  Result(AppError error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const AppError& error() const& { return error_; }
  AppError&& error() && { return std::move(error_); }

 private:
  AppError error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace fennow

// Propagating a failure, written once. In a function that returns a Result or a Status:
//   FENNOW_TRY(expr);                      expr a Status or Result: on failure, return its error
//   FENNOW_ASSIGN_OR_RETURN(decl, expr);   decl takes expr's value, or the function returns its error
// The second is several statements: give it a block of its own under an if or a loop.
#define FENNOW_TRY(expr)                                                                   \
  do {                                                                                     \
    if (auto fennow_try_result_ = (expr); !fennow_try_result_) {                           \
      return std::move(fennow_try_result_).error();                                        \
    }                                                                                      \
  } while (false)

#define FENNOW_ASSIGN_OR_RETURN(decl, expr) \
  FENNOW_ASSIGN_OR_RETURN_WITH(FENNOW_RESULT_CONCAT(fennow_result_, __LINE__), decl, expr)
#define FENNOW_ASSIGN_OR_RETURN_WITH(result, decl, expr) \
  auto result = (expr);                                  \
  if (!result) return std::move(result).error();         \
  decl = std::move(result).value()
#define FENNOW_RESULT_CONCAT_INNER(a, b) a##b
#define FENNOW_RESULT_CONCAT(a, b) FENNOW_RESULT_CONCAT_INNER(a, b)
