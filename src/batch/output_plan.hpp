#pragma once
// Where one item's output goes: folder, name, conflict policy, and the batch-wide reservation that
// keeps outputs off every input and off each other.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "batch/forms.hpp"
#include "batch/guarded.hpp"
#include "platform/file_ops.hpp"

namespace fennow::batch {

// The path keys of a batch's inputs and of every output chosen so far.
struct ReservedOutputs {
  std::unordered_set<std::string> keys;
};
using SharedReservations = Guarded<ReservedOutputs>;

struct OutputPlan {
  enum class Kind : std::uint8_t { Write, Skip, Failure };
  Kind kind = Kind::Failure;
  std::filesystem::path path;         // Write: the target; Skip: the existing target
  std::optional<AppError> failure{};  // Failure: why, with the errno where the system gave one
};

inline constexpr std::string_view kFolderFailure = "Cannot create output folder: ";
inline constexpr std::uint32_t kLastCandidateNumber = 9999;

// invalid_name "Invalid file name"
[[nodiscard]] AppError invalid_name_error();
// name_exhausted "Could not find an available output file name"
[[nodiscard]] AppError names_exhausted_error();

// A lower-cased text of the path's resolved location, also for paths that do not exist yet.
[[nodiscard]] std::string output_path_key(const std::filesystem::path& path, const platform::FileOps& files);

// folder / (stem + suffix + ("-N" from N = 2) + "." + extension)
[[nodiscard]] std::filesystem::path format_output_name(const std::filesystem::path& folder, std::string_view stem,
                                                       std::string_view suffix, std::string_view extension,
                                                       std::uint32_t number);

[[nodiscard]] bool is_output_taken(const std::filesystem::path& input, const std::filesystem::path& candidate,
                                   const ReservedOutputs& reserved, const platform::FileOps& files);

// Creates the output folder and plans in its real location. The caller holds the reservation lock
// for the whole call; a Write plan has reserved its target.
[[nodiscard]] OutputPlan plan_output_path(const std::string& input, const std::optional<std::string>& root,
                                          std::string_view extension, const OutputSettings& output,
                                          ReservedOutputs& reserved, const platform::FileOps& files);

}  // namespace fennow::batch
