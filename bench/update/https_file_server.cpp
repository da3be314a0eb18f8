// Serves one file over HTTPS on the loopback interface for the download benchmark:
//   https_file_server CERT_CHAIN KEY URL_PATH FILE
// Prints the port on its first line, then serves until it is killed.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "support/https_test_server.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: https_file_server CERT_CHAIN KEY URL_PATH FILE\n";
    return 2;
  }
  const std::string file = argv[4];
  fennow::update::testing::HttpsTestServer server(argv[1], argv[2]);
  server.on(argv[3], [&file](fennow::update::testing::Exchange& exchange) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      exchange.head(404, 0);
      return;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    std::vector<char> piece(256 * 1024);
    bool sending = size >= 0 && exchange.head(200, static_cast<std::uint64_t>(size));
    for (off_t at = 0; sending && at < size;) {
      const ssize_t got = ::pread(fd, piece.data(), piece.size(), at);
      if (got <= 0) break;
      sending = exchange.body(std::string_view(piece.data(), static_cast<std::size_t>(got)));
      at += got;
    }
    ::close(fd);
  });
  std::cout << server.port() << std::endl;
  while (true) ::pause();
}
