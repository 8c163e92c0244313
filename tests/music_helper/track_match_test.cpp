/*
 * Checks with literal inputs how a song page becomes a search match: reading meta tags, decoding
 * entities, parsing durations, scraping title, artist and length, then scoring search results and
 * picking one. The functions are called directly, with no runner, folder or fixture, so the tests
 * share no state. Many expectations are about what must be refused, given as an empty optional.
 */
#include "music_helper/track_match.hpp"

#include <gtest/gtest.h>

namespace vantro {
namespace {

TEST(MetaContent, Forms) {
  // The order of the attributes does not matter, and entities in the value come back decoded. The
  // key itself is matched by case, and a value without its closing quote counts as absent.
  EXPECT_EQ(meta_content(R"(<meta content="Song" property="og:title">)", "og:title"), "Song");
  EXPECT_EQ(meta_content(R"(<meta property="og:title" content="A &quot;B&quot;"/>)", "og:title"), "A \"B\"");
  // The first property tag lacks content: the name form is used instead.
  const std::string page = R"(<meta property="og:title"><meta property="og:title" content="Late">)";
  EXPECT_EQ(meta_content(page, "og:title"), std::nullopt);
  EXPECT_EQ(meta_content(page + R"(<meta name="og:title" content="Named">)", "og:title"), "Named");
  EXPECT_EQ(meta_content(R"(<meta property="OG:TITLE" content="x">)", "og:title"), std::nullopt);
  EXPECT_EQ(meta_content(R"(<meta property="og:title" content="unclosed)", "og:title"), std::nullopt);
  // The value ends where the second content=" begins; stopping at the next quote instead would
  // give "a content=".
  EXPECT_EQ(meta_content(R"(<meta property="og:title" content="a content="b">)", "og:title"), "a ");
}

TEST(Entities, OnePassEach) {
  // Decoding the result again would turn "&amp;" into "&", so text that shows an entity on purpose
  // would be lost.
  EXPECT_EQ(decode_entities("Tom &amp;amp; Jerry"), "Tom &amp; Jerry");
  EXPECT_EQ(decode_entities("A&nbsp;B"), "A B");
  // No-break spaces written as raw UTF-8 become plain spaces too. The literal is split because B
  // and C are hex digits and would otherwise be read as part of the escape before them.
  EXPECT_EQ(decode_entities("A\xC2\xA0" "B\xE2\x80\xAF" "C"), "A B C");
  EXPECT_EQ(decode_entities("&#39;&#x27;&lt;&gt;&AMP;"), "''<>&AMP;");
}

TEST(Durations, Table) {
  // An empty want means no duration, which is also the answer for zero. PT4M30 fails because its
  // last number has no unit, and "3: 45" for the blank inside, while blanks around a number are
  // dropped. 309 nines exceed the largest double, about 1.8e308.
  struct Case {
    std::string text;
    std::optional<double> want;
  } cases[] = {
      {"PT3M5S", 185}, {"PT1H", 3600}, {"PT1.5M", 90}, {"PT4M30", std::nullopt}, {"pt3m", std::nullopt},
      {"PT0S", std::nullopt}, {"3:45", 225}, {"1:02:03", 3723}, {"3: 45", std::nullopt}, {"245", 245},
      {"0", std::nullopt}, {" 200 ", 200}, {"+200", 200}, {"PT", std::nullopt}, {"PTxS", std::nullopt},
      {"inf", std::nullopt}, {"0x10", std::nullopt}, {"1e2", 100},
      // Pieces too large for a double: no infinite duration from any form.
      {"1e999", std::nullopt}, {"1e999:1", std::nullopt}, {"1:1e999", std::nullopt},
      {"PT" + std::string(309, '9') + "S", std::nullopt},
      {"-1e999:1e999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.want) << c.text;
}

TEST(ScrapePage, AppleAndSpotify) {
  auto meta = [](const std::string& tags) { return scrape_page("<html>" + tags + "</html>"); };
  auto apple = meta(R"(<meta property="og:title" content="Song by Artist on Apple Music">)");
  ASSERT_TRUE(apple);
  EXPECT_EQ(apple->title, "Song");
  EXPECT_EQ(apple->artist, "Artist");
  // Without " by " there is nothing to split, so the title keeps its ending and the artist stays
  // empty.
  auto bare = meta(R"(<meta property="og:title" content="Song on Apple Music">)");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->title, "Song on Apple Music");
  EXPECT_EQ(bare->artist, "");
  auto described = meta(R"(<meta property="og:title" content="S by A on Apple Music">)"
                        "<meta property=\"og:description\" content=\"Song \xC2\xB7 2021 \xC2\xB7 Duration 3:45\">");
  ASSERT_TRUE(described);
  // Taken from the description: 3 * 60 + 45.
  EXPECT_EQ(described->duration, 225);
  auto spotify = meta("<meta property=\"og:title\" content=\"Song\">"
                      "<meta property=\"og:description\" content=\"Artist \xC2\xB7 Song \xC2\xB7 2021\">"
                      R"(<meta name="music:duration" content="212">)");
  ASSERT_TRUE(spotify);
  EXPECT_EQ(spotify->title, "Song");
  EXPECT_EQ(spotify->artist, "Artist");
  EXPECT_EQ(spotify->duration, 212);
  // The description's first part is blank, so there is no artist, and " by " alone does not split
  // a title that lacks the Apple Music ending.
  auto empty_artist = meta("<meta property=\"og:title\" content=\"Song by X\">"
                           "<meta property=\"og:description\" content=\" \xC2\xB7 rest\">");
  ASSERT_TRUE(empty_artist);
  EXPECT_EQ(empty_artist->title, "Song by X");
  EXPECT_EQ(empty_artist->artist, "");
  // U+200E is an invisible direction mark; it goes along with the blanks, and a title made of
  // nothing else counts as missing.
  auto marks = meta("<meta property=\"og:title\" content=\"  \xE2\x80\x8E\xE2\x80\x8ETitle\">");
  ASSERT_TRUE(marks);
  EXPECT_EQ(marks->title, "Title");
  EXPECT_FALSE(meta("<meta property=\"og:title\" content=\"\xE2\x80\x8E\">"));
  EXPECT_FALSE(meta("<meta property=\"og:site_name\" content=\"x\">"));
  // A duration that does not parse is not looked for under the other key.
  auto unparsed = meta(R"(<meta property="og:title" content="S"><meta property="music:duration" content="x">)"
                       R"(<meta property="music:song:duration" content="100">)");
  ASSERT_TRUE(unparsed);
  EXPECT_EQ(unparsed->duration, std::nullopt);
}

// The link and site are the same for each item; a test that must tell items apart sets url
// afterwards.
SearchItem item(std::string title, std::string channel, std::optional<double> duration) {
  return SearchItem{duration, std::move(title), std::move(channel), "https://youtu.be/x", "youtube"};
}

TEST(Matching, WordsAndScores) {
  EXPECT_EQ(match_words("Ünder-Pressure (Live) 2011"), (std::vector<std::string>{"ünder", "pressure", "live", "2011"}));
  // Full lower-casing gives i and U+0307, which is not alphanumeric.
  EXPECT_EQ(match_words("İx"), (std::vector<std::string>{"i", "x"}));
  const auto title = match_words("Song Title");
  const auto artist = match_words("Band");
  // All title words match for 2 points, the artist is absent, and a length 5 seconds off adds 1 -
  // 5/30, about 2.83 in all. At 11 seconds off the same candidate is refused. Naming the artist
  // does not save one that is 31 off.
  auto five = score_candidate(title, artist, 200, item("Song Title", "Other", 205));
  ASSERT_TRUE(five);
  EXPECT_NEAR(*five, 2 + (1 - 5.0 / 30), 1e-9);
  EXPECT_FALSE(score_candidate(title, artist, 200, item("Song Title", "Other", 211)));
  EXPECT_FALSE(score_candidate(title, artist, 200, item("Song Title Band", "", 231)));
  // A result of unknown length is still scored, not refused.
  EXPECT_NEAR(*score_candidate(title, artist, 200, item("Song Title", "Band", std::nullopt)), 4.5, 1e-9);
  EXPECT_FALSE(score_candidate(title, artist, std::nullopt, item("Song", "Band", 1)));  // 0.5 of the title
  // A title of punctuation alone yields no words, and that must not rule candidates out.
  EXPECT_TRUE(score_candidate(match_words("!!!"), {}, std::nullopt, item("Anything", "", std::nullopt)));
}

TEST(Matching, PickTheBestLaterOnTies) {
  // The first two score the same and differ only in url, so the link shows which one won. The
  // third shares no word with the title and is refused even when it is the only choice.
  std::vector<SearchItem> items = {item("Song", "Band", std::nullopt), item("Song", "Band", std::nullopt),
                                   item("Nothing", "Else", std::nullopt)};
  items[1].url = "https://youtu.be/second";
  auto best = pick_candidate(items, "Song", "Band", std::nullopt);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->url, "https://youtu.be/second");
  EXPECT_FALSE(pick_candidate({}, "Song", "", std::nullopt));
  EXPECT_FALSE(pick_candidate({items[2]}, "Song", "", std::nullopt));
}

}  // namespace
}  // namespace vantro
