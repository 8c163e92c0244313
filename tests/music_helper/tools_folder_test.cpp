/*
 * Checks the tools folder and what is read from it: version texts, manifest lookups, the off
 * switch, the installed yt-dlp and the copy shipped beside the program. The version and manifest
 * tests work on plain strings. The ToolsFolder tests point LOCALAPPDATA at a fresh folder and
 * build up its files step by step, so within a test each check depends on the files left by the
 * steps before it.
 */
#include "music_helper/tools_folder.hpp"

#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "music_test_support.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;
using testing_support::DataFolder;

// Strict parsing: three or four numbers with no sign, blank or trailing dot. A leading zero is
// fine ("012" is 12) but a long run of zeros is not. The fourth number may be 99 but not 100, and
// the years 2019 and 2101 are refused.
TEST(Versions, ParseTable) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  } cases[] = {
      {"2026.12.12", Version{2026, 12, 12}},
      {"2026.12.12.5", Version{2026, 12, 12, 5}},
      {"2026.12.012", Version{2026, 12, 12}},
      {"2026.12.12.99", Version{2026, 12, 12, 99}},
      {"2026.12", std::nullopt},
      {"2019.01.01", std::nullopt},
      {"2101.01.01", std::nullopt},
      {"2026.13.01", std::nullopt},
      {"2026.00.01", std::nullopt},
      {"2026.12.32", std::nullopt},
      {"2026.12.12.100", std::nullopt},
      {"2026.12.12.", std::nullopt},
      {"+2026.12.12", std::nullopt},
      {" 2026.12.12", std::nullopt},
      {"2026.12.12.1.1", std::nullopt},
      {"2026.12.000000012", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
}

TEST(Versions, OrderShorterPrefixIsOlder) {
  EXPECT_LT(*parse_version("2026.12.12"), *parse_version("2026.12.12.1"));
  EXPECT_LT(*parse_version("2026.12.12"), *parse_version("2026.12.20"));
  // Parts compare as numbers; as text "9" would sort after "10".
  EXPECT_LT(*parse_version("2026.9.30"), *parse_version("2026.10.1"));
  EXPECT_EQ(*parse_version("2026.12.012"), *parse_version("2026.12.12"));
}

TEST(Versions, TagDateTable) {
  // One day in ticks of 100 ns: 86400 s × 10,000,000. The epoch below is 1970-01-01 on the same
  // scale, as its row in the table shows.
  const int64_t day = 864000000000;
  const int64_t epoch = 116444736000000000;
  // 2026-12-12 is day 20799 after 1970-01-01.
  const int64_t dec12 = epoch + 20799 * day;
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"2026.12.12", dec12},
      {"2026.12.12.3", dec12},
      {"2026.12.12.anything", dec12},
      {"+2026.+12.+12", dec12},
      {"1970.01.01", epoch},
      {"2026.02.31", epoch + 20515 * day},  // 3 March 2026
      {"2026.03.03", epoch + 20515 * day},
      {"2024.02.29", epoch + 19782 * day},
      {"1969.12.31", std::nullopt},
      {"2026.12", std::nullopt},
      {"2026.13.01", std::nullopt},
      {"2026.12.32", std::nullopt},
      {"2026.12.0", std::nullopt},
      {"2026.x.12", std::nullopt},
      {"2026.+-12.12", std::nullopt},
      {"99999999.12.12", std::nullopt},  // beyond the 64-bit ticks
  };
  // More lenient than parse_version: plus signs and any fourth part pass. A day up to 31 is not
  // checked against its month, so 31 February runs on to 3 March, while day 0 and day 32 are
  // refused. A year too large for the ticks gives no value instead of a wrapped one.
  for (const auto& c : cases) EXPECT_EQ(tag_date(c.text), c.want) << c.text;
}

TEST(Manifest, BuiltInPinsAVersionAndAnExeDigest) {
  auto version = manifest_value(ytdlp_manifest(), "version");
  ASSERT_TRUE(version.has_value());
  EXPECT_TRUE(parse_version(*version).has_value());
  auto digest = manifest_value(ytdlp_manifest(), "yt-dlp.exe");
  ASSERT_TRUE(digest.has_value());
  // 64 hex digits are the length of a SHA-256 digest.
  EXPECT_EQ(digest->size(), 64u);
}

TEST(Manifest, ValueLookup) {
  const std::string text =
      "# version 1.2.3\n"
      "version\n"
      "version\t2026.12.20  extra\n"
      "yt-dlp.exe\u3000abc https://x\n"
      "yt-dlp.exe def\n";
  // The bare "version" line has no value and is passed over; words after the value are ignored.
  EXPECT_EQ(manifest_value(text, "version"), "2026.12.20");
  // The first line with a value wins, so "def" is not reached.
  EXPECT_EQ(manifest_value(text, "yt-dlp.exe"), "abc");  // split at U+3000 too
  // The hash sign is no comment mark to the lookup but a key like others, which is why the "#
  // version" line does not answer for "version".
  EXPECT_EQ(manifest_value(text, "#"), "version");
  EXPECT_EQ(manifest_value(text, "missing"), std::nullopt);
  EXPECT_EQ(manifest_value(text, "Version"), std::nullopt);
}

