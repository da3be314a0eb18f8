#pragma once
// A small HTTPS/1.1 server on the loopback interface for the updater's tests and benchmark. Each
// connection runs on its own thread and carries one request; a handler per path decides exactly
// what goes out and when (head, body pieces, pauses, an early close), so that every failure of
// the client can be provoked.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace fennow::update::testing {

class HttpsTestServer;

// One request and the means to answer it. Sending fails (false) once the client has gone.
class Exchange {
 public:
  Exchange(HttpsTestServer& server, void* tls, std::string path) : server_(server), tls_(tls), path_(std::move(path)) {}

  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  // The status line and head; without a length the body runs to the closing of the connection.
  bool head(int status, std::optional<std::uint64_t> content_length);
  bool body(std::string_view bytes);
  // Waits, or less when the server stops.
  void pause(std::chrono::milliseconds duration);

 private:
  HttpsTestServer& server_;
  void* tls_;
  std::string path_;
};

class HttpsTestServer {
 public:
  using Handler = std::function<void(Exchange&)>;

  HttpsTestServer(const std::filesystem::path& certificate_chain, const std::filesystem::path& private_key);
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;
  ~HttpsTestServer();

  // The handler of one exact path; paths without one answer 404 with an empty body.
  void on(const std::string& path, Handler handler);
  // A plain answer: the status, a Content-Length and the whole body.
  void serve(const std::string& path, int status, std::string body);

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  // "https://127.0.0.1:{port}" + path
  [[nodiscard]] std::string url(std::string_view path) const;
  // How many requests for the path have arrived so far.
  [[nodiscard]] int requests(const std::string& path) const;

 private:
  friend class Exchange;
  void accept_loop();
  void serve_connection(int fd);
  void wait_for(std::chrono::milliseconds duration);

  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, int> request_counts_;
  std::set<int> open_connections_;
  std::list<std::thread> connection_threads_;
  std::thread acceptor_;
};

}  // namespace fennow::update::testing
