/*
 * Tests how an update file is accepted and kept, without HTTP: the allowed names, the query, the
 * Explorer command line, the choice of folder and above all the store. UpdateStore works in a
 * "Downloads" folder inside the temporary base and computes the digest from the bytes, so most
 * tests just choose content and name. A hook that runs before the rename lets a test slip in
 * another writer at that moment. Many tests end by listing the folder, so a part file left behind
 * shows up as an extra entry.
 */
#include "account_link/account_update.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "account_link/account_link_fixture.hpp"
#include "base/file_io.hpp"
#include "base/sha256.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;

// The whole name has to match, in exact case: a path in front, a trailing space or ".txt" spoils
// it. The version is three non-empty groups of digits; a first group of four digits passes and one
// of five fails. The kind is Setup or Portable.
TEST(UpdateName, VersionsAndKinds) {
  const std::pair<const char*, bool> cases[] = {
      {"VantroChat-0.11.0-Setup.exe", true},       {"VantroChat-2026.1.15-Portable.exe", true},
      {"VantroChat-0000.0.0-Portable.exe", true},  {"VantroChat-1.2-Setup.exe", false},
      {"VantroChat-1.2.3.4-Setup.exe", false},     {"VantroChat-1.2.x-Setup.exe", false},
      {"VantroChat-12345.0.0-Setup.exe", false},   {"vantrochat-0.11.0-Setup.exe", false},
      {"VantroChat-0.11.0-setup.exe", false},      {"VantroChat-0.11.0-Setup.EXE", false},
      {"x\\VantroChat-0.11.0-Setup.exe", false},   {"VantroChat-0.11.0-Setup.exe.txt", false},
      {"VantroChat-0.11.0-Setup.exe ", false},     {"VantroChat--Setup.exe", false},
      {"VantroChat-1..0-Setup.exe", false},        {"VantroChat-0.11.0-Other.exe", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_update_name(name), ok) << name;
}

// Both parameters are required and neither may repeat, while others, such as x=1, are ignored. A +
// is read as a space. The values are returned as written: "AB" is far too short for a digest, but
// checking that is left to the store.
TEST(UpdateQueryReader, NameAndDigestOnceEach) {
  EXPECT_FALSE(parse_update_query("/u"));
  EXPECT_FALSE(parse_update_query("/u?name=a"));
  EXPECT_FALSE(parse_update_query("/u?name=a&sha256=b&name=a"));
  auto query = parse_update_query("/u?x=1&sha256=AB&name=VantroChat-0.11.0-Setup+(2).exe");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->name, "VantroChat-0.11.0-Setup (2).exe");
  EXPECT_EQ(query->sha256, "AB");
}

TEST(UpdateExplorer, SelectsTheQuotedPath) {
  // The quotes enclose the path after "/select," and not the whole argument; the path contains a
  // space before "(2)".
  EXPECT_EQ(explorer_command_line(L"C:\\windows", L"C:\\u\\Downloads\\VantroChat-0.11.0-Setup (2).exe"),
            L"\"C:\\windows\\explorer.exe\" /select,\"C:\\u\\Downloads\\VantroChat-0.11.0-Setup (2).exe\"");
}

std::string digest(std::string_view bytes) { return to_hex(sha256(bytes)); }

class UpdateStore : public test::AccountFolder {
 protected:
  void TearDown() override {
    // The hook outlives a single test unless it is cleared, and would then interfere with the
    // stores of later ones.
    set_update_rename_hook(nullptr);
    AccountFolder::TearDown();
  }
  fs::path folder() const { return base_ / "Downloads"; }
  OsResult<fs::path> store(std::string_view bytes, std::string_view name = NAME) {
    return store_update_file(folder(), name, digest(bytes), bytes);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& entry : fs::directory_iterator(folder())) out.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string bytes_of(const fs::path& path) {
    auto data = read_file_prefix(path, 1 << 20);
    return data ? *data : std::string("<none>");
  }
  static constexpr std::string_view NAME = "VantroChat-0.11.0-Setup.exe";
};

TEST_F(UpdateStore, RefusesBeforeCreatingAnything) {
  const std::string body = "MZ body";
  std::string upper = digest(body);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Most rows break a single rule and carry a digest that fits their bytes, so the refusal cannot
  // be blamed on something else: a two-part version, 63 digits, a newline after the digest, one
  // byte alone, and bytes that do not begin with MZ. The last row has a well-formed digest of
  // other content.
  const struct {
    std::string name, sha, bytes;
  } refused[] = {
      {"VantroChat-1.2-Setup.exe", digest(body), body},
      {std::string(NAME), digest(body).substr(0, 63), body},
      {std::string(NAME), digest(body) + "\n", body},
      {std::string(NAME), digest("M"), "M"},
      {std::string(NAME), digest("ZM body"), "ZM body"},
      {std::string(NAME), digest("other"), body},
  };
  for (const auto& c : refused) {
    auto kept = store_update_file(folder(), c.name, c.sha, c.bytes);
    ASSERT_FALSE(kept.ok()) << c.name << " " << c.sha;
    EXPECT_EQ(kept.error().kind, ErrorKind::invalid_data);
    // The checks come before any change on disk, so not even the folder may exist after a refusal.
    EXPECT_FALSE(fs::exists(folder()));
  }
  // Digits in upper case are accepted, so the digest is compared without regard to case.
  auto kept = store_update_file(folder(), NAME, upper, body);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(bytes_of(*kept), body);
}

