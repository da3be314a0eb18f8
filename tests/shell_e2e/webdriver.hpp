#pragma once
// A small WebDriver client for the end-to-end tests: WebKitWebDriver in its own process group,
// driving our own binary through libcurl.

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fennow::e2e {

using Json = nlohmann::json;

// A file's whole text; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program to its end (or kills it after `limit`); answers its exit status, -1 when killed.
inline int run_program(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                       std::chrono::seconds limit) {
  const pid_t child = fork();
  if (child == 0) {
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a program in the background in its own process group; the group is killed on destruction.
class Background {
 public:
  Background(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      // WebKit's children inherit these: keep them off the test's own output.
      FILE* out = std::fopen(log.c_str(), "w");
      if (out != nullptr) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
      }
      std::vector<char*> argv;
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
  }
  // Waits until no process of the group but the first one runs a program whose command line holds
  // `needle` (a program left to end by itself, not killed).
  bool wait_for_children_named(const std::string& needle, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      bool found = false;
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == pid_) continue;
        if (getpgid(std::stoi(name)) != pid_) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string text;
        for (char c; cmdline.get(c);) text += c;
        if (text.find(needle) != std::string::npos) found = true;
      }
      if (!found) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    if (pid_ <= 0 || ended_) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  // False once the first process has ended (it is then reaped).
  bool running() {
    if (!ended_ && pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) ended_ = true;
    return !ended_;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// The ports on which the process holds a listening TCP socket, from the kernel's tables and the
// process's open files.
inline std::set<unsigned> listening_ports_of(pid_t pid) {
  std::map<std::string, unsigned> port_of_inode;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A") {
        port_of_inode["socket:[" + inode + "]"] =
            static_cast<unsigned>(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16));
      }
    }
  }
  std::set<unsigned> ports;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const auto target = std::filesystem::read_symlink(fd.path(), error);
    if (const auto found = port_of_inode.find(target.string()); !error && found != port_of_inode.end()) {
      ports.insert(found->second);
    }
  }
  return ports;
}

// A loopback port that was free when asked: another program may take it before it is used.
inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

class WebDriver {
 public:
  // The driver takes the port it is given, and ends at once saying so when another program has
  // taken it first: then it starts again on another port.
  explicit WebDriver(const std::filesystem::path& log) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (int attempt = 1; attempt <= 10; ++attempt) {
      port_ = free_port();
      driver_ = std::make_unique<Background>(
          std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_)}, log);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (driver_->running() && std::chrono::steady_clock::now() < deadline) {
        // Only our driver's answer counts, not another program's on the same port.
        if (answers_status() && listening_ports_of(driver_->pid()).count(static_cast<unsigned>(port_)) == 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (driver_->running()) {
        throw std::runtime_error("WebKitWebDriver did not answer on port " + std::to_string(port_) +
                                 " within 30 s: see " + log.string());
      }
      const std::string said = read_text(log);
      if (said.find("Unable to listen") == std::string::npos)
        throw std::runtime_error("WebKitWebDriver ended: " + said);
      std::fprintf(stderr, "port %d was taken (attempt %d), trying another\n", port_, attempt);
    }
    throw std::runtime_error("WebKitWebDriver found no free port in 10 attempts");
  }

  // Starts our program with these arguments and the automation switch's own.
  void start(const std::string& binary, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--automation");
    const Json capabilities = {
        {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", arguments}}}}}}}};
    const Json answer = request("POST", "/session", capabilities);
    session_ = answer.at("value").at("sessionId").get<std::string>();
  }

  // Ends the session; the program closes its window and ends by itself.
  void stop(const std::string& binary = {}) {
    if (session_.empty()) return;
    try {
      request("DELETE", "/session/" + session_, std::nullopt);
    } catch (const std::exception&) {}
    session_.clear();
    if (!binary.empty()) driver_->wait_for_children_named(binary, std::chrono::seconds(10));
  }

  // Waits until no program of the driver's but the driver runs `binary` (it ended by itself).
  bool wait_for_program_end(const std::string& binary, std::chrono::milliseconds limit) const {
    return driver_->wait_for_children_named(binary, limit);
  }

  Json execute(const std::string& script, const Json& args = Json::array()) {
    return command("POST", "/execute/sync", Json{{"script", script}, {"args", args}});
  }
  Json execute_async(const std::string& script, const Json& args = Json::array()) {
    return command("POST", "/execute/async", Json{{"script", script}, {"args", args}});
  }
  Json command(const std::string& method, const std::string& path, const std::optional<Json>& body) {
    return request(method, "/session/" + session_ + path, body).at("value");
  }

  // Waits until the script answers true.
  bool wait_for(const std::string& script, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        if (execute(script) == Json(true)) return true;
      } catch (const std::exception&) {}
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  ~WebDriver() { stop(); }

 private:
  bool answers_status() {
    try {
      request("GET", "/status", std::nullopt, 2);  // another program's listener may never answer
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  static size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  Json request(const std::string& method, const std::string& path, const std::optional<Json>& body,
               long timeout_seconds = 90) {
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    std::string answer;
    std::string text = body ? body->dump() : "";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
      throw std::runtime_error(std::string("WebDriver request failed: ") + curl_easy_strerror(code));
    Json parsed = Json::parse(answer, nullptr, false);
    if (status >= 400 || parsed.is_discarded()) {
      throw std::runtime_error("WebDriver " + method + " " + path + " answered " + std::to_string(status) + ": " +
                               answer);
    }
    return parsed;
  }

  int port_ = 0;
  std::unique_ptr<Background> driver_;
  std::string session_;
};

}  // namespace fennow::e2e
