// Runs one back-end command from the command line, for benchmarks and checks:
//   fennow-cli process_images|expand_paths [ARGS.json | -]
//   fennow-cli check_for_update|download_update [--base-url URL] [--ca-file FILE] [ARGS.json | -]
// Every event is printed as one JSON line {"event": name, "payload": ...}, then {"ok": answer} or
// {"error": text}. The exit status is 0 either way; 2 for a wrong call of the tool itself.
// check_for_update reads no arguments: without a file it takes {}. --base-url and --ca-file replace
// the updater's downloads area and trust anchors for this run only (certificates are still verified).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "batch/batch.hpp"
#include "json/json_form.hpp"
#include "update/update.hpp"

namespace {

int usage() {
  std::cerr << "usage: fennow-cli process_images|expand_paths [ARGS.json | -]\n"
               "       fennow-cli check_for_update|download_update [--base-url URL] [--ca-file FILE] [ARGS.json | -]\n";
  return 2;
}

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  const bool update_command = command == "check_for_update" || command == "download_update";
  if (command != "process_images" && command != "expand_paths" && !update_command) return usage();

  fennow::update::UpdaterSettings settings = fennow::update::default_updater_settings();
  std::optional<std::string> source;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (update_command && (option == "--base-url" || option == "--ca-file") && i + 1 < argc) {
      if (option == "--base-url") {
        settings.base_url = argv[++i];
      } else {
        settings.ca_file = argv[++i];
      }
    } else if (!source && (option == "-" || !option.starts_with("--"))) {
      source = std::string(option);
    } else {
      return usage();
    }
  }
  if (!source) source = command == "check_for_update" ? "" : "-";

  std::ostringstream text;
  if (source->empty()) {
    text << "{}";
  } else if (*source == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream file(*source, std::ios::binary);
    if (!file) {
      std::cerr << "fennow-cli: cannot read " << *source << "\n";
      return 2;
    }
    text << file.rdbuf();
  }

  const nlohmann::json args = nlohmann::json::parse(text.str(), nullptr, false);
  if (args.is_discarded()) {
    print_line(R"({"error":"arguments are not valid JSON"})");
    return 0;
  }

  std::mutex output;
  const fennow::batch::EventSink sink = [&output](std::string_view name, std::string_view payload) {
    std::string line = "{\"event\":" + fennow::json::json_quoted(name) + ",\"payload\":";
    line.append(payload).append("}");
    const std::lock_guard lock(output);
    print_line(line);
  };

  // The process-wide machinery: made here, ended here, before the output goes.
  fennow::batch::Runtime runtime;
  fennow::batch::CommandOutcome outcome;
  if (command == "process_images") {
    outcome = fennow::batch::process_images(args, runtime, sink);
  } else if (command == "expand_paths") {
    outcome = fennow::batch::expand_paths(args, runtime);
  } else if (command == "check_for_update") {
    outcome = fennow::update::check_for_update(args, settings);
  } else {
    outcome = fennow::update::download_update(args, sink, settings);
  }
  if (!runtime.shutdown(fennow::batch::Runtime::kDefaultShutdownLimit)) std::_Exit(1);
  const std::lock_guard lock(output);
  print_line(outcome.ok ? "{\"ok\":" + outcome.text + "}"
                        : "{\"error\":" + fennow::json::json_quoted(fennow::json::outcome_text(outcome)) + "}");
  return 0;
}
