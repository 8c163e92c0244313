#include <cstring>

#include "launch/dpapi.hpp"

namespace vantro {
namespace {

// Stand-in blob: magic, a digest of entropy and plain data, then the data
// XOR-ed with a keystream of SHA-256 blocks over the entropy. It keeps the
// contract the stores rely on (round trip, wrong label or damage fails, no
// plain text in the blob); it is not meant to be secret.
constexpr std::string_view MAGIC = "VNTBLOB1";

void apply_keystream(std::string& bytes, const Sha256Digest& entropy) {
  for (size_t block = 0; block * 32 < bytes.size(); ++block) {
    Sha256 hash;
    hash.update(std::string_view(reinterpret_cast<const char*>(entropy.data()), entropy.size()));
    uint64_t counter = block;
    hash.update(std::string_view(reinterpret_cast<const char*>(&counter), sizeof counter));
    const Sha256Digest key = hash.finish();
    for (size_t i = 0; i < 32 && block * 32 + i < bytes.size(); ++i) {
      bytes[block * 32 + i] = static_cast<char>(bytes[block * 32 + i] ^ key[i]);
    }
  }
}

Sha256Digest check_digest(std::string_view plain, const Sha256Digest& entropy) {
  Sha256 hash;
  hash.update("check");
  hash.update(std::string_view(reinterpret_cast<const char*>(entropy.data()), entropy.size()));
  hash.update(plain);
  return hash.finish();
}

}  // namespace

OsResult<std::string> dpapi_transform(std::string_view data, const Sha256Digest& entropy,
                                      bool protect) {
  if (protect) {
    std::string body(data);
    const Sha256Digest check = check_digest(body, entropy);
    apply_keystream(body, entropy);
    std::string blob(MAGIC);
    blob.append(reinterpret_cast<const char*>(check.data()), check.size());
    blob += body;
    return blob;
  }
  const OsError refused = OsError::make(ErrorKind::invalid_data, "the data is invalid");
  if (data.size() < MAGIC.size() + 32 || data.substr(0, MAGIC.size()) != MAGIC) return refused;
  std::string plain(data.substr(MAGIC.size() + 32));
  apply_keystream(plain, entropy);
  const Sha256Digest check = check_digest(plain, entropy);
  if (std::memcmp(check.data(), data.data() + MAGIC.size(), 32) != 0) return refused;
  return plain;
}

}  // namespace vantro
