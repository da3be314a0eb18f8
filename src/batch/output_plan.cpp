#include "output_plan.hpp"

#include "paths.hpp"
#include "platform/text.hpp"

namespace fennow::batch {
namespace fs = std::filesystem;

namespace {

// The base form when the path itself does not resolve: its folder resolved (or made absolute
// without the file system, or as written), then its name.
fs::path unresolved_base(const fs::path& path, const platform::FileOps& files) {
  const std::string& text = path.native();
  const std::optional<std::string> name = file_name_of(text);
  PathParts parent = split_components(text);
  if (name) parent.components.pop_back();
  const bool bare = parent.components.empty() && !parent.absolute;
  const std::string parent_text = bare ? std::string(".") : join_components(parent);

  fs::path base;
  if (auto resolved = files.canonical(parent_text); resolved.ok()) {
    base = std::move(resolved).value();
  } else {
    std::error_code error;
    const fs::path absolute =
        parent_text.find('\0') == std::string::npos ? fs::absolute(parent_text, error) : fs::path();
    base = !error && !absolute.empty() ? fs::path(join_components(split_components(absolute.native())))
                                       : fs::path(join_components(parent));
  }
  if (name) base /= *name;
  return base;
}

bool exists(const fs::path& path, const platform::FileOps& files) { return files.metadata(path).ok(); }

// The output folder, mirroring the input's place below its root when asked. Only a relative part
// without ".." is mirrored, so an output never lands outside the output folder.
fs::path output_folder(const std::string& input, const std::optional<std::string>& root, const OutputSettings& output) {
  const fs::path base(output.outputDir);
  if (!output.preserveStructure || !root || root->empty()) return base;
  const std::optional<PathParts> parent = parent_of(input);
  if (!parent) return base;
  const auto below = components_below(*parent, split_components(*root));
  if (!below || below->empty()) return base;
  fs::path folder = base;
  for (const std::string& component : *below) {
    if (component == "..") return base;
    folder /= component;
  }
  return folder;
}

// The folder made and then resolved, so that every check below sees where the output really goes:
// "same/new/.." names "same" only once "new" exists, and until then no file in it seems to exist.
Result<fs::path> real_output_folder(const fs::path& folder, const platform::FileOps& files) {
  const fs::path made = folder.empty() ? fs::path(".") : folder;
  FENNOW_TRY(files.create_directories(made));
  return files.canonical(made);
}

OutputPlan failed(AppError error) { return OutputPlan{OutputPlan::Kind::Failure, {}, std::move(error)}; }

}  // namespace

AppError invalid_name_error() { return make_error(ErrorCode::InvalidName, "Invalid file name"); }

AppError names_exhausted_error() {
  return make_error(ErrorCode::NameExhausted, "Could not find an available output file name");
}

std::string output_path_key(const fs::path& path, const platform::FileOps& files) {
  auto resolved = files.canonical(path);
  const fs::path base = resolved.ok() ? std::move(resolved).value() : unresolved_base(path, files);
  // Lower-cased so that a case-insensitive mount cannot let two spellings of one file apart.
  return platform::lower_unicode(platform::path_text(base));
}

fs::path format_output_name(const fs::path& folder, std::string_view stem, std::string_view suffix,
                            std::string_view extension, std::uint32_t number) {
  std::string name;
  name.reserve(stem.size() + suffix.size() + extension.size() + 8);
  name.append(stem).append(suffix);
  if (number >= 2) name.append("-").append(std::to_string(number));
  name.append(".").append(extension);
  return folder / name;
}

bool is_output_taken(const fs::path& input, const fs::path& candidate, const ReservedOutputs& reserved,
                     const platform::FileOps& files) {
  if (reserved.keys.contains(output_path_key(candidate, files))) return true;
  auto input_resolved = files.canonical(input);
  if (!input_resolved.ok()) return false;
  auto candidate_resolved = files.canonical(candidate);
  return candidate_resolved.ok() && *input_resolved == *candidate_resolved;
}

OutputPlan plan_output_path(const std::string& input, const std::optional<std::string>& root,
                            std::string_view extension, const OutputSettings& output, ReservedOutputs& reserved,
                            const platform::FileOps& files) {
  const auto write = [&](fs::path target) {
    reserved.keys.insert(output_path_key(target, files));
    return OutputPlan{OutputPlan::Kind::Write, std::move(target), {}};
  };

  const std::optional<std::string> name = file_name_of(input);
  if (!name) return failed(invalid_name_error());
  const std::string_view stem = file_stem(*name);
  if (!platform::is_valid_utf8(stem)) return failed(invalid_name_error());
  const std::string_view suffix = platform::trim_unicode_ws(output.suffix);
  // A suffix may not smuggle a folder or a NUL into the name.
  if (suffix.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
      stem.find('\0') != std::string_view::npos) {
    return failed(invalid_name_error());
  }

  auto real_folder = real_output_folder(output_folder(input, root, output), files);
  if (!real_folder) {
    AppError error = std::move(real_folder).error();
    return failed(AppError{ErrorCode::IoError, std::string(kFolderFailure) + error.message, error.os_error});
  }
  const fs::path& folder = *real_folder;

  const fs::path input_path(input);
  const fs::path first = format_output_name(folder, stem, suffix, extension, 1);
  if (!is_output_taken(input_path, first, reserved, files)) {
    switch (output.conflict) {
      case ConflictPolicy::Overwrite: return write(first);
      case ConflictPolicy::Skip:
        if (exists(first, files)) return OutputPlan{OutputPlan::Kind::Skip, first, {}};
        [[fallthrough]];
      case ConflictPolicy::Rename:
        if (!exists(first, files)) return write(first);
        break;
    }
  }
  for (std::uint32_t number = 2; number <= kLastCandidateNumber; ++number) {
    fs::path candidate = format_output_name(folder, stem, suffix, extension, number);
    if (!exists(candidate, files) && !is_output_taken(input_path, candidate, reserved, files))
      return write(std::move(candidate));
  }
  return failed(names_exhausted_error());
}

}  // namespace fennow::batch
