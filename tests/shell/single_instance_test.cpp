/*
 * Tests the single-instance guard: the byte format that carries a launch's folder and arguments, a
 * first launch becoming primary and later ones handing over to it, and the private folders it
 * creates. It also checks refusal when another user owns any layer of the runtime folder, and that
 * a hostile length prefix costing too much memory drops only that one connection. For the
 * other-user case, environment_for_other_user and ForeignInstance start a real instance under
 * another uid through setpriv and talk to it over pipes; that test needs root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sanitizers.hpp"
#include "shell_test_support.hpp"
#include "single_instance.hpp"

namespace fennow::shell {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

TEST(HandOverMessage, RoundTripsAnyBytesAndRefusesDamage) {
  // The arguments include bytes outside ASCII, an empty argument and a space, so a round trip only
  // passes if the encoding keeps bytes exactly.
  const HandOver original{"/home/u/pics", {"/usr/bin/fennow", "a b.jpg", "\xff\xfe", "", "ü/ß.png"}};
  const std::string bytes = encode_hand_over(original);
  EXPECT_EQ(decode_hand_over(bytes), original);
  // Cuts at zero bytes, inside the leading four bytes, and one byte short of the end must each
  // fail instead of yielding a partial HandOver.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, bytes.size() - 1}) {
    EXPECT_FALSE(decode_hand_over(std::string_view(bytes).substr(0, cut))) << cut;
  }
  // One extra trailing byte is refused too, so the decoder needs the length to match exactly.
  EXPECT_FALSE(decode_hand_over(bytes + "x"));
  // A length prefix with no body after it must be refused rather than trusted.
  EXPECT_FALSE(decode_hand_over(std::string("\xff\xff\xff\x7f", 4)));
}

TEST(SingleInstance, ASecondLaunchHandsOverToTheFirst) {
  ScratchDir dir;
  // A socket file left by a crashed instance does not stop the next one.
  testing::write_file(dir / "com.fennow.test.sock", "stale");
  // The role starts at the value it must not end with, so the check below proves acquire wrote it.
  SingleInstance::Role role = SingleInstance::Role::HandedOver;
  auto first = SingleInstance::acquire(dir.path(), "com.fennow.test", {}, role);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(role, SingleInstance::Role::Primary);

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<HandOver> received;
  // The callback can run away from the test's thread, so what arrives passes through a mutex and
  // condition variable, and the wait below gives up after five seconds.
  ASSERT_TRUE((*first)->serve([&](HandOver hand_over) {
    const std::lock_guard lock(mutex);
    received.push_back(std::move(hand_over));
    arrived.notify_all();
  }));

  const HandOver second{"/tmp/elsewhere", {"/usr/bin/fennow", "rel.png"}};
  SingleInstance::Role second_role = SingleInstance::Role::Primary;
  // Same folder and identifier while the first instance serves: success carrying a null instance
  // means this launch handed its folder and arguments over.
  auto handed = SingleInstance::acquire(dir.path(), "com.fennow.test", second, second_role);
  ASSERT_TRUE(handed) << handed.error().message;
  EXPECT_EQ(second_role, SingleInstance::Role::HandedOver);
  EXPECT_EQ(*handed, nullptr);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !received.empty(); }));
  EXPECT_EQ(received.front(), second);
  lock.unlock();

  // Once the first instance is gone, the next launch runs as the first again.
  first->reset();
  SingleInstance::Role third_role = SingleInstance::Role::HandedOver;
  // After the first instance is reset, acquire makes this launch primary again in the same folder.
  auto third = SingleInstance::acquire(dir.path(), "com.fennow.test", {}, third_role);
  ASSERT_TRUE(third);
  EXPECT_EQ(third_role, SingleInstance::Role::Primary);
}

TEST(SingleInstance, AFirstStartCreatesTheMissingFoldersPrivate) {
  ScratchDir dir;
  // Three levels are missing: home, .cache and the instance folder itself.
  const fs::path folder = dir / "home" / ".cache" / "com.fennow.test";
  SingleInstance::Role role = SingleInstance::Role::HandedOver;
  auto first = SingleInstance::acquire(folder, "com.fennow.test", {}, role);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(role, SingleInstance::Role::Primary);
  // lstat does not follow a symlink, and masking with 07777 keeps the setuid, setgid and sticky
  // bits, so each level must be exactly 0700.
  for (const fs::path& created : {dir / "home", dir / "home" / ".cache", folder}) {
    struct stat info {};
    ASSERT_EQ(::lstat(created.c_str(), &info), 0) << created;
    EXPECT_EQ(info.st_mode & 07777, 0700U) << created;
  }
}

// This process's environment for a child run as another user. A sanitizer's suppressions file is
// copied into `readable`, a folder that user can reach: the tree holding it may be closed to other
// users (a checkout inside a private temporary folder), and a sanitizer that cannot read it stops.
std::vector<std::string> environment_for_other_user(const fs::path& readable) {
  constexpr std::string_view kKey = "suppressions=";
  std::vector<std::string> variables;
  // Only variables whose name ends in SAN_OPTIONS are rewritten; every other variable is passed
  // through unchanged.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    const std::size_t equals = variable.find('=');
    std::size_t key = equals;
    while (equals != std::string::npos && variable.substr(0, equals).ends_with("SAN_OPTIONS") &&
           (key = variable.find(kKey, key + 1)) != std::string::npos) {
      // A match counts only at the start of the value or right after a ':'. For
      // ASAN_OPTIONS=a=1:suppressions=/x/asan.supp:b=2, the path /x/asan.supp is copied to
      // readable/ASAN_OPTIONS.supp and replaces the original.
      if (key != equals + 1 && variable[key - 1] != ':') continue;  // print_suppressions=...
      const std::size_t start = key + kKey.size();
      // With no ':' after the path, the value runs to the end of the variable.
      const std::size_t end = std::min(variable.find(':', start), variable.size());
      const fs::path copy = readable / (variable.substr(0, equals) + ".supp");
      std::error_code failed;
      fs::copy_file(variable.substr(start, end - start), copy, fs::copy_options::overwrite_existing, failed);
      // Mode 0644, so the other user can read the copy.
      fs::permissions(copy,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                      failed);
      variable.replace(start, end - start, copy.string());
      // Only the first accepted suppressions entry of a variable is rewritten.
      break;
    }
    variables.push_back(std::move(variable));
  }
  return variables;
}

// Another user's instance, started through setpriv, with pipes to its standard input and output.
class ForeignInstance {
 public:
  // User and group id the child runs as; the test also hands the shared folder to this id.
  static constexpr uid_t kUid = 65534;

  ForeignInstance(const fs::path& folder, const std::string& identifier) {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    // If a pipe cannot be made, child_ stays -1: finish() and the destructor then do nothing, and
    // line() reads from -1 and answers empty.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe ends are close-on-exec, so only these duplicates on standard input and output reach
    // the spawned program.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const std::string uid = "--reuid=" + std::to_string(kUid);
    const std::string gid = "--regid=" + std::to_string(kUid);
    // setpriv sets the real and effective user and group ids, drops supplementary groups, then
    // runs the foreign instance program with the folder and identifier.
    std::vector<std::string> arguments = {"setpriv",       uid,       gid, "--clear-groups", FENNOW_FOREIGN_INSTANCE,
                                          folder.string(), identifier};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The suppressions copies go into the folder's parent, which the test opens for traversal with
    // mode 0711.
    std::vector<std::string> environment = environment_for_other_user(folder.parent_path());
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // posix_spawnp looks setpriv up through PATH; if it fails, child_ is -1 and finish() skips the
    // wait.
    if (posix_spawnp(&child_, "setpriv", &actions, nullptr, argv.data(), envp.data()) != 0) child_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // The parent keeps the write end of the child's input and the read end of its output.
    to_child_ = input[1];
    from_child_ = output[0];
  }
  ForeignInstance(const ForeignInstance&) = delete;
  ForeignInstance& operator=(const ForeignInstance&) = delete;
  // The child is closed and reaped even when an assertion ends the test early.
  ~ForeignInstance() { (void)finish(); }

  // The next line it printed, without its line end.
  std::string line() {
    std::string text;
    char byte = 0;
    while (::read(from_child_, &byte, 1) == 1 && byte != '\n') text += byte;
    return text;
  }

  // Ends it and answers everything it printed since the last line read.
  std::string finish() {
    // Zero or less means never spawned or already finished, so calling this twice is harmless.
    if (child_ <= 0) return {};
    ::close(to_child_);
    // The only signal to end is closing the child's input; reading then runs until the child
    // closes its output, and waitpid reaps it.
    std::string rest;
    char buffer[256];
    for (ssize_t got; (got = ::read(from_child_, buffer, sizeof buffer)) > 0;)
      rest.append(buffer, static_cast<std::size_t>(got));
    ::close(from_child_);
    int status = 0;
    ::waitpid(child_, &status, 0);
    // Resetting child_ makes the destructor's later call return at once.
    child_ = -1;
    return rest;
  }

 private:
  pid_t child_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

// A runtime folder where another user runs an instance: at every layer of its ownership (the
// folder, the lock, the socket, the listening process) a second launch refuses to hand its paths
// over and runs on its own instead.
TEST(SingleInstance, NeverHandsOverToAnotherUser) {
  // Handing folders to another uid and running a process as that uid both need root.
  if (::geteuid() != 0) GTEST_SKIP() << "running an instance as another user needs root";
  ScratchDir dir;
  // 0711 lets the other user pass through the scratch folder to `shared` and to the suppressions
  // copies without listing it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const fs::path shared = dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chown(shared.c_str(), ForeignInstance::kUid, ForeignInstance::kUid), 0);
  ForeignInstance foreign(shared, "com.fennow.test");
  // Waiting for "ready" ensures the foreign instance's lock and socket exist before any second
  // launch tries them.
  ASSERT_EQ(foreign.line(), "ready");
  const fs::path lock = shared / "com.fennow.test.lock";
  const fs::path socket = shared / "com.fennow.test.sock";

  // In every case the role stays Primary while acquire fails; the expected substring of the error
  // shows which layer stopped the hand-over.
  const auto second_launch = [&shared](const std::string& refusal) {
    SingleInstance::Role role = SingleInstance::Role::HandedOver;
    auto acquired =
        SingleInstance::acquire(shared, "com.fennow.test", {"/home/secret", {"/usr/bin/fennow", "a.png"}}, role);
    EXPECT_EQ(role, SingleInstance::Role::Primary);
    ASSERT_FALSE(acquired);
    EXPECT_NE(acquired.error().message.find(refusal), std::string::npos) << acquired.error().message;
  };
  {
    SCOPED_TRACE("the folder belongs to the other user");
    second_launch("is not a folder of this user's alone");
  }
  {
    SCOPED_TRACE("the folder is ours but open to everyone");
    // Root-owned but world-writable with the sticky bit set: ownership alone is not enough.
    ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    second_launch("is not a folder of this user's alone");
  }
  {
    SCOPED_TRACE("the lock belongs to the other user");
    // The folder is now private to this user, so the check moves on to the lock, still owned by
    // the foreign user.
    ASSERT_EQ(::chmod(shared.c_str(), 0700), 0);
    second_launch("is not a file of this user's alone");
  }
  {
    SCOPED_TRACE("the socket belongs to the other user");
    // With the lock handed to root, the check moves on to the socket file.
    ASSERT_EQ(::chown(lock.c_str(), 0, 0), 0);
    second_launch("is not a socket of this user's alone");
  }
  {
    SCOPED_TRACE("the listening process is the other user");
    // With the socket file also root's, only the process serving it is still the other user's.
    ASSERT_EQ(::chown(socket.c_str(), 0, 0), 0);
    second_launch("belongs to another user");
  }
  // finish() returns everything printed after "ready"; empty means none of the five attempts was
  // reported by the foreign instance.
  EXPECT_EQ(foreign.finish(), "");  // nothing ever reached it
}

// A second launch whose hand-over cannot even be given a buffer (memory ran out) is dropped alone:
// the instance goes on and takes the next one.
TEST(SingleInstance, AHandOverWithoutMemoryIsDroppedAndTheNextArrives) {
#ifdef FENNOW_UNDER_SANITIZER
  // Skipped under sanitizers, which reserve far more address space than this limit allows.
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#else
  ScratchDir dir;
  // The address-space limit is set only in the forked child, so the test process keeps its memory.
  // Each failed step ends the child with its own code from 2 to 9, and 0 means success.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SingleInstance::Role role = SingleInstance::Role::HandedOver;
    auto first = SingleInstance::acquire(dir.path(), "com.fennow.test", {}, role);
    if (!first || role != SingleInstance::Role::Primary) _exit(2);
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<HandOver> received;
    if (!(*first)->serve([&](HandOver hand_over) {
          const std::lock_guard lock(mutex);
          received = std::move(hand_over);
          arrived.notify_all();
        })) {
      _exit(3);
    }
    // Too little address space left for the largest hand-over's buffer.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    // The first field of statm is the current size in pages, so the limit leaves 8 MiB of
    // headroom: with 50,000 pages of 4096 bytes that is 204,800,000 bytes plus 8,388,608. Less
    // than the 16 MiB a largest hand-over needs is left.
    const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{8} << 20);
    const rlimit address_space{limit, limit};
    // The soft and hard limits are equal, so the child cannot raise the limit again.
    if (setrlimit(RLIMIT_AS, &address_space) != 0) _exit(4);

    // A launch announcing the largest hand-over there may be, then going away.
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "com.fennow.test.sock").string();
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(5);
    const unsigned char largest[4] = {0xff, 0xff, 0xff, 0x00};  // 16 MiB - 1, little-endian
    // MSG_NOSIGNAL makes a send to an instance that already hung up fail with an error instead of
    // raising SIGPIPE.
    if (::send(connection, largest, sizeof largest, MSG_NOSIGNAL) != 4) _exit(6);
    char ignored = 0;
    (void)::recv(connection, &ignored, 1, 0);  // the instance hangs up without answering
    ::close(connection);

    // A proper launch afterwards must still arrive, proving that only the oversized connection was
    // dropped and the instance kept serving.
    const HandOver second{"/tmp/elsewhere", {"/usr/bin/fennow", "next.png"}};
    SingleInstance::Role second_role = SingleInstance::Role::Primary;
    auto handed = SingleInstance::acquire(dir.path(), "com.fennow.test", second, second_role);
    if (!handed || second_role != SingleInstance::Role::HandedOver) _exit(7);
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return received.has_value(); })) _exit(8);
    _exit(*received == second ? 0 : 9);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Ending by a signal instead of an exit code means the child crashed, for example when the
  // allocation aborted it, rather than failing a step.
  ASSERT_TRUE(WIFEXITED(status)) << "the instance ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace fennow::shell
