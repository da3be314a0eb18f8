/*
 * Runs one libcurl transfer through its own multi handle, so the caller drives it instead of curl.
 * start() sets up the request and calls pump() until on_header sees the final head. Each read()
 * then points destination_ at the caller's buffer and calls pump() until on_body puts bytes into
 * it. A piece too large for the buffer either pauses curl or leaves its tail in overflow_, and the
 * next read() drains overflow_ before it calls curl again. Handles keeps its multi handle in the
 * shared transfers() set, under that set's mutex, for as long as it lives.
 */
#include "https_get.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/handles.hpp"
#include "transfers.hpp"

namespace fennow::update {
namespace {

constexpr long kPieceBytes = 64 * 1024;
constexpr int kPollMilliseconds = 1000;  // curl shortens it to its own next deadline

// pump() stores this as multi_failure_ once transfers().stopped is set; failure_text() shows it
// only when curl recorded neither error text nor a result code.
constexpr std::string_view kStoppedText = "the transfer was stopped: the program is ending";

AppError request_failure(std::string text) { return make_error(kRequestFailedCode, std::move(text)); }

}  // namespace

struct HttpsGet::Handles {
  platform::Handle<CURLM, curl_multi_cleanup> multi{curl_multi_init()};
  platform::Handle<CURL, curl_easy_cleanup> easy{curl_easy_init()};
  // Set only after curl_multi_add_handle succeeds, so the destructor removes the easy handle only
  // when it was attached.
  bool added = false;

  Handles() {
    if (!multi) return;
    Transfers& all = transfers();
    const std::lock_guard lock(all.mutex);
    all.running.insert(multi.get());
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (multi) {
      Transfers& all = transfers();
      const std::lock_guard lock(all.mutex);
      all.running.erase(multi.get());
    }
    // The body runs before the members are destroyed, so the easy handle leaves the multi while
    // both still exist; easy is then cleaned up before multi, in reverse declaration order.
    if (added) curl_multi_remove_handle(multi.get(), easy.get());
  }
};

// One extra zero byte, and the buffer starts empty, so failure_text() can tell whether curl wrote
// a message.
HttpsGet::HttpsGet(Key /*only start()*/)
    : handles_(std::make_unique<Handles>()), error_buffer_(CURL_ERROR_SIZE + 1, '\0') {}

HttpsGet::~HttpsGet() = default;

Result<std::unique_ptr<HttpsGet>> HttpsGet::start(const std::string& url, std::chrono::milliseconds timeout,
                                                  const std::optional<std::filesystem::path>& ca_file) {
  static std::once_flag global_init;
  // Runs once per process, on the first start() from any thread.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  auto get = std::make_unique<HttpsGet>(Key{});
  CURL* easy = get->handles_->easy.get();
  CURLM* multi = get->handles_->multi.get();
  if (easy == nullptr || multi == nullptr) return request_failure("the HTTPS client could not be created");

  // Nothing here turns certificate checks off: a CA file only replaces the trust anchors.
  CURLcode set = CURLE_OK;
  // Keeps only the first failing code; later setopt calls still run but cannot overwrite it, so
  // the check below reports the first failure.
  const auto option = [&set](CURLcode code) {
    if (set == CURLE_OK) set = code;
  };
  option(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
  option(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"));
  option(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));  // a redirect would leave the downloads area
  option(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())));
  option(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  option(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kPieceBytes));
  option(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, get->error_buffer_.data()));
  option(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpsGet::on_header));
  // The callbacks get the heap object's address, which stays fixed when the unique_ptr is
  // returned.
  option(curl_easy_setopt(easy, CURLOPT_HEADERDATA, get.get()));
  option(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpsGet::on_body));
  option(curl_easy_setopt(easy, CURLOPT_WRITEDATA, get.get()));
  if (ca_file) {
    option(curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file->c_str()));
    option(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
  }
  if (set != CURLE_OK) return request_failure(curl_easy_strerror(set));
  if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
    return request_failure(curl_multi_strerror(added));
  }
  get->handles_->added = true;

  // Stops at the final head or at the transfer's end; ending without a head is a failure.
  get->pump([&get] { return get->head_done_; });
  if (!get->head_done_) return request_failure(get->failure_text());
  // A 404, for example, gives "<effective url> answered with HTTP status 404"; statuses below 400
  // return the object.
  if (get->status_ >= 400) {
    char* answered = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &answered);
    return request_failure(std::string(answered != nullptr ? answered : url) + " answered with HTTP status " +
                           std::to_string(get->status_));
  }
  return get;
}

