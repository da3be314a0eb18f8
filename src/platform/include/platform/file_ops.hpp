#pragma once
// The file-system operations the batch runner needs, behind one interface so that tests can make
// any single step fail (disk full, permission, a busy target) without real faults.
// Every operation refuses a path holding a NUL byte with EINVAL's text: POSIX would cut it there.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/result.hpp"

namespace fennow::platform {

struct FileInfo {
  std::uint64_t size = 0;
  bool is_directory = false;
  bool is_regular = false;
  std::timespec modified{};  // last-write time, to the nanosecond
  dev_t device = 0;
  ino_t inode = 0;
};

class FileOps {
 public:
  FileOps() = default;
  FileOps(const FileOps&) = delete;
  FileOps& operator=(const FileOps&) = delete;
  virtual ~FileOps() = default;

  // Metadata following links (stat).
  [[nodiscard]] virtual Result<FileInfo> metadata(const std::filesystem::path& path) const;
  // The canonical path: links, "." and ".." resolved (realpath); fails when the path does not exist.
  [[nodiscard]] virtual Result<std::filesystem::path> canonical(const std::filesystem::path& path) const;
  // Creates the folder and every missing folder above it.
  [[nodiscard]] virtual Status create_directories(const std::filesystem::path& path) const;
  // Creates a file that must not exist yet (O_CREAT | O_EXCL), for writing.
  [[nodiscard]] virtual Result<FileHandle> create_new(const std::filesystem::path& path) const;
  // Writes every byte (short writes and EINTR retried).
  [[nodiscard]] virtual Status write_all(FileHandle& file, std::span<const std::uint8_t> bytes) const;
  // Flushes the file's data to the disk, so a rename that replaces an older file cannot outlive it.
  [[nodiscard]] virtual Status sync(FileHandle& file) const;
  // Closes and reports a failed close: some file systems only report a failed write there.
  [[nodiscard]] virtual Status close(FileHandle& file) const;
  [[nodiscard]] virtual Status remove(const std::filesystem::path& path) const;
  // Renames, replacing a file that exists at the target.
  [[nodiscard]] virtual Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Renames unless something exists at the target: false, with nothing moved, when it does.
  [[nodiscard]] virtual Result<bool> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) const;
  // Renames over a symbolic link whose target does not exist, replacing the link itself and never
  // what it names; where nothing is there any more, renames unless something appears. False, with
  // nothing moved, when anything else is at the target (a valid link included). The link is
  // checked just before the rename, which leaves a short window open.
  [[nodiscard]] virtual Result<bool> rename_over_dangling_link(const std::filesystem::path& from,
                                                               const std::filesystem::path& to) const;
  // Sets only the last-write time; the access time is left alone.
  [[nodiscard]] virtual Status set_modified_time(const std::filesystem::path& path, std::timespec modified) const;
  // The names of a folder's entries ("." and ".." left out), in the order the system lists them.
  [[nodiscard]] virtual Result<std::vector<std::string>> list_directory(const std::filesystem::path& path) const;
  // Logical processors available to this process; 0 when that cannot be told.
  [[nodiscard]] virtual unsigned processor_count() const;
};

// The ways a rename can refuse to replace, each standing in where the file system lacks the one
// before it: renameat2 with RENAME_NOREPLACE, a hard link then removal of the old name, and last a
// plain rename after checking that the target is free (which leaves a short window open).
enum class NoReplaceMethod : std::uint8_t { RenameFlag, HardLink, CheckedRename };
[[nodiscard]] Result<bool> rename_no_replace_from(NoReplaceMethod first, const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

// The real file system.
[[nodiscard]] const FileOps& system_file_ops();

}  // namespace fennow::platform
