/*
 * Checks the blobs of dpapi_crypt against the system's own CryptUnprotectData. One test opens a
 * blob with the raw call and shows that this works only with the SHA-256 digest of the label as
 * entropy. The other decrypts through dpapi_crypt under a different label and checks the error
 * that comes back.
 */
#include <windows.h>

#include <wincrypt.h>
#include <dpapi.h>

#include <gtest/gtest.h>

#include "launch/dpapi.hpp"
#include "base/sha256.hpp"

using namespace vantro;

namespace {

// Unprotects with the system call itself, to see what the blob is bound to.
bool system_unprotect(const std::string& blob, const Sha256Digest* entropy, std::string& out) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  DATA_BLOB salt{};
  // A SHA-256 digest is 32 bytes long. DATA_BLOB has no const pointer, hence the cast; the call
  // only reads the entropy.
  if (entropy != nullptr) salt = {32, const_cast<BYTE*>(entropy->data())};
  DATA_BLOB result{};
  if (!CryptUnprotectData(&in, nullptr, entropy ? &salt : nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &result)) {
    return false;
  }
  out.assign(reinterpret_cast<char*>(result.pbData), result.cbData);
  LocalFree(result.pbData);
  return true;
}

}  // namespace

TEST(DpapiWindows, EntropyIsTheDigestOfTheLabel) {
  auto blob = dpapi_crypt("sign-in token", "https://host", true);
  ASSERT_TRUE(blob.ok()) << blob.error().text();
  std::string plain;
  EXPECT_FALSE(system_unprotect(*blob, nullptr, plain)) << "blob must need the entropy";
  const Sha256Digest digest = sha256("https://host");
  ASSERT_TRUE(system_unprotect(*blob, &digest, plain));
  EXPECT_EQ(plain, "sign-in token");
}

TEST(DpapiWindows, WrongLabelGivesTheSystemError) {
  auto blob = dpapi_crypt("sign-in token", "https://host", true);
  ASSERT_TRUE(blob.ok());
  auto result = dpapi_crypt(*blob, "https://host:8443", false);
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(result.error().code.has_value());
  EXPECT_EQ(*result.error().code, ERROR_INVALID_DATA);
  // ERROR_INVALID_DATA is 13, so the text must name the same code as the error's field.
  EXPECT_NE(result.error().text().find("(os error 13)"), std::string::npos);
}
