/*
 * Hashes through BCrypt, with one provider shared by the process and one hash handle per object in
 * state_. Data goes in through update in order; finish ends the hash, so it comes last.
 */
#include <windows.h>
#include <bcrypt.h>

#include "base/fatal.hpp"
#include "base/sha256.hpp"

namespace vantro {

// The algorithm provider is opened once for the process; each hash object is
// its own.
static BCRYPT_ALG_HANDLE sha256_provider() {
  // A function-local static is initialized once even when threads race here.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      fatal("could not open the SHA-256 provider");
    return handle;
  }();
  return provider;
}

Sha256::Sha256() : state_(nullptr) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  // With a null object buffer of size 0, BCrypt allocates the hash object's memory itself.
  if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0)))
    fatal("could not create a SHA-256 hash");
  state_ = hash;
}

Sha256::~Sha256() {
  if (state_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void Sha256::update(std::string_view bytes) {
  while (!bytes.empty()) {
    // BCrypt takes a 32-bit length, so 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB.
    ULONG chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
    BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_),
                   reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0);
    bytes.remove_prefix(chunk);
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest.data(), digest.size(), 0);
  return digest;
}

}  // namespace vantro
