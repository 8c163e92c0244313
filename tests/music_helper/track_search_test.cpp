/*
 * Checks how pasted text and search output become music links and track items, first function by
 * function and then through search_music as a whole. In the whole-search tests a FakeRunner
 * answers commands with scripted output and records them, so the tests can assert on both the
 * result and the commands that led to it. A search cleans the query, asks the video site, and
 * turns to SoundCloud when the first run succeeds without a usable entry. The Search fixture
 * prepares the tools folder so that no update run mixes into the recorded commands.
 */
#include "music_helper/track_search.hpp"

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "music_helper/music_jobs.hpp"
#include "music_helper/outside_programs.hpp"
#include "music_test_support.hpp"

namespace vantro {
namespace {

using testing_support::command_texts;
using testing_support::DataFolder;
using testing_support::FakeRunner;
using testing_support::output_of;
using Json = nlohmann::json;

// The host must match as a whole, ignoring case, so a known name followed by more labels is
// refused. The scheme has to be https, user info is refused even with an empty user name, and an
// explicit port passes only if it is 443.
TEST(LinkSource, HostsAndForms) {
  struct Case {
    std::string text;
    std::optional<std::string> source;
  } cases[] = {
      {"https://youtu.be/abc", "youtube"},
      {"https://youtube.com/watch?v=1", "youtube"},
      {"https://www.youtube.com/watch?v=1", "youtube"},
      {"https://m.youtube.com/watch?v=1", "youtube"},
      {"https://music.youtube.com/watch?v=1", "youtube"},
      {"https://soundcloud.com/a/b", "soundcloud"},
      {"https://www.soundcloud.com/a/b", "soundcloud"},
      {"https://m.soundcloud.com/a/b", "soundcloud"},
      {"https://on.soundcloud.com/x", "soundcloud"},
      {"https://open.spotify.com/track/x", "spotify"},
      {"https://spotify.link/x", "spotify"},
      {"https://music.apple.com/us/album/x", "apple"},
      {"  https://WWW.YouTube.com/watch?v=1 \n", "youtube"},
      {"https://www.youtube.com:443/watch?v=1", "youtube"},
      {"https://www.youtube.com:8443/watch?v=1", std::nullopt},
      {"https://user@www.youtube.com/watch?v=1", std::nullopt},
      {"https://:pw@www.youtube.com/watch?v=1", std::nullopt},
      {"http://www.youtube.com/watch?v=1", std::nullopt},
      {"https://youtube.com.evil.test/", std::nullopt},
      {"www.youtube.com/watch", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(link_source(c.text), c.source) << c.text;
  // 1024 bytes is looked at, 1025 is not, even with spaces around a valid link.
  std::string link = "https://youtu.be/x";
  // 500 spaces, the 18-byte link and 506 more spaces make exactly 1024 bytes. The limit applies to
  // the untrimmed text, so one further space turns a valid link into no link.
  std::string padded = std::string(500, ' ') + link + std::string(1024 - 500 - link.size(), ' ');
  EXPECT_EQ(link_source(padded), "youtube");
  EXPECT_EQ(link_source(padded + " "), std::nullopt);
}

TEST(LinkSource, BackslashLinkIsHandedOnAsParsed) {
  auto link = parse_music_link("https://open.spotify.com\\@127.0.0.1:9/track/x");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->source, "spotify");
  EXPECT_EQ(link->href, "https://open.spotify.com/@127.0.0.1:9/track/x");
}

TEST(CleanText, ControlsDroppedThenCut) {
  // C2 85 is the control character U+0085 and goes, while C2 A0 is a no-break space and stays. The
  // literals are split because d and e are hex digits and would otherwise extend the escape before
  // them.
  EXPECT_EQ(clean_text("a\tb\nc\x7F" "d\xC2\x85" "e\xC2\xA0", 120), "abcde\xC2\xA0");
  EXPECT_EQ(clean_text("  spaces  ", 120), "  spaces  ");
  // The limit counts characters, not bytes: two of the three two-byte letters remain, four bytes
  // in all.
  EXPECT_EQ(clean_text("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  // Trimming comes before the cut. Cutting first would spend one of the 100 places on the leading
  // space and leave 99 letters.
  EXPECT_EQ(clean_query(" \t" + std::string(150, 'x') + " "), std::string(100, 'x'));
  EXPECT_EQ(clean_query("a\tb"), "ab");
  EXPECT_EQ(clean_query(std::string(99, 'x') + " y"), std::string(99, 'x'));  // cut, then trimmed again
}

// webpage_url wins over url, and an 11-character id builds a watch link when url is unusable. A
// channel that is present but empty still blocks the fallback to uploader. A bad duration is
// dropped while the item stays, but a missing title, or one made of control characters, rejects
// the entry. Spotify links are rejected here although link_source knows them.
TEST(SearchEntries, ItemsFromEntries) {
  struct Case {
    const char* entry;
    std::optional<std::string> url;
    std::string channel = "";
    std::optional<double> duration = std::nullopt;
  } cases[] = {
      {R"({"webpage_url":"https://www.youtube.com/watch?v=a","url":"x","title":"T","channel":"C","duration":212})",
       "https://www.youtube.com/watch?v=a", "C", 212.0},
      {R"({"url":"abc","id":"abcdefghijk","title":"T","uploader":"U"})", "https://www.youtube.com/watch?v=abcdefghijk",
       "U"},
      {R"({"url":"http://www.youtube.com/x","id":"short","title":"T"})", std::nullopt},
      {R"({"url":"https://www.youtube.com/x","title":"T","channel":"","uploader":"U"})", "https://www.youtube.com/x"},
      {R"({"url":"https://soundcloud.com/a","title":"T","duration":-1})", "https://soundcloud.com/a"},
      {R"({"url":"https://soundcloud.com/a","title":"T","duration":"212"})", "https://soundcloud.com/a"},
      {R"({"url":"https://soundcloud.com/a","title":"T","duration":-0.0})", "https://soundcloud.com/a", "", 0.0},
      {R"({"url":"https://www.youtube.com:8443/x","title":"T"})", std::nullopt},
      {R"({"url":"https://open.spotify.com/track/x","title":"T"})", std::nullopt},
      {R"({"url":"https://www.youtube.com/x","title":"\u0001\u0002"})", std::nullopt},
      {R"({"url":"https://www.youtube.com/x"})", std::nullopt},
      {R"(["https://www.youtube.com/x"])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto item = search_item_from_entry(Json::parse(c.entry));
    // Comparing presence first lets the loop skip rejected entries and makes the dereference of
    // c.url below valid.
    ASSERT_EQ(item.has_value(), c.url.has_value()) << c.entry;
    if (!item) continue;
    EXPECT_EQ(item->url, *c.url) << c.entry;
    EXPECT_EQ(item->channel, c.channel) << c.entry;
    EXPECT_EQ(item->duration, c.duration) << c.entry;
  }
}

TEST(SearchEntries, FirstFiveUsable) {
  Json entries = Json::array();
  // An unusable entry does not use up one of the five places, so the result still runs from t0 to
  // t4.
  entries.push_back({{"url", "https://elsewhere.test/"}, {"title", "skip"}});
  for (int i = 0; i < 7; ++i)
    entries.push_back({{"url", "https://youtu.be/" + std::to_string(i)}, {"title", "t" + std::to_string(i)}});
  auto items = parse_search_entries(" " + Json{{"entries", entries}}.dump() + "\n");
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].title, "t0");
  EXPECT_EQ(items[4].title, "t4");
  // Malformed JSON, entries of the wrong type and a top-level array all give an empty list instead
  // of an error.
  EXPECT_TRUE(parse_search_entries("not json").empty());
  EXPECT_TRUE(parse_search_entries(R"({"entries":{}})").empty());
  EXPECT_TRUE(parse_search_entries(R"([1,2])").empty());
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy that needs no update: stamped just now.
    data_.write("yt-dlp.exe", "MZ");
    data_.write("yt-dlp.checked", "");
  }
  DataFolder data_;
};

TEST_F(Search, SpacesOnlyRunsNothing) {
  // The runner is never passed to search_music; constructing it is what routes commands to the
  // lambda, so it must stay in scope during the search.
  FakeRunner runner([](const ChildCommand&) -> OsResult<ChildOutput> { return output_of("{}"); });
  auto result = search_music("job", " \t ");
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(FakeRunner::runs().empty());
}

TEST_F(Search, VideoSiteThenSoundCloud) {
  FakeRunner runner([](const ChildCommand& command) -> OsResult<ChildOutput> {
    // The search target is the last argument, and its prefix tells the two sites apart.
    const std::string target = command_texts(command).back();
    if (target.starts_with("ytsearch5:"))
      return output_of(R"({"entries":[{"url":"https://elsewhere.test/","title":"no"}]})");
    return output_of(R"({"entries":[{"url":"https://soundcloud.com/a/b","title":"Found","uploader":"U"}]})");
  });
  auto result = search_music("job", "  my\tsong ");
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].source, "soundcloud");
  auto runs = FakeRunner::runs();
  ASSERT_EQ(runs.size(), 2u);
  auto first = command_texts(runs[0]);
  // The first five arguments are left out of this comparison. The tab inside the query is dropped,
  // not turned into a space, hence mysong.
  EXPECT_EQ(std::vector<std::string>(first.begin() + 5, first.end()),
            (std::vector<std::string>{"--flat-playlist", "--dump-single-json", "--", "ytsearch5:mysong"}));
  EXPECT_EQ(command_texts(runs[1]).back(), "scsearch5:mysong");
}

TEST_F(Search, FailuresOfEachRun) {
  int calls = 0;
  // The counter runs across both searches below: the first uses call 1, the second uses calls 2
  // and 3.
  FakeRunner runner([&](const ChildCommand&) -> OsResult<ChildOutput> {
    ++calls;
    if (calls == 1) return output_of("", false, "ERROR: HTTP Error 404");
    if (calls == 2) return output_of(R"({"entries":[]})");
    return output_of("", false, "ERROR: HTTP Error 503");
  });
  EXPECT_EQ(search_music("j", "song").error(), MusicReason::not_found);  // SoundCloud not tried
  auto empty = search_music("j", "song");                              // SoundCloud fails: no items
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(calls, 3);
}

TEST_F(Search, EarlyCancelRefusesTheRun) {
  FakeRunner runner([](const ChildCommand&) -> OsResult<ChildOutput> {
    return current_job_cancelled() ? OsResult<ChildOutput>(interrupted_error()) : output_of("{}");
  });
  // The cancel arrives before the job exists, so it must be remembered under the id until
  // search_music starts a job with that id. If it were lost, the runner would answer with an empty
  // object and the search would succeed.
  cancel_job("search-cancelled");
  EXPECT_EQ(search_music("search-cancelled", "song").error(), MusicReason::helper);
  EXPECT_FALSE(current_job_cancelled());  // the job has ended
}

}  // namespace
}  // namespace vantro