// A new fixture is built for each test, so each one starts with an empty data folder and
// LOCALAPPDATA pointing at it, even after a test that changed the variable.
class ToolsFolder : public ::testing::Test {
 protected:
  DataFolder data_;
};

TEST_F(ToolsFolder, NamedUnderTheDataFolder) {
  auto tools = tools_dir();
  ASSERT_TRUE(tools.ok());
  EXPECT_EQ(*tools, data_.tools());
  EXPECT_FALSE(fs::exists(*tools));  // naming it creates nothing
}

TEST_F(ToolsFolder, RelativeOrMissingLocalAppData) {
  testing_support::set_env(L"LOCALAPPDATA", L"relative\\folder");
  ASSERT_FALSE(tools_dir().ok());
  EXPECT_EQ(tools_dir().error().kind, ErrorKind::invalid_input);
  // With no usable folder there is no marker to find, so the helper counts as on, but switching it
  // off fails.
  EXPECT_FALSE(music_helper_off());
  EXPECT_FALSE(set_helper_off(false).ok());
  testing_support::set_env(L"LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(tools_dir().error().kind, ErrorKind::not_found);
}

TEST_F(ToolsFolder, SwitchMarker) {
  EXPECT_FALSE(music_helper_off());
  ASSERT_TRUE(set_helper_off(true).ok());  // no marker: still fine
  // False creates the empty marker and true removes it; its presence is the whole state.
  ASSERT_TRUE(set_helper_off(false).ok());
  EXPECT_TRUE(music_helper_off());
  EXPECT_TRUE(fs::is_regular_file(data_.tools() / "helper-off"));
  EXPECT_EQ(fs::file_size(data_.tools() / "helper-off"), 0u);
  ASSERT_TRUE(set_helper_off(true).ok());
  EXPECT_FALSE(music_helper_off());
  // Anything under the name counts.
  fs::create_directories(data_.tools() / "helper-off");
  EXPECT_TRUE(music_helper_off());
}

TEST_F(ToolsFolder, InstalledVersionNeedsAFileAndAParsableVersion) {
  data_.write("yt-dlp.version", " 2026.12.20\r\n");
  EXPECT_EQ(installed_version(data_.tools()), std::nullopt);  // no exe yet
  fs::create_directories(data_.tools() / "yt-dlp.exe");
  EXPECT_EQ(installed_version(data_.tools()), std::nullopt);  // a folder is no copy
  EXPECT_FALSE(is_file(data_.tools() / "yt-dlp.exe"));
  // The folder has to go first, or the file of the same name could not be written.
  fs::remove(data_.tools() / "yt-dlp.exe");
  data_.write("yt-dlp.exe", "MZ");
  // Blanks around the stored version are trimmed before parsing, which parse_version itself would
  // refuse.
  EXPECT_EQ(installed_version(data_.tools()), (Version{2026, 12, 20}));
  data_.write("yt-dlp.version", "latest");
  EXPECT_EQ(installed_version(data_.tools()), std::nullopt);
}

TEST_F(ToolsFolder, SetupCopyAcceptedOnlyWithTheManifestDigest) {
  const fs::path program = data_.root() / "app" / "vantro-chat.exe";
  fs::create_directories(program.parent_path() / "tools");
  ASSERT_TRUE(write_whole_file(program.parent_path() / "tools" / "yt-dlp.exe", "stand-in yt-dlp").ok());
  // Computed from the bytes just written, so manifest and file agree without a real yt-dlp.
  const std::string digest = to_hex(sha256("stand-in yt-dlp"));
  const std::string manifest = "version 2026.12.12\nyt-dlp.exe " + digest + " https://x/yt-dlp.exe\n";
  EXPECT_EQ(find_setup_copy(program, manifest), program.parent_path() / "tools" / "yt-dlp.exe");

  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest is compared exactly: upper-case hex is refused, and so are 63 of the 64 digits.
  EXPECT_EQ(find_setup_copy(program, "yt-dlp.exe " + upper + "\n"), std::nullopt);
  EXPECT_EQ(find_setup_copy(program, "yt-dlp.exe " + digest.substr(1) + "\n"), std::nullopt);
  EXPECT_EQ(find_setup_copy(program, ytdlp_manifest()), std::nullopt);  // zeros match no file
  EXPECT_EQ(find_setup_copy(data_.root() / "elsewhere" / "x.exe", manifest), std::nullopt);
}

TEST_F(ToolsFolder, AvailableNeedsAFile) {
  EXPECT_FALSE(ytdlp_available());
  fs::create_directories(data_.tools() / "yt-dlp.exe");
  EXPECT_FALSE(ytdlp_available());
  fs::remove(data_.tools() / "yt-dlp.exe");
  data_.write("yt-dlp.exe", "MZ");
  // No version file is needed here, unlike for installed_version.
  EXPECT_TRUE(ytdlp_available());
}

}  // namespace
}  // namespace vantro