TEST_F(UpdateStore, KeepsEachContentOnceUnderItsOwnName) {
  auto first = store("MZ one");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->filename(), NAME);
  const auto written = fs::last_write_time(*first);
  auto again = store("MZ one");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  // The unchanged time shows that the second store returned the existing file and did not write it
  // anew.
  EXPECT_EQ(fs::last_write_time(*first), written);
  auto second = store("MZ two");
  auto third = store("MZ three");
  ASSERT_TRUE(second.ok() && third.ok());
  EXPECT_EQ(second->filename(), "VantroChat-0.11.0-Setup (2).exe");
  EXPECT_EQ(third->filename(), "VantroChat-0.11.0-Setup (3).exe");
  EXPECT_EQ(bytes_of(*first), "MZ one");
  // The plain name sorts last because a space comes before a dot.
  EXPECT_EQ(names(), (std::vector<std::string>{"VantroChat-0.11.0-Setup (2).exe", "VantroChat-0.11.0-Setup (3).exe",
                                               "VantroChat-0.11.0-Setup.exe"}));
  // A longer file that starts with the same bytes is other content.
  auto longer = store("MZ on");
  ASSERT_TRUE(longer.ok());
  // "MZ on" is the beginning of "MZ one", so comparing just the shorter length would wrongly take
  // the first file. Names (2) and (3) hold other content too, which leaves (4).
  EXPECT_EQ(longer->filename(), "VantroChat-0.11.0-Setup (4).exe");
}

TEST_F(UpdateStore, AnUnreadableCandidateEndsTheStore) {
  ASSERT_TRUE(store("MZ one").ok());
  // A directory under the next candidate name cannot be read as a file. The store reports an error
  // instead of going on to (3), as it cannot tell what that name holds.
  fs::create_directory(folder() / "VantroChat-0.11.0-Setup (2).exe");
  auto kept = store("MZ two");
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(bytes_of(folder() / NAME), "MZ one");
  EXPECT_EQ(names().size(), 2u);  // no .part left
}

TEST_F(UpdateStore, NinetyNineTakenNamesAreTheEnd) {
  fs::create_directories(folder());
  ASSERT_TRUE(write_whole_file(folder() / NAME, "MZ 1").ok());
  // The plain name and (2) to (99) make 99 files. Their contents all differ from the new one, so
  // none of them can be returned as already kept.
  for (int n = 2; n <= 99; ++n) {
    ASSERT_TRUE(write_whole_file(folder() / ("VantroChat-0.11.0-Setup (" + std::to_string(n) + ").exe"),
                                 "MZ " + std::to_string(n))
                    .ok());
  }
  auto kept = store("MZ new");
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().kind, ErrorKind::already_exists);
  // The count is unchanged, so the failed store has removed its own part file.
  EXPECT_EQ(names().size(), 99u);
}

TEST_F(UpdateStore, AFileThatAppearsBeforeTheRenameIsNeverReplaced) {
  // Another writer takes the free name with other bytes: this one moves on.
  auto once = std::make_shared<bool>(false);
  // The flag limits the hook to the first candidate; otherwise it would take (2) as well, and each
  // name after it. It is shared so that the test can arm it again for the second half.
  set_update_rename_hook([once](const fs::path& candidate) {
    if (!std::exchange(*once, true)) (void)write_whole_file(candidate, "MZ theirs");
  });
  auto kept = store("MZ mine");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->filename(), "VantroChat-0.11.0-Setup (2).exe");
  EXPECT_EQ(bytes_of(folder() / NAME), "MZ theirs");
  EXPECT_EQ(bytes_of(*kept), "MZ mine");
  EXPECT_EQ(names().size(), 2u);

  // The same bytes arrive meanwhile: that file is the answer, the part goes.
  *once = false;
  set_update_rename_hook([once](const fs::path& candidate) {
    if (!std::exchange(*once, true)) (void)write_whole_file(candidate, "MZ same");
  });
  auto same = store("MZ same", "VantroChat-0.12.0-Setup.exe");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->filename(), "VantroChat-0.12.0-Setup.exe");
  // Three files: theirs, mine and the one with the same bytes. A part file left over would make
  // four.
  EXPECT_EQ(names().size(), 3u);
}

