#include "support/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace fennow::update::testing {
namespace {

SSL_CTX* as_context(void* context) noexcept { return static_cast<SSL_CTX*>(context); }
SSL* as_tls(void* tls) noexcept { return static_cast<SSL*>(tls); }

bool send_all(SSL* tls, std::string_view bytes) {
  while (!bytes.empty()) {
    // Each write is capped at 1 MiB so the size fits SSL_write's int argument; a 3 MiB body goes
    // out in at least three writes, and removing only the sent prefix covers any shorter count.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int sent = SSL_write(tls, bytes.data(), chunk);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The request's path from its head ("GET /path HTTP/1.1"), or empty when the head never completes.
std::string read_request_path(SSL* tls) {
  std::string head;
  char buffer[4096];
  // The loop stops at the blank line that ends the head or once 64 KiB have arrived; a head that
  // large without the blank line is still parsed below.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int got = SSL_read(tls, buffer, sizeof buffer);
    // A closed or failed read, including the receive timeout set in accept_loop, yields the empty
    // path, which is then counted and looked up like any other.
    if (got <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(got));
  }
  // For "GET /a?b HTTP/1.1" the spaces sit at 3 and 8, giving the 4 characters "/a?b"; a query
  // string stays part of the path.
  const auto first_space = head.find(' ');
  const auto second_space = head.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return {};
  return head.substr(first_space + 1, second_space - first_space - 1);
}

}  // namespace

bool Exchange::head(int status, std::optional<std::uint64_t> content_length) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " Status\r\nConnection: close\r\n";
  // With no length, the client can only find the body's end when the connection closes after the
  // handler returns.
  if (content_length) text += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  text += "\r\n";
  return send_all(as_tls(tls_), text);
}

bool Exchange::body(std::string_view bytes) { return send_all(as_tls(tls_), bytes); }

// Waiting on the server's condition variable lets the destructor cut a pause short.
void Exchange::pause(std::chrono::milliseconds duration) { server_.wait_for(duration); }

HttpsTestServer::HttpsTestServer(const std::filesystem::path& certificate_chain,
                                 const std::filesystem::path& private_key) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that has gone must fail a write, not end the process
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // The context is stored before the checks, and failures free it here because a throwing
  // constructor never runs the destructor.
  context_ = context;
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, certificate_chain.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, private_key.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(context);
    throw std::runtime_error("the test server's certificate could not be loaded");
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    SSL_CTX_free(context);
    throw std::runtime_error("the test server could not listen on the loopback interface");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsTestServer::~HttpsTestServer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting down the sockets makes blocked SSL_read and SSL_write calls in connection threads
    // fail, so the joins below return.
    for (const int fd : open_connections_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  // The acceptor is joined first because it appends to connection_threads_; after that the list no
  // longer changes and can be walked without the lock.
  acceptor_.join();
  for (std::thread& thread : connection_threads_) thread.join();
  ::close(listener_);
  SSL_CTX_free(as_context(context_));
}

void HttpsTestServer::on(const std::string& path, Handler handler) {
  const std::lock_guard lock(mutex_);
  // A later call for the same path replaces the handler; connections that already copied the old
  // one keep it.
  handlers_[path] = std::move(handler);
}

void HttpsTestServer::serve(const std::string& path, int status, std::string body) {
  on(path, [status, body = std::move(body)](Exchange& exchange) {
    // The body is sent only if the head went out.
    if (exchange.head(status, body.size())) exchange.body(body);
  });
}

std::string HttpsTestServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int HttpsTestServer::requests(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const auto found = request_counts_.find(path);
  return found == request_counts_.end() ? 0 : found->second;
}

void HttpsTestServer::wait_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  stopped_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void HttpsTestServer::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 50 ms timeout bounds how long the loop takes to notice stopping_; a timeout or a failed
    // poll just loops.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const timeval limit{10, 0};  // a client that never speaks cannot hold the server
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::lock_guard lock(mutex_);
    // This check is repeated under the lock because the destructor shuts down open_connections_
    // while holding it, so a socket added after that would never be shut down.
    if (stopping_) {
      ::close(fd);
      break;
    }
    open_connections_.insert(fd);
    connection_threads_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

void HttpsTestServer::serve_connection(int fd) {
  // If TLS setup fails, nothing is counted and the socket is only freed and closed.
  SSL* tls = SSL_new(as_context(context_));
  if (tls != nullptr && SSL_set_fd(tls, fd) == 1 && SSL_accept(tls) == 1) {
    const std::string path = read_request_path(tls);
    Handler handler;
    {
      const std::lock_guard lock(mutex_);
      // The request is counted before the handler runs, so requests() sees it while a slow handler
      // is still answering.
      ++request_counts_[path];
      // A copy of the handler lets it run without the lock held.
      if (const auto found = handlers_.find(path); found != handlers_.end()) handler = found->second;
    }
    Exchange exchange(*this, tls, path);
    try {
      if (handler) {
        handler(exchange);
      } else {
        exchange.head(404, 0);
      }
    } catch (...) {
      // A failed handler closes the connection like any other end.
    }
    // close_notify is sent whether the handler finished or threw.
    SSL_shutdown(tls);
  }
  SSL_free(tls);
  // Clearing this thread's OpenSSL error queue stops failed handshakes or writes leaving errors
  // behind.
  ERR_clear_error();
  const std::lock_guard lock(mutex_);
  // The socket is erased under the lock before it is closed, so the destructor never shuts down a
  // descriptor number that has been closed and reused.
  open_connections_.erase(fd);
  ::close(fd);
}

}  // namespace fennow::update::testing
