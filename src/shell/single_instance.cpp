/*
 * Keeps one running instance per user and identifier. acquire takes an exclusive flock on a lock
 * file in a private runtime folder, and the holder binds a Unix socket beside it. A later launch
 * instead connects, sends its working directory and arguments as a length-prefixed message, and
 * waits for a one-byte acknowledgement. serve starts a thread that polls the listener and a wake
 * pipe; the destructor writes to that pipe, joins the thread and removes the socket. Both sides
 * check file owners, modes and the peer's credentials.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>

#include "callback_guard.hpp"
#include "platform/os_error.hpp"

namespace fennow::shell {

namespace {

// A 16 MiB cap on a hand-over body; a longer announced length is dropped before any buffer is
// sized.
constexpr std::size_t kMaxHandOverBytes = std::size_t{16} << 20;
// How long a second launch keeps retrying while the first instance may not be listening yet.
constexpr auto kConnectPatience = std::chrono::seconds(5);
// Something in the runtime folder is not this user's alone.
constexpr ErrorCode kUntrustedCode = ErrorCode::PermissionDenied;

// Little-endian: 0x01020304 appends the bytes 04, 03, 02, 01.
void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFFu);
}

bool read_u32(std::string_view& in, std::uint32_t& value) {
  if (in.size() < 4) return false;
  value = 0;
  // The cast through unsigned char keeps a byte above 0x7F from being sign-extended into the high
  // bits.
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[static_cast<std::size_t>(i)])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating null, so a path as long as the array is
  // refused.
  if (path.native().size() >= sizeof address.sun_path) return platform::os_error(ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL a peer that has closed gives EPIPE instead of a SIGPIPE for the whole
    // process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return platform::os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Reads exactly `count` bytes; false on end of stream, error or timeout.
bool receive_exactly(int fd, std::size_t count, std::string& out) {
  out.resize(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::recv(fd, out.data() + done, count - done, 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 means the peer closed early; a timeout set by set_timeouts shows as -1 with EAGAIN and
    // also ends here.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void set_timeouts(int fd, std::chrono::seconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count());
  // Failures are ignored; a socket without timeouts then simply blocks without limit.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

AppError untrusted(std::string text) { return make_error(kUntrustedCode, std::move(text)); }

// Ours alone: owned by this user and writable by nobody else. Anything else in the runtime folder
// may have been put there by another user, who would then receive our paths.
bool is_private(const struct stat& info) noexcept {
  // Group and others may read but not write, and the owner must be the effective user.
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder a link leads to counts: only its owner and its mode tell who can add files there.
Status check_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  // stat rather than lstat: a link to a private folder passes, a link to someone else's does not.
  if (::stat(folder.c_str(), &info) != 0) return platform::os_error(errno);
  if (!S_ISDIR(info.st_mode) || !is_private(info)) {
    return untrusted(folder.string() + " is not a folder of this user's alone");
  }
  return {};
}

// Creates the folder and any missing parents, each 0700.
Status create_private_folders(const std::filesystem::path& folder) {
  // EEXIST counts as success here; check_private_folder afterwards verifies what is really there.
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
  // Only a missing parent is repaired, and recursion stops at the root, which has no relative
  // path.
  if (errno != ENOENT || !folder.has_relative_path() || folder.parent_path() == folder) {
    return platform::os_error(errno);
  }
  if (Status parents = create_private_folders(folder.parent_path()); !parents) return parents;
  // Retried once the parents exist; EEXIST again covers another launch creating the folder first.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return platform::os_error(errno);
  return {};
}

// The second launch's side: connect (the first instance may still be starting), make sure the one
// listening is this user, send, wait for the acknowledgement so that the hand-over is known to have
// arrived before this process exits.
Status hand_over(const std::filesystem::path& socket_path, const HandOver& mine) {
  auto address = socket_address(socket_path);
  if (!address) return std::move(address).error();
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    struct stat info {};
    // lstat: a link in place of the socket is not a socket and is refused; a missing file is
    // allowed and retried through connect.
    if (::lstat(socket_path.c_str(), &info) == 0 && (!S_ISSOCK(info.st_mode) || !is_private(info))) {
      return untrusted(socket_path.string() + " is not a socket of this user's alone");
    }
    platform::FileHandle connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.valid()) return platform::os_error(errno);
    if (::connect(connection.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      ucred peer{};
      socklen_t size = sizeof peer;
      // SO_PEERCRED gives the credentials of the process that set up the listening socket, so
      // nothing is sent to another user's listener.
      if (::getsockopt(connection.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return platform::os_error(errno);
      if (peer.uid != ::geteuid())
        return untrusted("the instance listening at " + socket_path.string() + " belongs to another user");
      set_timeouts(connection.fd(), std::chrono::seconds(5));
      const std::string message = encode_hand_over(mine);
      std::string framed;
      // The frame is a 4-byte little-endian length followed by the encoded hand-over.
      append_u32(framed, static_cast<std::uint32_t>(message.size()));
      framed += message;
      if (Status sent = send_all(connection.fd(), framed); !sent) return sent;
      std::string ack;
      // The byte is sent only after the message is decoded, so this process does not exit before
      // its hand-over has arrived.
      if (!receive_exactly(connection.fd(), 1, ack)) return platform::os_error(errno != 0 ? errno : EPIPE);
      return {};
    }
    const int failure = errno;
    // ENOENT (no socket yet), ECONNREFUSED (not listening yet) and EAGAIN (backlog full) are
    // retried every 50 ms until the deadline; any other error fails at once.
    if ((failure != ENOENT && failure != ECONNREFUSED && failure != EAGAIN) ||
        std::chrono::steady_clock::now() > deadline) {
      return platform::os_error(failure);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
  std::string out;
  // The count includes the working directory as field 0, so two arguments give a count of 3.
  append_u32(out, static_cast<std::uint32_t>(hand_over.arguments.size() + 1));
  append_u32(out, static_cast<std::uint32_t>(hand_over.working_directory.size()));
  out += hand_over.working_directory;
  for (const std::string& argument : hand_over.arguments) {
    append_u32(out, static_cast<std::uint32_t>(argument.size()));
    out += argument;
  }
  return out;
}

std::optional<HandOver> decode_hand_over(std::string_view bytes) {
  std::uint32_t count = 0;
  // Every field needs at least its 4-byte size, so a count beyond what the remaining bytes can
  // hold is refused before the loop.
  if (!read_u32(bytes, count) || count == 0 || count > bytes.size() / 4 + 1) return std::nullopt;
  HandOver hand_over;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    // A size past the remaining bytes makes the whole message invalid.
    if (!read_u32(bytes, size) || size > bytes.size()) return std::nullopt;
    std::string text(bytes.substr(0, size));
    bytes.remove_prefix(size);
    if (i == 0) {
      hand_over.working_directory = std::move(text);
    } else {
      hand_over.arguments.push_back(std::move(text));
    }
  }
  // Bytes left after the last field also make the message invalid.
  if (!bytes.empty()) return std::nullopt;
  return hand_over;
}

SingleInstance::SingleInstance(platform::FileHandle lock, platform::FileHandle listener,
                               std::filesystem::path socket_path)
    : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)) {}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& folder,
                                                                std::string_view identifier, const HandOver& mine,
                                                                Role& role) {
  // Errors before the lock is tried leave the role Primary, so the caller runs on its own.
  role = Role::Primary;
  if (Status created = create_private_folders(folder); !created) return std::move(created).error();
  if (Status checked = check_private_folder(folder); !checked) return std::move(checked).error();
  const std::filesystem::path lock_path = folder / (std::string(identifier) + ".lock");
  const std::filesystem::path socket_path = folder / (std::string(identifier) + ".sock");

  // O_NOFOLLOW refuses a link in place of the lock file, and fstat then checks the file actually
  // opened.
  platform::FileHandle lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!lock.valid()) return platform::os_error(errno);
  struct stat lock_info {};
  if (::fstat(lock.fd(), &lock_info) != 0) return platform::os_error(errno);
  if (!S_ISREG(lock_info.st_mode) || !is_private(lock_info)) {
    return untrusted(lock_path.string() + " is not a file of this user's alone");
  }
  // Non-blocking: EWOULDBLOCK means another instance holds the lock, so this launch hands over
  // instead.
  if (::flock(lock.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return platform::os_error(errno);
    role = Role::HandedOver;
    if (Status sent = hand_over(socket_path, mine); !sent) {
      // Nothing was sent to a stranger: this launch runs on its own instead.
      if (sent.error().code == kUntrustedCode) role = Role::Primary;
      return std::move(sent).error();
    }
    // A null pointer with role HandedOver: the hand-over arrived, and this launch can exit.
    return std::unique_ptr<SingleInstance>();
  }

  // The lock is ours, so any socket file left here belongs to an instance that is gone.
  ::unlink(socket_path.c_str());
  auto address = socket_address(socket_path);
  if (!address) return std::move(address).error();
  platform::FileHandle listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return platform::os_error(errno);
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return platform::os_error(errno);
  }
  ::chmod(socket_path.c_str(), 0600);
  // Up to 16 connections from second launches may wait to be accepted.
  if (::listen(listener.fd(), 16) != 0) return platform::os_error(errno);
  role = Role::Primary;
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(lock), std::move(listener), socket_path));
}

Status SingleInstance::serve(std::function<void(HandOver)> receive) {
  int pipe_ends[2] = {-1, -1};
  // The pipe's read end sits beside the listener in poll, so the destructor can end the accept
  // thread.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return platform::os_error(errno);
  wake_read_ = platform::FileHandle(pipe_ends[0]);
  wake_write_ = platform::FileHandle(pipe_ends[1]);
  receive_ = std::move(receive);
  try {
    // receive_ and the pipe are set before the thread starts, since the thread reads both.
    thread_ = std::thread([this] { accept_loop(); });
  } catch (const std::system_error& failure) {
    return platform::os_error(failure.code().value());
  }
  return {};
}

void SingleInstance::accept_loop() {
  for (;;) {
    pollfd watched[2] = {{listener_.fd(), POLLIN, 0}, {wake_read_.fd(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe, whether data or hang-up, ends the loop.
    if (watched[1].revents != 0) return;
    platform::FileHandle connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    // A failed accept is skipped and the listener stays open.
    if (!connection.valid()) continue;
    // A hand-over that cannot be read (its buffer not allocated) or passed on is dropped alone.
    static CallbackSite site("a second launch's hand-over");
    (void)guarded(site, [&] { take_hand_over(connection.fd()); });
  }
}

void SingleInstance::take_hand_over(int connection) {
  // Only this user's own launches may hand over (the folder is private too).
  ucred peer{};
  socklen_t size = sizeof peer;
  // Checked on this side as well: the credentials are those of the process that connected.
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) return;
  set_timeouts(connection, std::chrono::seconds(2));
  std::string header;
  if (!receive_exactly(connection, 4, header)) return;
  std::string_view view = header;
  std::uint32_t length = 0;
  // The announced length is checked against the cap before the body buffer is sized.
  if (!read_u32(view, length) || length > kMaxHandOverBytes) return;
  std::string body;
  if (!receive_exactly(connection, length, body)) return;
  std::optional<HandOver> received = decode_hand_over(body);
  if (!received) return;
  (void)send_all(connection, std::string_view("\x01", 1));
  receive_(std::move(*received));
}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    // One byte on the pipe makes accept_loop return, so the join can finish.
    if (wake_write_.valid()) (void)::write(wake_write_.fd(), "x", 1);
    thread_.join();
  }
  ::unlink(socket_path_.c_str());
}

}  // namespace fennow::shell
