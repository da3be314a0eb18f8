#pragma once
// Incremental SHA-256 on OpenSSL's EVP interface. A failure inside OpenSSL throws std::runtime_error:
// it is a fault of the machine, not of the data.

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace fennow::update {

class Sha256 {
 public:
  Sha256();
  void add(std::span<const char> bytes);
  // The digest as 64 lower-case hexadecimal digits; the state cannot be used afterwards.
  [[nodiscard]] std::string finish_hex();

 private:
  struct ContextFree {
    void operator()(void* context) const noexcept;
  };
  std::unique_ptr<void, ContextFree> context_;
};

}  // namespace fennow::update
