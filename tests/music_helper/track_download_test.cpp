/*
 * Runs get_track from link to finished track while FakeRunner takes the place of the child
 * processes, recording each command and answering for curl and yt-dlp. The fixture first fills a
 * data folder and installs a consent callback; a test then creates its runner, calls get_track and
 * reads FakeRunner::runs(). The runner keeps its handler and record in static members and clears
 * them on destruction, so a test keeps one alive at a time and reads the record before it goes.
 * Afterwards leftovers() shows whether the tools folder is back to what SetUp put there. The last
 * tests check output_template alone, without a runner.
 */
#include "music_helper/track_download.hpp"

#include <gtest/gtest.h>

#include "base/environment.hpp"
#include "base/file_io.hpp"
#include "base/utf.hpp"
#include "music_helper/music_seams.hpp"
#include "music_helper/outside_programs.hpp"
#include "music_test_support.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;
using testing_support::command_texts;
using testing_support::DataFolder;
using testing_support::FakeRunner;
using testing_support::output_of;

// Installed as the consent callback by the fixture. ADD_FAILURE marks the test as failed but does
// not stop it, so the function still has to answer, and it declines.
bool no_consent(std::string_view) {
  ADD_FAILURE() << "no prompt expected";
  return false;
}

// data_ is built before SetUp and destroyed after TearDown, so the folder behind LOCALAPPDATA
// exists for the whole test body.
class GetTrack : public ::testing::Test {
 protected:
  explicit GetTrack(std::wstring_view data_prefix = L"vantro-music-") : data_(data_prefix) {}
  void SetUp() override {
    // The copy and its stamp are both in place before each test, which is why the tests expect no
    // prompt and can count commands exactly. write() also creates the tools folder that
    // leftovers() later lists.
    data_.write("yt-dlp.exe", "MZ");
    data_.write("yt-dlp.checked", "");
    set_music_consent(&no_consent);
  }
  // The callback is global to the process, so it is taken out again before the next fixture
  // starts.
  void TearDown() override { set_music_consent(nullptr); }
  // Names in the tools folder other than the copy and its stamp.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    // Lists the top level only: an audio folder that was not removed shows up as one name,
    // whatever it holds. The iterator throws if the tools folder itself is missing.
    for (const auto& entry : fs::directory_iterator(data_.tools())) {
      std::string name = path_to_utf8(entry.path().filename());
      if (name != "yt-dlp.exe" && name != "yt-dlp.checked") names.push_back(name);
    }
    return names;
  }
  DataFolder data_;
};

// yt-dlp that answers metadata with `info` and downloads `audio` as `file`.
std::unique_ptr<FakeRunner> ytdlp_serving(std::string info, std::string file = "track.m4a",
                                          std::string audio = "AUDIO", std::string search = "") {
  // Captures by value because the handler outlives this function's parameters. The runner is held
  // by pointer so that its destructor, which uninstalls it and clears the record, runs when the
  // test lets go of it.
  return std::make_unique<FakeRunner>([=](const ChildCommand& command) -> OsResult<ChildOutput> {
    // The positions used below count from the first entry of command.arguments. An option added or
    // dropped ahead of them in the real command shifts them, and the fake then answers the wrong
    // question.
    auto args = command_texts(command);
    if (command.program.filename() == "curl.exe") {
      if (!write_whole_file(path_from_utf8(args[14]), search)) return output_of("", false, "curl: (23)");
      return output_of("");
    }
    // Tested before args[5], so a search is recognised by its last argument whatever options come
    // with it.
    if (args.back().starts_with("ytsearch5:")) return output_of(search);
    if (args[5] == "--skip-download") return output_of(info);
    const std::string form = args[12];
    // Cuts the 13 characters of the file part off the template and keeps the folder with its
    // trailing separator.
    const std::string folder = form.substr(0, form.size() - std::string("track.%(ext)s").size());
    std::string plain;
    // Undoes the doubling of "%" as yt-dlp would: after copying one "%" the loop skips the next
    // character, so "50%%off" becomes "50%off". Comparing bytes is enough, since no byte of a
    // multi-byte UTF-8 character equals "%".
    for (size_t i = 0; i < folder.size(); ++i) {
      plain += folder[i];
      if (folder[i] == '%') ++i;
    }
    // An empty file name writes nothing yet still reports success, which gives the case of a
    // download that ends well without a track.
    if (!file.empty() && !write_whole_file(path_from_utf8(plain) / file, audio)) return output_of("", false, "write");
    return output_of("[download] done");
  });
}

