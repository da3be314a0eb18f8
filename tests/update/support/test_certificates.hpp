#pragma once
// Certificates for the loopback server, made with the openssl command when first asked for and
// removed when the process ends: no key is kept in the source tree and none can expire.

#include <filesystem>

namespace fennow::update::testing {

struct TestCertificates {
  std::filesystem::path folder;
  std::filesystem::path ca;            // the test CA: the only trust anchor the tests give the client
  std::filesystem::path server_chain;  // for 127.0.0.1 and localhost, signed by the test CA
  std::filesystem::path server_key;
  std::filesystem::path other_chain;  // signed by the test CA, but for other.test only
  std::filesystem::path other_key;
};

// Throws std::runtime_error when the openssl command fails.
[[nodiscard]] const TestCertificates& test_certificates();

}  // namespace fennow::update::testing
