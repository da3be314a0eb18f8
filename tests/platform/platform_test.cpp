/*
 * Covers how OS errors are worded and carried, the closed set of error codes, and reading files
 * through the platform file functions. The file tests use a per-process temporary folder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "platform/os_error.hpp"

namespace fs = std::filesystem;
using namespace fennow;
using namespace fennow::platform;

TEST(OsError, TextEndsWithTheNumberInParentheses) {
  const std::string text = os_error_text(ENOENT);
  // The text is strerror's wording followed by " (os error N)", e.g. ENOENT gives "(os error 2)".
  EXPECT_EQ(text, std::string(std::strerror(ENOENT)) + " (os error 2)");
  // Without an explicit code, an OS error takes io_error.
  EXPECT_EQ(os_error(EACCES).code, "io_error");
}

TEST(OsError, TheNumberTravelsAsData) {
  // The errno is kept as data in os_error, beside the chosen code. make_error leaves that field
  // empty.
  const AppError error = os_error(ENOSPC, ErrorCode::ProcessingError);
  EXPECT_EQ(error.os_error, ENOSPC);
  EXPECT_EQ(error.code, ErrorCode::ProcessingError);
  EXPECT_EQ(error.one_string(), "processing_error|" + os_error_text(ENOSPC));
  EXPECT_EQ(make_error("io_error", "x").os_error, std::nullopt);
}

// One closed set of codes with fixed spellings, each found again from its spelling.
TEST(ErrorCodes, SpellingsAreFixedAndDistinct) {
  // from_spelling works at compile time and is case-sensitive, so "Decode_Failed" finds nothing.
  static_assert(ErrorCode::from_spelling("decode_failed") == ErrorCode::DecodeFailed);
  static_assert(!ErrorCode::from_spelling("Decode_Failed").has_value());
  // Covers every value from 0 through TaskFailed. Each spelling must lead back to its own code, so
  // no two codes share a spelling.
  for (std::uint8_t v = 0; v <= static_cast<std::uint8_t>(ErrorCode::Value::TaskFailed); ++v) {
    const ErrorCode code{static_cast<ErrorCode::Value>(v)};
    EXPECT_EQ(ErrorCode::from_spelling(code.spelling()), code) << code;
  }
  EXPECT_EQ(ErrorCode(ErrorCode::DiskFull).spelling(), "disk_full");
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fennow-platform-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileTest, ReadsRegularFilesAndRefusesEverythingElse) {
  const auto file = dir_ / "a.jpg";
  std::ofstream(file) << "hello";
  // The second argument is a byte limit: 5 bytes fit in 100. A limit of 2 gives decode_failed, and
  // a folder gives io_error.
  auto bytes = read_whole_file(file, 100);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "hello");

  EXPECT_EQ(read_whole_file(file, 2).error().code, "decode_failed");
  EXPECT_EQ(read_whole_file(dir_ / "missing.jpg", 100).error().message, os_error_text(ENOENT));
  EXPECT_EQ(read_whole_file(dir_, 100).error().code, "io_error");

  // A FIFO must be refused at once, not block the reader.
  const auto fifo = dir_ / "pipe.jpg";
  // The FIFO has no writer, so a plain blocking open for reading would wait. The head read must
  // fail at once with io_error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto refused = read_file_head(fifo, 16);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "io_error");
}

TEST_F(FileTest, PathWithNulIsInvalid) {
  // Length 7 keeps the NUL inside the path, which must give EINVAL.
  const fs::path bad(std::string("a\0b.jpg", 7));
  auto refused = read_whole_file(bad, 100);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, os_error_text(EINVAL));
}
