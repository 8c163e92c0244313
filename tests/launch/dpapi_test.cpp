/*
 * Checks that dpapi_crypt encrypts when its last argument is true, and that decrypting needs the
 * same label and an undamaged blob.
 */
#include <gtest/gtest.h>

#include <string>

#include "launch/dpapi.hpp"

#ifndef _WIN32
#include <sys/mman.h>
#endif

using namespace vantro;

TEST(DpapiCrypt, RoundTripsWithTheSameLabel) {
  // Empty data must survive the trip, and the 5000 zero bytes show that length, not a terminator,
  // ends the data.
  for (const std::string& data : {std::string(), std::string("token-\xC3\xA9"), std::string(5000, '\0')}) {
    auto blob = dpapi_crypt(data, "https://host", true);
    ASSERT_TRUE(blob.ok()) << blob.error().text();
    // find with an empty string matches at position 0, so the check would fail for empty data.
    if (!data.empty()) {
      EXPECT_EQ(blob->find(data), std::string::npos) << "plain text inside the blob";
    }
    auto plain = dpapi_crypt(*blob, "https://host", false);
    ASSERT_TRUE(plain.ok()) << plain.error().text();
    EXPECT_EQ(*plain, data);
  }
}

TEST(DpapiCrypt, AnotherLabelOrDamagedBlobFails) {
  auto blob = dpapi_crypt("remembered secret", "https://host", true);
  ASSERT_TRUE(blob.ok());
  auto other = dpapi_crypt(*blob, "https://other", false);
  EXPECT_FALSE(other.ok());
  std::string damaged = *blob;
  // One flipped bit in the last byte is enough to make decryption fail.
  damaged[damaged.size() - 1] ^= 0x01;
  EXPECT_FALSE(dpapi_crypt(damaged, "https://host", false).ok());
  EXPECT_FALSE(dpapi_crypt("", "https://host", false).ok());
  EXPECT_FALSE(dpapi_crypt("not a blob at all, just text", "https://host", false).ok());
}

#ifndef _WIN32
// 4 GiB of address space that may not be touched: the size check must
// refuse it before any byte is read.
TEST(DpapiCrypt, RefusesFourGibibytesWithoutReadingThem) {
  const size_t size = (size_t{1} << 32);
  // PROT_NONE makes any read fault, so a late size check would crash the test instead of passing.
  void* area = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  auto result = dpapi_crypt(std::string_view(static_cast<const char*>(area), size), "label", true);
  // Unmapped before the assertion, because a failing ASSERT returns from the test at once.
  munmap(area, size);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::other);
}
#endif
