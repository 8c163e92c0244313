/*
 * Hashes through one OpenSSL digest context kept in state_: the constructor prepares it, update
 * may run many times, and finish closes the hash, after which the context takes no more data
 * without a new init.
 */
#include <openssl/evp.h>

#include "base/fatal.hpp"
#include "base/sha256.hpp"

namespace vantro {

Sha256::Sha256() : state_(EVP_MD_CTX_new()) {
  if (state_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(state_), EVP_sha256(), nullptr) != 1)
    fatal("could not create a SHA-256 hash");
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest.data(), &length);
  return digest;
}

}  // namespace vantro
