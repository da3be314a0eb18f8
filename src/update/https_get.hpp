#pragma once
// One HTTPS GET on libcurl, pulled by its reader: start() returns once the final response head is in,
// read() then hands out the body piece by piece. One deadline, fixed when the request starts, bounds
// the whole exchange, the body included. Redirects are not followed and certificates are always
// verified; only the trust anchors can be replaced.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "update/update.hpp"

namespace fennow::update {

inline constexpr std::string_view kTimedOutCode = "timed_out";
inline constexpr std::string_view kRequestFailedCode = "request_failed";
inline constexpr std::string_view kBodyFailedCode = "body_failed";

class HttpsGet {
  struct Key {  // only start() can name it
    explicit Key() = default;
  };

 public:
  // Sends the request and waits for the final head. Fails with the client's text (code
  // request_failed) when the request cannot be sent or answered, or when the final status is 400 or
  // more (the text names the URL and the status).
  [[nodiscard]] static Result<std::unique_ptr<HttpsGet>> start(const std::string& url,
                                                               std::chrono::milliseconds timeout,
                                                               const std::optional<std::filesystem::path>& ca_file);

  explicit HttpsGet(Key key);
  HttpsGet(const HttpsGet&) = delete;
  HttpsGet& operator=(const HttpsGet&) = delete;
  ~HttpsGet();

  // The next bytes of the body into the front of `out`: their count, 0 at the end, or the client's
  // text (code timed_out when the deadline passed, body_failed otherwise).
  [[nodiscard]] Result<std::size_t> read(std::span<char> out);

 private:
  struct Handles;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept;

  // Runs the transfer until `stop()` holds or it ends.
  template <class Stop>
  void pump(Stop stop);
  [[nodiscard]] std::string failure_text() const;

  std::unique_ptr<Handles> handles_;
  std::vector<char> error_buffer_;
  long status_ = 0;
  bool head_done_ = false;
  bool done_ = false;
  bool paused_ = false;
  int result_ = 0;               // the transfer's CURLcode once done_
  std::string multi_failure_;    // a failure of the multi interface itself
  std::span<char> destination_;  // the reader's buffer while a read runs
  std::size_t filled_ = 0;
  std::vector<char> overflow_;  // a piece larger than the reader's buffer, handed out next
  std::size_t overflow_at_ = 0;
};

}  // namespace fennow::update
