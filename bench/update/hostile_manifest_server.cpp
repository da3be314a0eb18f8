// Serves a hostile "latest.json" over HTTPS on the loopback interface for the manifest benchmark:
//   hostile_manifest_server CERT_CHAIN KEY
// /downloads/flood/latest.json    one string that never ends, as fast as the client takes it
// /downloads/trickle/latest.json  the same string, one byte every 10 ms
// /downloads/long/latest.json     a 60,000-byte string that is never closed, then the end
// Prints the port on its first line, then serves until it is killed.

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "support/https_test_server.hpp"

using fennow::update::testing::Exchange;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: hostile_manifest_server CERT_CHAIN KEY\n";
    return 2;
  }
  fennow::update::testing::HttpsTestServer server(argv[1], argv[2]);
  const std::string opening = R"({"schema":1,"version":")";
  server.on("/downloads/flood/latest.json", [&opening](Exchange& exchange) {
    const std::string piece(64 * 1024, 'a');
    if (!exchange.head(200, std::nullopt) || !exchange.body(opening)) return;
    while (exchange.body(piece)) {}
  });
  server.on("/downloads/trickle/latest.json", [&opening](Exchange& exchange) {
    if (!exchange.head(200, std::nullopt) || !exchange.body(opening)) return;
    do {
      exchange.pause(std::chrono::milliseconds(10));
    } while (exchange.body("a"));
  });
  server.on("/downloads/long/latest.json", [&opening](Exchange& exchange) {
    const std::string body = opening + std::string(60000, 'a');
    exchange.head(200, body.size()) && exchange.body(body);
  });
  std::cout << server.port() << std::endl;
  while (true) ::pause();
}
