#pragma once
// Incremental SHA-256 on OpenSSL's EVP interface. A failure inside OpenSSL throws std::runtime_error:
// it is a fault of the machine, not of the data.

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "platform/handles.hpp"

namespace fennow::update {

class Sha256 {
 public:
  Sha256();
  void add(std::span<const char> bytes);
  // The digest as 64 lower-case hexadecimal digits; the state cannot be used afterwards.
  [[nodiscard]] std::string finish_hex();

 private:
  static void free_context(void* context) noexcept;
  platform::Handle<void, free_context> context_;
};

}  // namespace fennow::update
