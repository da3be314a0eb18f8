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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fennow::e2e {

using Json = nlohmann::json;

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
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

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
  WebDriver(const std::filesystem::path& log)
      : port_(free_port()), driver_({"WebKitWebDriver", "--port=" + std::to_string(port_)}, log) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (int i = 0; i < 200; ++i) {
      try {
        request("GET", "/status", std::nullopt);
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    throw std::runtime_error("WebKitWebDriver did not start");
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
    if (!binary.empty()) driver_.wait_for_children_named(binary, std::chrono::seconds(10));
  }

  // Waits until no program of the driver's but the driver runs `binary` (it ended by itself).
  bool wait_for_program_end(const std::string& binary, std::chrono::milliseconds limit) const {
    return driver_.wait_for_children_named(binary, limit);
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
  static size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  Json request(const std::string& method, const std::string& path, const std::optional<Json>& body) {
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
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 90L);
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

  int port_;
  Background driver_;
  std::string session_;
};

}  // namespace fennow::e2e
