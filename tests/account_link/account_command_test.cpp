#include "account_link/account_command.hpp"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "account_link/account_link.hpp"
#include "account_link/account_link_fixture.hpp"
#include "launch/dpapi.hpp"
#include "launch/last_room.hpp"
#include "base/file_io.hpp"

namespace vantro::account_link {
namespace {

namespace fs = std::filesystem;

std::optional<Command> read(std::string_view text) {
  auto document = parse_json_members(text);
  if (!document) return std::nullopt;
  std::string why;
  auto command = deserialize_account_command(*document, why);
  if (!command) {
    EXPECT_FALSE(why.empty()) << text;
  }
  return command;
}

// Well formed: 64 hexadecimal digits.
const std::string TOKEN(64, 'a');

// Members that a command does not use are ignored, even with a wrong type or given twice, while a
// duplicate of one it uses refuses the command. Names are case-sensitive. The array form goes by
// position and takes the exact number of elements. "abc" passes as a token here, since its form is
// only checked when the command runs.
TEST(AccountCommandReader, ShapesAndTypes) {
  const std::string remember_array = "[\"remember\",\"" + TOKEN + "\"]";
  const struct {
    std::string text;
    std::optional<Command> expected;
  } cases[] = {
      {R"({"token": 5, "type": "read"})", Read{}},
      {R"({"type":"read","x":1,"x":2})", Read{}},
      {R"({"type":"forget","x":{"a":1,"a":2}})", Forget{}},
      {R"({"type": "Read"})", std::nullopt},
      {R"({"type": "read", "type": "read"})", std::nullopt},
      {R"({"type": 1})", std::nullopt},
      {R"({"x": "read"})", std::nullopt},
      {R"({"type": "remember"})", std::nullopt},
      {R"({"type": "remember", "token": 5})", std::nullopt},
      {R"({"type": "remember", "token": null})", std::nullopt},
      {R"({"type": "remember", "token": "abc"})", Remember{"abc"}},
      {R"({"type": "remember", "token": "a", "token": "a"})", std::nullopt},
      {R"({"name":"n","type":"room","server":"s","channel":"c","extra":[1]})", Room{"n", "s", "c"}},
      {R"({"type":"room","name":"n","server":"s"})", std::nullopt},
      {remember_array, Remember{TOKEN}},
      {R"(["read"])", Read{}},
      {R"(["forget"])", Forget{}},
      {R"(["room","n","s","c"])", Room{"n", "s", "c"}},
      {R"(["read", 1])", std::nullopt},
      {R"(["room","a","b"])", std::nullopt},
      {R"(["remember"])", std::nullopt},
      {R"(["remember", 5])", std::nullopt},
      {R"(["Read"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"("read")", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(7)", std::nullopt},
      {R"(true)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

class AccountCommands : public test::AccountFolder {
 protected:
  void SetUp() override {
    // Has to come first: it sets base_, from which remembered() is built.
    AccountFolder::SetUp();
    fs::create_directories(remembered());
    path_ = remembered_token_path(remembered(), ORIGIN);
  }
  OsResult<nlohmann::json> run(const Command& command) { return run_account_command(ORIGIN, path_, command); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& entry : fs::directory_iterator(remembered())) out.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make them comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives a marker text when the file cannot be read, so that a vanished file shows up as a failed
  // comparison with earlier bytes.
  static std::string bytes_of(const fs::path& path) {
    auto data = read_file_prefix(path, 1 << 20);
    return data ? *data : std::string("<none>");
  }

  static constexpr std::string_view ORIGIN = "https://chat.example";
  fs::path path_;
};

// Follows a token through its whole life: nothing stored, stored encrypted, read back with its
// capitals, and kept when later writes are refused.
TEST_F(AccountCommands, RememberThenReadKeepsTheCase) {
  auto none = run(Read{});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(to_json_text(*none), R"({"token":null})");

  // 16 digits and 48 more make the 64 a token needs.
  const std::string upper = "0123456789ABCDEF" + std::string(48, 'F');
  ASSERT_TRUE(run(Remember{upper}).ok());
  auto stored = read_file_prefix(path_, 1 << 20);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->find(upper), std::string::npos);  // never in the clear
  // The last argument picks the direction: false decrypts, true encrypts. The origin has to be the
  // one used for encrypting.
  auto plain = dpapi_crypt(*stored, ORIGIN, false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, upper);
  auto again = run(Read{});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(to_json_text(*again), R"({"token":")" + upper + "\"}");

  // A bad token writes nothing and leaves the old file.
  const std::string before = bytes_of(path_);
  // One wrong digit at the right length, one too short and one too long by a single character.
  for (const std::string& bad : {std::string(63, 'a') + "g", std::string("abc"), std::string(65, 'a')}) {
    EXPECT_FALSE(run(Remember{bad}).ok()) << bad;
    EXPECT_EQ(bytes_of(path_), before);
    // The token file must be the only entry, so a refused write may not leave a temporary file
    // behind either.
    EXPECT_EQ(names(), std::vector<std::string>{path_.filename().string()});
  }
}

TEST_F(AccountCommands, ReadRefusesWhatItCannotTrust) {
  // Over the limit, the limit undecryptable, another origin's file, and a
  // plain text that is not a token.
  auto other = dpapi_crypt(TOKEN, "https://other.example", true);
  auto not_token = dpapi_crypt("hello", ORIGIN, true);
  ASSERT_TRUE(other.ok() && not_token.ok());
  // 16384 is 16 * 1024, so the first two contents lie on either side of the size limit. The last
  // two decrypt under some origin and fail for other reasons.
  const std::string contents[] = {std::string(16385, 'x'), std::string(16384, 'x'), *other, *not_token};
  for (const auto& content : contents) {
    ASSERT_TRUE(write_whole_file(path_, content).ok());
    EXPECT_FALSE(run(Read{}).ok()) << content.size();
    // A refused read keeps the file, whatever is in it.
    EXPECT_EQ(bytes_of(path_), content);
  }
}

TEST_F(AccountCommands, ForgetDeletesTheTokenAndSignsOut) {
  ASSERT_TRUE(run(Remember{TOKEN}).ok());
  // The second round starts with no token file: forgetting must also succeed, and record the
  // sign-out, when there is nothing to delete.
  for (int i = 0; i < 2; ++i) {
    auto forgot = run(Forget{});
    ASSERT_TRUE(forgot.ok()) << forgot.error().text();
    EXPECT_EQ(to_json_text(*forgot), "{}");
    EXPECT_FALSE(fs::exists(path_));
    auto room = load_last_room();
    ASSERT_TRUE(room);
    EXPECT_TRUE(room->signed_out);
    fs::remove(remembered() / "last-room.dat");  // the second forget writes it again
  }
}

// Fixes the order inside Forget: the token goes first, and if that fails the last room is not
// marked as signed out.
TEST_F(AccountCommands, ForgetStopsWhenTheTokenCannotBeDeleted) {
  ASSERT_TRUE(run(Room{"Lobby", "abc", "x"}).ok());
  const std::string room_before = bytes_of(remembered() / "last-room.dat");
  // A directory in the token's place is something that deleting a file cannot remove.
  fs::create_directory(path_);
  EXPECT_FALSE(run(Forget{}).ok());
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(bytes_of(remembered() / "last-room.dat"), room_before);
}

TEST_F(AccountCommands, RoomIsSavedWithinItsLimits) {
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "\xC3\xA9";  // 150 characters, 300 bytes
  // The blanks around the name are expected to be trimmed before it is cut.
  ASSERT_TRUE(run(Room{"  " + long_name + " ", "abc", "x_1"}).ok());
  auto room = load_last_room();
  ASSERT_TRUE(room);
  EXPECT_EQ(room->origin, ORIGIN);
  // 200 bytes are 100 of these two-byte characters, so the cut falls between two characters.
  EXPECT_EQ(room->name, long_name.substr(0, 200));
  EXPECT_FALSE(room->signed_out);

  const std::string before = bytes_of(remembered() / "last-room.dat");
  // One character over the length limit, and a character that an id may not hold.
  for (const std::string& server : {std::string(65, 'a'), std::string("a/b")}) {
    EXPECT_FALSE(run(Room{"Lobby", server, ""}).ok()) << server;
    EXPECT_EQ(bytes_of(remembered() / "last-room.dat"), before);
  }
}

TEST_F(AccountCommands, ParallelRemembersAndRoomsAllSucceedAndTheLastWins) {
  // Four threads remember, four save the room, at once; each writes its own
  // value and the files always hold one whole value. A write made after
  // all of them is the one read back.
  constexpr int LOOPS = 8, ROUNDS = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < LOOPS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        auto done = t % 2 == 0 ? run(Remember{std::string(64, "0123456789abcdef"[t])})
                               : run(Room{"Lobby " + std::to_string(t), "abc", "x"});
        if (!done) {
          ++failures;
          ADD_FAILURE() << "thread " << t << " round " << i << ": " << done.error().text();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  auto token = run(Read{});
  ASSERT_TRUE(token.ok());
  const std::string kept = (*token)["token"].get<std::string>();
  EXPECT_TRUE(kept == std::string(64, '0') || kept == std::string(64, '2') || kept == std::string(64, '4') ||
              kept == std::string(64, '6'))
      << kept;
  auto room = load_last_room();
  ASSERT_TRUE(room);
  EXPECT_TRUE(room->name.starts_with("Lobby ")) << room->name;
  EXPECT_EQ(names(), (std::vector<std::string>{path_.filename().string(), "last-room.dat"}));

  const std::string last(64, 'f');  // no thread's value
  ASSERT_TRUE(run(Remember{last}).ok());
  ASSERT_TRUE(run(Room{"Lobby last", "xyz", "y"}).ok());
  token = run(Read{});
  ASSERT_TRUE(token.ok());
  EXPECT_EQ((*token)["token"], last);
  room = load_last_room();
  ASSERT_TRUE(room);
  EXPECT_EQ(*room, (LastRoom{std::string(ORIGIN), "Lobby last", "xyz", "y", false})) << room->name;
  EXPECT_EQ(names(), (std::vector<std::string>{path_.filename().string(), "last-room.dat"}));
}

TEST_F(AccountCommands, OldLeftoversOfAKilledWriteAreRemovedBeforeAWrite) {
  using namespace std::chrono_literals;
  const std::string digest = path_.stem().string();
  const std::string uuid = "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  const std::string other_digest(64, 'e');
  const std::string removed[] = {
      digest + "." + uuid + ".tmp",
      other_digest + "." + uuid + ".tmp",  // another origin's, as old
      "last-room." + uuid + ".tmp",
  };
  const std::string kept[] = {
      digest + ".11111111-2222-4333-8444-555555555555.tmp",  // written a minute ago
      digest + "." + uuid + ".tmp.txt",
      digest + ".tmp",
      "notes." + uuid + ".tmp",
      digest.substr(1) + "." + uuid + ".tmp",
      "last-room.not-a-uuid.tmp",
      "other.dat",
  };
  for (const auto& name : removed) test::plant_file(remembered() / name, 2h);
  for (const auto& name : kept) test::plant_file(remembered() / name, name.find("11111111") == std::string::npos ? 2h : 1min);
  const std::string folder_name = digest + ".22222222-2222-4333-8444-555555555555.tmp";
  fs::create_directory(remembered() / folder_name);
  // Wine's runtime cannot date a folder back; a new one must stay as well.
  std::error_code undated;
  fs::last_write_time(remembered() / folder_name, fs::file_time_type::clock::now() - 2h, undated);

  ASSERT_TRUE(run(Remember{TOKEN}).ok());
  ASSERT_TRUE(run(Room{"Lobby", "abc", "x"}).ok());
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  expected.push_back(path_.filename().string());
  expected.push_back("last-room.dat");
  expected.push_back(folder_name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
}

}  // namespace
}  // namespace vantro::account_link