Result<std::size_t> HttpsGet::read(std::span<char> out) {
  // With a 64 KiB buffer and a 100 KiB piece, on_body copies 64 KiB and keeps 36 KiB here; this
  // read returns up to 36 KiB without calling curl.
  if (overflow_at_ < overflow_.size()) {
    const std::size_t count = std::min(out.size(), overflow_.size() - overflow_at_);
    std::memcpy(out.data(), overflow_.data() + overflow_at_, count);
    overflow_at_ += count;
    return count;
  }
  // An empty buffer returns 0 without calling pump(), the same value that marks the end of the
  // body.
  if (out.empty()) return std::size_t{0};
  destination_ = out;
  filled_ = 0;
  if (paused_ && !done_) {
    paused_ = false;
    // Hands back the piece refused last time, into this buffer.
    if (const CURLcode resumed = curl_easy_pause(handles_->easy.get(), CURLPAUSE_CONT); resumed != CURLE_OK) {
      done_ = true;
      result_ = resumed;
    }
  }
  pump([this] { return filled_ > 0; });
  // Cleared so that a callback outside a read finds no room and pauses instead of writing into a
  // stale buffer.
  destination_ = {};
  if (const std::size_t count = std::exchange(filled_, 0); count > 0) return count;
  // The transfer ended without error and nothing arrived: the end of the body.
  if (result_ == CURLE_OK && multi_failure_.empty()) return std::size_t{0};
  if (result_ == CURLE_OPERATION_TIMEDOUT) return make_error(kTimedOutCode, failure_text());
  return make_error(kBodyFailedCode, failure_text());
}

template <class Stop>
void HttpsGet::pump(Stop stop) {
  CURLM* multi = handles_->multi.get();
  while (!done_ && !stop()) {
    if (transfers().stopped.load()) {
      multi_failure_ = kStoppedText;
      done_ = true;
      break;
    }
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    int queued = 0;
    // Drains every queued message; a CURLMSG_DONE records the transfer's result.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    // Polls only while nothing is decided, and rechecks stop() because perform may have run the
    // callbacks.
    if (code == CURLM_OK && !done_ && !stop()) code = curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    if (code != CURLM_OK) {
      multi_failure_ = curl_multi_strerror(code);
      done_ = true;
    }
  }
}

std::string HttpsGet::failure_text() const {
  // The precedence is curl's detailed text, then the transfer's code, then the multi or stop
  // failure.
  if (error_buffer_.front() != '\0') return std::string(error_buffer_.data());
  if (result_ != CURLE_OK) return curl_easy_strerror(static_cast<CURLcode>(result_));
  if (!multi_failure_.empty()) return multi_failure_;
  return "the server closed the connection without a response";
}

std::size_t HttpsGet::on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto& get = *static_cast<HttpsGet*>(self);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // A blank line ends a head; informational heads (1xx) come before the final one.
  if (!get.head_done_ && (line == "\r\n" || line == "\n")) {
    long status = 0;
    curl_easy_getinfo(get.handles_->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      get.status_ = status;
      get.head_done_ = true;
    }
  }
  return length;
}

std::size_t HttpsGet::on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto& get = *static_cast<HttpsGet*>(self);
  const std::size_t length = size * count;
  const std::size_t room = get.destination_.size() - get.filled_;
  if (length <= room) {
    if (length > 0) std::memcpy(get.destination_.data() + get.filled_, data, length);
    get.filled_ += length;
    return length;
  }
  // No reader, or its buffer already holds a piece: curl keeps this one until the next read.
  if (get.filled_ > 0 || get.destination_.empty()) {
    get.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    // Copied before the memcpy below, so an allocation failure leaves filled_ and the buffer
    // unchanged.
    get.overflow_.assign(data + room, data + length);
  } catch (...) {
    return 0;  // out of memory: curl ends the transfer with a write error
  }
  get.overflow_at_ = 0;
  std::memcpy(get.destination_.data(), data, room);
  get.filled_ = room;
  // The whole length counts as taken; the overflow holds what did not fit.
  return length;
}

}  // namespace fennow::update
