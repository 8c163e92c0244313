/*
 * Tests the receiving end of a tagged block of UTF-16 text. Tag and size are checked first, then
 * the bytes are decoded to UTF-8 and queued, and a callback posts the notice. The last test
 * follows that whole path through one shared queue.
 */
#include "app/handoff.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/ui_ids.hpp"

namespace vantro {
namespace {

// Splits each unit by hand, low byte first, so the bytes are the same whatever the byte order of
// the machine.
std::vector<unsigned char> utf16le(std::u16string_view units) {
  std::vector<unsigned char> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<unsigned char>(u & 0xFF));
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  }
  return bytes;
}

TEST(Handoff, TagSpellsVntc) { EXPECT_EQ(HANDOFF_TAG, 0x564E5443u); }

TEST(Handoff, AcceptsOnlyTheTagAndEvenSizesUpTo16384) {
  struct Case {
    std::uint64_t tag;
    std::uint64_t bytes;
    bool accepted;
  };
  // The limit and the even-size rule are tested apart: 16386 is even but too large, 16383 is small
  // enough but odd. Zero bytes is a valid, empty text.
  const Case cases[] = {
      {HANDOFF_TAG, 0, true},
      {HANDOFF_TAG, 2, true},
      {HANDOFF_TAG, 16384, true},
      {HANDOFF_TAG, 16385, false},
      {HANDOFF_TAG, 16386, false},
      {HANDOFF_TAG, 1, false},
      {HANDOFF_TAG, 16383, false},
      {HANDOFF_TAG | (std::uint64_t{1} << 32), 2, false},  // the tag in the low bits only
      {0x564E5444, 2, false},
      {0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.tag << " " << std::dec << c.bytes);
    EXPECT_EQ(handoff_accepts(c.tag, c.bytes), c.accepted);
  }
}

TEST(Handoff, DecodesUtf16LittleEndianWithReplacement) {
  const std::vector<unsigned char> text = utf16le(u"vantro://join/h\u00e9\u00f6\U0001F600");
  EXPECT_EQ(decode_handoff_text(text.data(), text.size()), "vantro://join/h\xC3\xA9\xC3\xB6\xF0\x9F\x98\x80");
  const char16_t broken[] = {u'a', 0xDC00, u'b', 0xD800};
  const std::vector<unsigned char> lone = utf16le(std::u16string_view(broken, 4));
  // The literal is in two pieces because \xBD followed directly by b would be read as one longer
  // hex escape.
  EXPECT_EQ(decode_handoff_text(lone.data(), lone.size()), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(decode_handoff_text(nullptr, 0), "");
}

TEST(Handoff, AnswersYesOnlyWhenQueuedAndPosted) {
  ForwardedArguments queue;
  const std::vector<unsigned char> first = utf16le(u"first");
  int posts = 0;
  EXPECT_TRUE(receive_handoff(queue, HANDOFF_TAG, first.size(), first.data(), [&] { return ++posts, true; }));
  EXPECT_TRUE(receive_handoff(queue, HANDOFF_TAG, 0, nullptr, [&] { return ++posts, true; }));
  // A failed post must not claim the text was taken, nor leave it queued.
  const std::vector<unsigned char> lost = utf16le(u"lost");
  EXPECT_FALSE(receive_handoff(queue, HANDOFF_TAG, lost.size(), lost.data(), [&] { return ++posts, false; }));
  // A refused payload is neither queued nor posted for.
  EXPECT_FALSE(receive_handoff(queue, HANDOFF_TAG, 3, first.data(), [&] { return ++posts, true; }));
  // Null data is refused once the size is above 0, though it was accepted with size 0.
  EXPECT_FALSE(receive_handoff(queue, HANDOFF_TAG, 4, nullptr, [&] { return ++posts, true; }));
  // Two accepted texts and the one whose post failed.
  EXPECT_EQ(posts, 3);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.take_oldest(), "first");
  EXPECT_EQ(queue.take_oldest(), "");
  EXPECT_EQ(queue.take_oldest(), std::nullopt);
}

}  // namespace
}  // namespace vantro
