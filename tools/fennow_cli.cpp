// Runs one batch command on the real engine from the command line, for benchmarks and checks:
//   fennow-cli process_images|expand_paths [ARGS.json | -]
// Every event is printed as one JSON line {"event": name, "payload": ...}, then {"ok": answer} or
// {"error": text}. The exit status is 0 either way; 2 for a wrong call of the tool itself.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "batch/batch.hpp"

namespace {

int usage() {
  std::cerr << "usage: fennow-cli process_images|expand_paths [ARGS.json | -]\n";
  return 2;
}

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string json_quoted(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  const std::string command = argv[1];
  if (command != "process_images" && command != "expand_paths") return usage();

  std::ostringstream text;
  const std::string source = argc == 3 ? argv[2] : "-";
  if (source == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream file(source, std::ios::binary);
    if (!file) {
      std::cerr << "fennow-cli: cannot read " << source << "\n";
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
    std::string line = "{\"event\":" + json_quoted(name) + ",\"payload\":";
    line.append(payload).append("}");
    const std::lock_guard lock(output);
    print_line(line);
  };

  // The process-wide machinery: made here, ended here, before the output goes.
  fennow::batch::Runtime runtime;
  const fennow::batch::CommandOutcome outcome = command == "process_images"
                                                    ? fennow::batch::process_images(args, runtime, sink)
                                                    : fennow::batch::expand_paths(args, runtime);
  if (!runtime.shutdown(fennow::batch::Runtime::kDefaultShutdownLimit)) std::_Exit(1);
  const std::lock_guard lock(output);
  print_line(outcome.ok ? "{\"ok\":" + outcome.text + "}" : "{\"error\":" + json_quoted(outcome.text) + "}");
  return 0;
}
