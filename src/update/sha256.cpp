/*
 * Implements Sha256 on an OpenSSL EVP context. The context is held in a type-erased handle, and
 * free_context is that handle's deleter. The constructor starts the digest, add can be called any
 * number of times to feed bytes, and finish_hex ends the digest. Each OpenSSL failure throws.
 */
#include "sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace fennow::update {
namespace {

EVP_MD_CTX* as_context(void* context) noexcept { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

void Sha256::free_context(void* context) noexcept { EVP_MD_CTX_free(as_context(context)); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex2(as_context(context_.get()), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 could not be started");
  }
}

void Sha256::add(std::span<const char> bytes) {
  if (EVP_DigestUpdate(as_context(context_.get()), bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 could not take the data");
  }
}

std::string Sha256::finish_hex() {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  // A SHA-256 digest is 32 bytes, so any other length is treated as a failure. Each byte becomes
  // two digits, high nibble first, so 0xA7 gives "a7".
  if (EVP_DigestFinal_ex(as_context(context_.get()), digest, &length) != 1 || length != 32) {
    throw std::runtime_error("SHA-256 could not be finished");
  }
  std::string hex;
  hex.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace fennow::update
