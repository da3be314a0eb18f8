/*
 * Helpers shared by the batch tests. fake_services builds BatchServices around a given engine:
 * format probing is stubbed and the file operations are either the real system ones or a
 * FixedProcessorsOps. succeeding_engine and fake_image produce small outputs whose bytes are
 * "encoded:" followed by the input's file name, so tests can tell outputs apart. write_file and
 * read_file handle whole files in binary mode.
 */
#pragma once
// Shared helpers for the batch tests: a scratch folder, a fake engine and small file helpers.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch.hpp"
#include "common/temp_dir.hpp"
#include "engine/types.hpp"

namespace fennow::batch::testing {

namespace fs = std::filesystem;

using ScratchDir = test_support::TempDir;

inline void write_file(const fs::path& path, const std::string& content) {
  // Parent folders are created first, so a test can write into nested paths that do not exist yet.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A JPEG-like result whose bytes name the input, so tests can tell outputs apart.
inline engine::ProcessedImage fake_image(const fs::path& input,
                                         engine::EncodeFormat format = engine::EncodeFormat::Jpeg) {
  engine::ProcessedImage image;
  const std::string text = "encoded:" + input.filename().string();
  image.bytes.assign(text.begin(), text.end());
  image.width = 20;
  image.height = 10;
  image.sourceWidth = 40;
  image.sourceHeight = 20;
  image.encodeFormat = format;
  // Only non-PNG formats carry a quality value; a PNG image leaves qualityUsed unset.
  if (format != engine::EncodeFormat::Png) image.qualityUsed = 80;
  return image;
}

inline BatchServices fake_services(ProcessImageFn engine,
                                   const platform::FileOps& files = platform::system_file_ops()) {
  BatchServices services;
  services.process_image = std::move(engine);
  // Every probe returns a default FormatProbe, whatever the file.
  services.probe_format = [](const fs::path&) { return engine::FormatProbe{}; };
  // Only a pointer is stored, so the FileOps object passed in must outlive the returned services.
  services.files = &files;
  return services;
}

inline ProcessImageFn succeeding_engine(engine::EncodeFormat format = engine::EncodeFormat::Jpeg) {
  return [format](const fs::path& path, const engine::ProcessOptions&,
                  const engine::CancelProbe&) -> Result<engine::ProcessedImage> { return fake_image(path, format); };
}

// The real file system with a fixed processor count.
class FixedProcessorsOps : public platform::FileOps {
 public:
  // Only processor_count is overridden, so the worker count can be fixed while real files are
  // still used.
  explicit FixedProcessorsOps(unsigned processors) : processors_(processors) {}
  [[nodiscard]] unsigned processor_count() const override { return processors_; }

 private:
  unsigned processors_;
};

}  // namespace fennow::batch::testing