// A runner is installed although none should be used: it would record any command that got
// through, and the empty record proves there was none.
TEST_F(GetTrack, UnsupportedLinkRunsNothing) {
  auto runner = ytdlp_serving("{}");
  EXPECT_EQ(get_track("j", "https://elsewhere.test/song").error(), MusicReason::not_found);
  EXPECT_EQ(get_track("", "").error(), MusicReason::not_found);
  EXPECT_TRUE(FakeRunner::runs().empty());
}

TEST_F(GetTrack, VideoSiteLinkDownloadsAndCleansUp) {
  // The second JSON line must not disturb the values of the first, which ends in a carriage return
  // and line feed. The file's upper-case ending has to come back as "m4a".
  auto runner = ytdlp_serving("{\"duration\":212,\"track\":\"\",\"title\":\"Ignored\"}\r\n{\"second\":1}\n",
                              "track.M4A");
  // The blanks around the link are there to be trimmed; the download command below must end in the
  // bare link.
  auto track = get_track("j", "  https://www.youtube.com/watch?v=abc  ");
  ASSERT_TRUE(track.ok());
  EXPECT_EQ(track->bytes, "AUDIO");
  EXPECT_EQ(track->ext, "m4a");
  EXPECT_EQ(track->title, "");  // an empty "track" beats "title"
  EXPECT_EQ(track->match, "");
  EXPECT_EQ(track->duration, 212.0);
  auto runs = FakeRunner::runs();
  ASSERT_EQ(runs.size(), 2u);
  auto download = command_texts(runs[1]);
  // Compares the options between the five leading arguments and the last three. With 15 arguments
  // that is positions 5 to 11, which leaves the template at 12, where the fake looks for it.
  EXPECT_EQ(std::vector<std::string>(download.begin() + 5, download.end() - 3),
            (std::vector<std::string>{"-f", "bestaudio[ext=m4a]/bestaudio[acodec=opus]/bestaudio", "--max-filesize",
                                      "30M", "--match-filter", "duration<=900", "-o"}));
  EXPECT_EQ(download.back(), "https://www.youtube.com/watch?v=abc");
  EXPECT_TRUE(leftovers().empty());
}

// A user folder with letters outside ASCII (and a "%"): yt-dlp is told the
// exact folder, the track is found there and the folder goes away.
class GetTrackOutsideAscii : public GetTrack {
 protected:
  // The prefix goes through the base constructor because data_ creates its folder and sets
  // LOCALAPPDATA while it is being built.
  GetTrackOutsideAscii() : GetTrack(L"vantro-Gäste Łódź 東京 𝄞 50%off-") {}
};

