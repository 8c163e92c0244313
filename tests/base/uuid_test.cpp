/*
 * Checks the writer and the checker of version 4 UUID text, on fixed bytes and on fresh values.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/uuid.hpp"

using namespace vantro;

// Byte 6 keeps its low four bits under a 4, and byte 8 its low six under binary 10: FF gives 4f
// and bf, 00 gives 40 and 80.
TEST(Uuid, VersionAndVariantBitsAreForcedOnAnyBytes) {
  std::array<uint8_t, 16> ones;
  ones.fill(0xFF);
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<uint8_t, 16> zeros{};
  EXPECT_EQ(format_uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");
}

TEST(Uuid, FreshUuidsHaveTheTextFormAndDiffer) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a single repeat would leave fewer than 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, TextCheckTakesWhatTheWriterMakesOnly) {
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(is_uuid_v4_text(new_uuid_v4()));
  std::array<uint8_t, 16> zeros{};
  EXPECT_TRUE(is_uuid_v4_text(format_uuid_v4(zeros)));
  // Near misses of one valid text. In "ca9b" the c is binary 1100, so its top bits are 11, not 10.
  const char* refused[] = {
      "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5",    // short
      "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5bb",  // long
      "0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B",   // upper case
      "0f8e2a4c-1b3d-3e5f-8a9b-0c1d2e3f4a5b",   // version 3
      "0f8e2a4c-1b3d-4e5f-ca9b-0c1d2e3f4a5b",   // another variant
      "0f8e2a4c1-b3d-4e5f-8a9b-0c1d2e3f4a5b",   // hyphen moved
      "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5g",
      "",
  };
  for (const char* text : refused) EXPECT_FALSE(is_uuid_v4_text(text)) << text;
}