TEST_F(UpdateStore, ANameThatCannotBeReadNorTakenIsPassedOver) {
  // A dangling link: reading it finds nothing, renaming onto it finds it
  // taken. The store goes on to the next name within its time.
  fs::create_directories(folder());
  std::error_code linked;
  fs::create_symlink(folder() / "gone.exe", folder() / NAME, linked);
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
  // The promise is shared because the thread is detached and may still be running when the test
  // has given up on it. The folder is copied into the thread for the same reason.
  auto result = std::make_shared<std::promise<OsResult<fs::path>>>();
  auto answer = result->get_future();
  std::thread([folder = folder(), result] {
    result->set_value(store_update_file(folder, NAME, digest("MZ mine"), "MZ mine"));
  }).detach();
  // The time limit turns a store that retries the same name for ever into a failed test instead of
  // a hanging one.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  auto kept = answer.get();
  ASSERT_TRUE(kept.ok()) << kept.error().text();
  EXPECT_EQ(kept->filename(), "VantroChat-0.11.0-Setup (2).exe");
  EXPECT_EQ(bytes_of(*kept), "MZ mine");
  // The link itself must survive; it was neither replaced nor written through.
  EXPECT_TRUE(fs::is_symlink(folder() / NAME));
  EXPECT_EQ(names().size(), 2u);  // no .part left
}

TEST_F(UpdateStore, OldPartFilesOfAKilledStoreAreRemovedBeforeAWrite) {
  using namespace std::chrono_literals;
  const std::string uuid = "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  const std::string removed[] = {
      "VantroChat-0.11.0-Setup." + uuid + ".part",
      "VantroChat-2026.1.15-Portable." + uuid + ".part",
  };
  // These stay for different reasons: the first is too young, the others do not have the exact
  // form of a part name. One id is a character short, and one has the right 36 characters but no
  // hyphens.
  const std::string kept[] = {
      "VantroChat-0.10.0-Setup.11111111-2222-4333-8444-555555555555.part",  // written a minute ago
      "VantroChat-0.11.0-Setup." + uuid + ".part.txt",
      "VantroChat-0.11.0-Setup.part",
      "VantroChat-0.11.0-Other." + uuid + ".part",
      "Other-0.11.0-Setup." + uuid + ".part",
      "VantroChat-0.11.0-Setup." + uuid.substr(1) + ".part",
      "VantroChat-0.11.0-Setup." + std::string(36, 'a') + ".part",
      "holiday.jpg",
  };
  for (const auto& name : removed) test::plant_file(folder() / name, 2h);
  // Only the first name contains "11111111" and is dated one minute back. The others are two hours
  // old, so their age does not protect them.
  for (const auto& name : kept) test::plant_file(folder() / name, name.find("11111111") == std::string::npos ? 2h : 1min);
  const std::string folder_name = "VantroChat-0.9.0-Setup." + uuid + ".part";
  // The name fits the pattern exactly, yet a directory is not a leftover of a store and has to
  // stay.
  fs::create_directory(folder() / folder_name);
  // Wine's runtime cannot date a folder back; a new one must stay as well.
  std::error_code undated;
  fs::last_write_time(folder() / folder_name, fs::file_time_type::clock::now() - 2h, undated);

  // The clean-up is part of storing; no separate call triggers it.
  auto stored = store("MZ new");
  ASSERT_TRUE(stored.ok());
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  expected.push_back(std::string(NAME));
  expected.push_back(folder_name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
}

TEST_F(UpdateStore, FolderIsDownloadsOrTheUpdatesFolder) {
  const auto saved = environment_variable(L"USERPROFILE");
  auto set_profile = [](const std::optional<std::wstring>& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(L"USERPROFILE", value ? value->c_str() : nullptr);
#else
    if (value) setenv("USERPROFILE", wide_to_utf8(*value).c_str(), 1); else unsetenv("USERPROFILE");
#endif
  };
  // LOCALAPPDATA already points at the same base, so both possible results lie inside the
  // temporary folder.
  set_profile(path_to_wide(base_));
  auto no_downloads = update_folder();
  ASSERT_TRUE(no_downloads.ok());
  EXPECT_EQ(*no_downloads, base_ / "VantroChat" / "updates");
  // The folder is merely named here and not created.
  EXPECT_FALSE(fs::exists(*no_downloads));
  fs::create_directory(base_ / "Downloads");
  auto downloads = update_folder();
  ASSERT_TRUE(downloads.ok());
  EXPECT_EQ(*downloads, base_ / "Downloads");
  // A relative profile path is not used, although "Downloads" now exists in the base; the answer
  // falls back to the updates folder.
  set_profile(L"relative");
  EXPECT_EQ(*update_folder(), base_ / "VantroChat" / "updates");
  set_profile(saved);
}

}  // namespace
}  // namespace vantro