TEST_F(GetTrackOutsideAscii, DownloadIsFoundAndCleanedUp) {
  // The fake turns "%%" back into "%", so a template without the doubling would lead it to
  // "50%ff-" instead of "50%off-", and the track would not be found.
  auto runner = ytdlp_serving(R"({"duration":100,"title":"Song"})", "track.opus", "OPUS");
  auto track = get_track("j", "https://youtu.be/abc");
  ASSERT_TRUE(track.ok()) << static_cast<int>(track.error());
  EXPECT_EQ(track->bytes, "OPUS");
  EXPECT_EQ(track->ext, "opus");
  auto runs = FakeRunner::runs();
  ASSERT_EQ(runs.size(), 2u);
  const std::string form = command_texts(runs[1])[12];
  EXPECT_NE(form.find("vantro-Gäste Łódź 東京 𝄞 50%%off-"), std::string::npos) << form;
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(GetTrack, LengthLimitBeforeAnyDownload) {
  {
    // The limit of 900 seconds is inclusive: 900.5 is refused after the metadata run alone, while
    // 900 below goes on to download. The inner scope ends this runner before the next one is
    // installed.
    auto runner = ytdlp_serving(R"({"duration":900.5,"title":"Long"})");
    EXPECT_EQ(get_track("j", "https://youtu.be/x").error(), MusicReason::too_long);
    EXPECT_EQ(FakeRunner::runs().size(), 1u);
  }
  auto runner = ytdlp_serving(R"({"duration":900,"title":"Just"})");
  auto track = get_track("j", "https://youtu.be/x");
  ASSERT_TRUE(track.ok());
  EXPECT_EQ(track->title, "Just");
}

TEST_F(GetTrack, MetadataAndFolderOutcomes) {
  struct Case {
    const char* name;
    std::string info, file, audio;
    // No value means the download must succeed. An array is valid JSON without a duration, so it
    // passes, while text that is not JSON or is missing fails. The name ".m4a" has no extension by
    // the rules of std::filesystem.
    std::optional<MusicReason> reason;
  } cases[] = {
      {"not json", "oops\n{}", "track.m4a", "A", MusicReason::not_found},
      {"empty output", "", "track.m4a", "A", MusicReason::not_found},
      {"only a part file", "{}", "track.part", "A", MusicReason::not_found},
      {"dot name", "{}", ".m4a", "A", MusicReason::not_found},
      {"empty file", "{}", "track.mp3", "", MusicReason::not_found},
      {"no file", "{}", "", "", MusicReason::not_found},
      {"array info", "[1]", "track.opus", "A", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto runner = ytdlp_serving(c.info, c.file, c.audio);
    auto track = get_track("j", "https://soundcloud.com/a/b");
    // The ASSERT checks come before error() or the track is read; a failing one leaves the whole
    // test, so later cases do not run.
    if (c.reason) {
      ASSERT_FALSE(track.ok());
      EXPECT_EQ(track.error(), *c.reason);
    } else {
      ASSERT_TRUE(track.ok());
      EXPECT_EQ(track->duration, std::nullopt);
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(GetTrack, FailedDownloadRemovesTheFolder) {
  FakeRunner runner([](const ChildCommand& command) -> OsResult<ChildOutput> {
    auto args = command_texts(command);
    if (args[5] == "--skip-download") return output_of("{}");
    // Uses the template as it stands, without undoing "%%". That finds the folder only while its
    // path holds no "%", which is true of this fixture's prefix.
    const std::string form = args[12];
    (void)write_whole_file(path_from_utf8(form).parent_path() / "track.m4a.part", "partial");
    return output_of("", false, "ERROR: HTTP Error 403");
  });
  EXPECT_EQ(get_track("j", "https://youtu.be/x").error(), MusicReason::not_found);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(GetTrack, SpotifyPageIsMatchedAndTheParsedLinkHandedOn) {
  const std::string page =
      "<meta property=\"og:title\" content=\"Song\x01 Name\">"
      "<meta property=\"og:description\" content=\"The Band \xC2\xB7 Song Name \xC2\xB7 2021\">"
      "<meta name=\"music:duration\" content=\"200\">";
  // Against the page's 200 seconds the first entry is 100 off and the second 1 off, so the second
  // must win. Its link holds a backslash after the host, which has to reach yt-dlp as a slash.
  const std::string search =
      R"J({"entries":[{"url":"https://www.youtube.com/watch?v=far","title":"Song Name","channel":"The Band","duration":300},)J"
      R"J({"url":"https://www.youtube.com\\watch?v=near","title":"Song Name (Audio)","channel":"The Band","duration":201}]})J";
  FakeRunner runner([&](const ChildCommand& command) -> OsResult<ChildOutput> {
    auto args = command_texts(command);
    if (command.program.filename() == "curl.exe") {
      (void)write_whole_file(path_from_utf8(args[14]), page);
      return output_of("");
    }
    if (args.back().starts_with("ytsearch5:")) return output_of(search);
    if (args[5] == "--skip-download") return output_of(R"({"title":"Other"})");
    (void)write_whole_file(path_from_utf8(args[12]).parent_path() / "track.webm", "W");
    return output_of("");
  });
  // The backslash decides where the host ends: read as a slash, the host is Spotify's and the rest
  // is path; read otherwise, the text after "@" could be taken for the host. Handing curl the
  // parsed form keeps both readings the same.
  auto track = get_track("j", "https://open.spotify.com\\@127.0.0.1:9/track/x");
  ASSERT_TRUE(track.ok());
  EXPECT_EQ(track->title, "Song Name");
  EXPECT_EQ(track->match, "\xE2\x80\x9CSong Name (Audio)\xE2\x80\x9D \xC2\xB7 The Band");
  EXPECT_EQ(track->duration, 200.0);  // the page's; yt-dlp gave none
  EXPECT_EQ(track->ext, "webm");
  auto runs = FakeRunner::runs();
  // In order: the page, the search, the metadata of the chosen video, its download.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(command_texts(runs[0]).back(), "https://open.spotify.com/@127.0.0.1:9/track/x");
  EXPECT_EQ(command_texts(runs[0])[10], "4194304");
  EXPECT_EQ(command_texts(runs[1]).back(), "ytsearch5:The Band - Song Name");
  EXPECT_EQ(command_texts(runs[2]).back(), "https://www.youtube.com/watch?v=near");
  EXPECT_EQ(command_texts(runs[3]).back(), "https://www.youtube.com/watch?v=near");
  EXPECT_TRUE(leftovers().empty());  // no page.*.part, no audio folder
}

TEST_F(GetTrack, PageProblems) {
  // A page that was read but names no song gives not_found; one that could not be fetched or read
  // gives helper. The large page is a single byte over PAGE_SIZE_LIMIT.
  struct Case {
    const char* name;
    std::string page;
    bool curl_ok;
    MusicReason reason;
  } cases[] = {
      {"no og:title", "<meta property=\"og:site_name\" content=\"x\">", true, MusicReason::not_found},
      {"not UTF-8", "<meta property=\"og:title\" content=\"\xFF\">", true, MusicReason::helper},
      {"too large", std::string(PAGE_SIZE_LIMIT + 1, 'x'), true, MusicReason::helper},
      {"curl failed", "", false, MusicReason::helper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner runner([&](const ChildCommand& command) -> OsResult<ChildOutput> {
      (void)write_whole_file(path_from_utf8(command_texts(command)[14]), c.page);
      return c.curl_ok ? output_of("") : output_of("", false, "curl: (22) 404");
    });
    EXPECT_EQ(get_track("j", "https://music.apple.com/us/song/1").error(), c.reason);
    // One run means that no search followed the failed page.
    EXPECT_EQ(FakeRunner::runs().size(), 1u);
    EXPECT_TRUE(leftovers().empty());
  }
}

// Folders of users whose names are not ASCII: the template carries the
// folder's exact name, each "%" doubled, then the file part.
TEST(OutputTemplate, FolderNamesOutsideAscii) {
  struct Case {
    const wchar_t* folder;
    const char* expected;
  };
#ifdef _WIN32
  const Case cases[] = {
      {L"C:\\Users\\José\\AppData\\Local\\VantroChat\\tools\\audio-1",
       "C:\\Users\\José\\AppData\\Local\\VantroChat\\tools\\audio-1\\track.%(ext)s"},
      {L"C:\\Users\\Łukasz\\audio-2", "C:\\Users\\Łukasz\\audio-2\\track.%(ext)s"},
      {L"C:\\Users\\田中\\audio-3", "C:\\Users\\田中\\audio-3\\track.%(ext)s"},
      {L"C:\\Users\\𝄞 Clef\\audio-4", "C:\\Users\\𝄞 Clef\\audio-4\\track.%(ext)s"},
      {L"C:\\Users\\50%off\\audio-5", "C:\\Users\\50%%off\\audio-5\\track.%(ext)s"},
      {L"C:\\Users\\Gäste Łódź 東京 %%\\audio-6", "C:\\Users\\Gäste Łódź 東京 %%%%\\audio-6\\track.%(ext)s"},
  };
#else
  const Case cases[] = {
      {L"/home/José/.local/VantroChat/tools/audio-1", "/home/José/.local/VantroChat/tools/audio-1/track.%(ext)s"},
      {L"/home/Łukasz/audio-2", "/home/Łukasz/audio-2/track.%(ext)s"},
      {L"/home/田中/audio-3", "/home/田中/audio-3/track.%(ext)s"},
      {L"/home/𝄞 Clef/audio-4", "/home/𝄞 Clef/audio-4/track.%(ext)s"},
      {L"/home/50%off/audio-5", "/home/50%%off/audio-5/track.%(ext)s"},
      {L"/home/Gäste Łódź 東京 %%/audio-6", "/home/Gäste Łódź 東京 %%%%/audio-6/track.%(ext)s"},
  };
#endif
  // Expected texts are compared byte for byte as UTF-8, so a folder name that went through a
  // narrower code page would show up here.
  for (const Case& c : cases) {
    EXPECT_EQ(output_template(path_from_wide(c.folder)), c.expected) << wide_to_utf8(c.folder);
  }
}

// The "%" stands last in its folder name, right before the separator. Only the folder's "%" is
// doubled; the one in "%(ext)s" has to stay single for yt-dlp to fill it in.
TEST(OutputTemplate, PercentOfTheFolderDoubled) {
  EXPECT_EQ(output_template(fs::path("data 100%") / "audio-1"),
            (fs::path("data 100%%") / "audio-1" / "track.%(ext)s").string());
}

}  // namespace
}  // namespace vantro
