/*
 * Checks SHA-256 against known digests, both in one call and fed in pieces.
 */
#include <gtest/gtest.h>

#include "base/sha256.hpp"

using namespace vantro;

// NIST FIPS 180-2 examples.
TEST(Sha256, NistVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // The 56-byte message needs a second block: with the 9 bytes that padding takes at least, it
  // exceeds 64.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(sha256(c.input)), c.digest);
}

// The pieces are 28, 0 and 28 bytes, so the state must carry a partly filled block, and an empty
// update must change nothing.
TEST(Sha256, IncrementalEqualsOneShot) {
  Sha256 hash;
  hash.update("abcdbcdecdefdefgefghfghighij");
  hash.update("");
  hash.update("hijkijkljklmklmnlmnomnopnopq");
  EXPECT_EQ(to_hex(hash.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}
