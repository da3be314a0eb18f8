#pragma once
// A fresh folder under the system temp dir for one test, removed with everything in it (even where a
// test took its permissions away).
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace fennow::test_support {

class TempDir {
 public:
  // Under the temp dir's canonical path (TMPDIR may be or pass through a link, and the code under test
  // resolves paths), named by process and count.
  TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::canonical(std::filesystem::temp_directory_path());
    for (int attempt = 0; attempt < 1000; ++attempt) {
      path_ = base / ("fennow-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
      if (std::filesystem::create_directory(path_)) return;  // false: left over from an earlier run
    }
    throw std::runtime_error("no fresh temporary folder");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `bytes` as the file `name` in the folder and returns its path.
  std::filesystem::path write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    const auto file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    return write(name, std::span<const std::uint8_t>(bytes));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace fennow::test_support
