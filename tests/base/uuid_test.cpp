/*
 * Checks version 4 UUID text, first from fixed bytes and then from freshly generated values.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/uuid.hpp"

using namespace vantro;

TEST(Uuid, VersionAndVariantBitsAreForcedOnAnyBytes) {
  std::array<uint8_t, 16> ones;
  ones.fill(0xFF);
  // Only the version and variant bits change: byte 6 goes from ff to 4f and byte 8 from ff to bf.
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
  EXPECT_EQ(seen.size(), 200u);
}
