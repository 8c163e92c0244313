#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantro {

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental SHA-256 (BCrypt on Windows, libcrypto on Linux).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  Sha256Digest finish();

 private:
  void* state_;
};

Sha256Digest sha256(std::string_view bytes);

// Lower-case hexadecimal text of a digest (64 characters).
std::string to_hex(const Sha256Digest& digest);

}  // namespace vantro
