#pragma once
// One running instance per user: an flock on a lock file decides who runs (the kernel drops it when
// the holder dies, so a stale socket is safe to replace), and a Unix socket beside it carries a
// second launch's working directory and arguments to the holder. No session bus is needed.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "platform/result.hpp"

namespace fennow::shell {

struct HandOver {
  std::string working_directory;
  std::vector<std::string> arguments;  // program path first
  friend bool operator==(const HandOver&, const HandOver&) = default;
};

// Length-prefixed byte strings: any bytes survive, UTF-8 or not.
[[nodiscard]] std::string encode_hand_over(const HandOver& hand_over);
[[nodiscard]] std::optional<HandOver> decode_hand_over(std::string_view bytes);

class SingleInstance {
 public:
  enum class Role { Primary, HandedOver };

  // In `folder` (created 0700 with its parents when missing), named after `identifier`. As the second
  // launch, hands `mine` to the running instance and answers HandedOver; as the first, answers Primary
  // and owns the lock and the socket. The folder, the lock, the socket and the listening process
  // must all be this user's, none writable by others: otherwise nothing is sent, and the failure
  // comes with Primary (this launch then runs on its own, without the guard).
  [[nodiscard]] static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& folder,
                                                                       std::string_view identifier,
                                                                       const HandOver& mine, Role& role);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // Accepts hand-overs on a thread of its own; `receive` is called on that thread, once for each
  // launch of the same user.
  [[nodiscard]] Status serve(std::function<void(HandOver)> receive);

 private:
  SingleInstance(platform::FileHandle lock, platform::FileHandle listener, std::filesystem::path socket_path);
  void accept_loop();
  // Reads one second launch's hand-over from `connection` and passes it on.
  void take_hand_over(int connection);

  platform::FileHandle lock_;
  platform::FileHandle listener_;
  platform::FileHandle wake_read_, wake_write_;
  std::filesystem::path socket_path_;
  std::function<void(HandOver)> receive_;
  std::thread thread_;
};

}  // namespace fennow::shell
