#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "launch/dpapi.hpp"
#include "base/environment.hpp"
#include "base/file_io.hpp"
#include "base/local_app_data.hpp"
#include "base/utf.hpp"
#include "launch/last_room.hpp"
#include "base/uuid.hpp"

using namespace vantro;
namespace fs = std::filesystem;

namespace {

// The arguments follow the order of the LastRoom fields, and the empty defaults let a case name
// only the part it is about.
LastRoom room(std::string origin, std::string name = "", std::string server = "",
              std::string channel = "", bool signed_out = false) {
  return LastRoom{std::move(origin), std::move(name), std::move(server), std::move(channel), signed_out};
}

// Being signed out is a record of its own, not a missing one: the flag is set and the origin is
// empty.
const LastRoom SIGNED_OUT{"", "", "", "", true};

}  // namespace

// The normal form has a lower-case ASCII host, no closing slash and no default port, so https
// drops 443 and http drops 80 while 8443 stays. Plain http passes for the loopback hosts here and
// fails for "host". A path, user info or even an empty "?" or "#" refuses the text instead of
// being stripped.
TEST(NormalizeOrigin, Table) {
  // The b\xC3\xBC literal is split before "cher" because a hex escape takes in the hex digits that
  // follow it, and "c" is one.
  struct Case {
    const char* text;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://host/", "https://host"},
      {"https://HOST:443/", "https://host"},
      {"https://host:8443/", "https://host:8443"},
      {"http://localhost:5173/", "http://localhost:5173"},
      {"http://127.0.0.1/", "http://127.0.0.1"},
      {"http://[::1]:3000/", "http://[::1]:3000"},
      {"HTTP://LOCALHOST:80/", "http://localhost"},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example"},
      {"http://host/", std::nullopt},
      {"https://host/app", std::nullopt},
      {"https://host/?", std::nullopt},
      {"https://host/#", std::nullopt},
      {"https://user@host/", std::nullopt},
      {"https://:secret@host/", std::nullopt},
      {"mailto:someone", std::nullopt},
      {"ftp://host/", std::nullopt},
      {"host/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_origin(c.text), c.origin) << c.text;
}

TEST(ValidateLastRoom, OriginMustBeItsOwnNormalForm) {
  EXPECT_TRUE(validate_last_room(room("https://host")));
  EXPECT_TRUE(validate_last_room(room("http://localhost:5173")));
  EXPECT_FALSE(validate_last_room(room("https://host/")));
  EXPECT_FALSE(validate_last_room(room("https://HOST")));
  EXPECT_FALSE(validate_last_room(room("https://host:443")));
  EXPECT_FALSE(validate_last_room(room("")));
  EXPECT_TRUE(validate_last_room(SIGNED_OUT));
  EXPECT_FALSE(validate_last_room(room("https://host", "", "", "", true)));
}

TEST(ValidateLastRoom, NameServerAndChannelRules) {
  const std::string emoji = "\xF0\x9F\x8E\xA7";  // outside the BMP: 4 bytes, 1 character
  std::string hundred_emoji;
  // 100 of these are 400 bytes, so the pass here and the failure with one more "x" show that the
  // limit of 100 counts characters, not bytes.
  for (int i = 0; i < 100; ++i) hundred_emoji += emoji;
  EXPECT_TRUE(validate_last_room(room("https://host", hundred_emoji)));
  EXPECT_FALSE(validate_last_room(room("https://host", hundred_emoji + "x")));
  // Control characters are refused in all three ranges: below 0x20, DEL, and U+0080 to U+009F. The
  // no-break space, U+00A0, is the first character past the last range and is allowed.
  EXPECT_FALSE(validate_last_room(room("https://host", "tab\there")));
  EXPECT_FALSE(validate_last_room(room("https://host", "del\x7F")));
  EXPECT_FALSE(validate_last_room(room("https://host", "c1 \xC2\x85")));
  EXPECT_TRUE(validate_last_room(room("https://host", "nbsp \xC2\xA0 ok")));
  // 0xC3 opens a two-byte sequence that never gets its second byte, so the name is not valid
  // UTF-8.
  EXPECT_FALSE(validate_last_room(room("https://host", "broken \xC3")));
  // Server and channel share one rule: up to 64 characters, with neither dots nor spaces. Both may
  // be empty.
  EXPECT_TRUE(validate_last_room(room("https://host", "", std::string(64, 'a'), std::string(64, '_'))));
  EXPECT_FALSE(validate_last_room(room("https://host", "", std::string(65, 'a'))));
  EXPECT_FALSE(validate_last_room(room("https://host", "", "", std::string(65, 'a'))));
  EXPECT_FALSE(validate_last_room(room("https://host", "", "a.b")));
  EXPECT_FALSE(validate_last_room(room("https://host", "", "", "x y")));
}

// Unlike validation, this function tidies first: it normalizes the origin and trims the name, so "
// Lobby  " becomes "Lobby". Whatever still breaks a rule gives no record at all, as with a line
// break inside the name.
TEST(MakeLastRoom, Table) {
  struct Case {
    std::string origin;
    std::string name;
    std::string server;
    std::string channel;
    std::optional<LastRoom> expected;
  } cases[] = {
      {"https://host", "  Lobby  ", "abc", "x_1", room("https://host", "Lobby", "abc", "x_1")},
      {"https://HOST:443", "", "", "", room("https://host")},
      {"https://host:8443", "", "", "", room("https://host:8443")},
      {"http://localhost:5173", "Dev", "", "", room("http://localhost:5173", "Dev")},
      {"http://host", "", "", "", std::nullopt},
      {"https://host/app", "", "", "", std::nullopt},
      {"https://host", "line\nbreak", "", "", std::nullopt},
      {"https://host", "tab\tinside", "", "", std::nullopt},
      {"https://host", "", std::string(65, 'a'), "", std::nullopt},
      {"https://host", "", "a.b", "", std::nullopt},
      {"https://host", "", "", "c.d", std::nullopt},
      {"https://host", "", " abc", "", std::nullopt},  // server is not trimmed
      {"https://host", "broken \xC3", "", "", std::nullopt},  // not replaced by U+FFFD
      {"https://host", "\xFF", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_last_room(c.origin, c.name, c.server, c.channel), c.expected) << c.origin << " " << c.name;
  }
}

TEST(MakeLastRoom, CutsTheNameToOneHundredCharacters) {
  std::string name;
  for (int i = 0; i < 150; ++i) name += "\xC3\xA9";  // é, 2 bytes each
  // The leading bytes are U+3000, a wide space, so trimming has to know more than ASCII blanks. It
  // must also come before the cut: if the space still counted, 99 letters would be left instead of
  // 100.
  auto made = make_last_room("https://host", "\xE3\x80\x80" + name + " ", "", "");
  ASSERT_TRUE(made);
  // 100 characters of 2 bytes are the first 200 bytes of the name. A long name is shortened here,
  // while validate_last_room refuses one of 101 characters.
  EXPECT_EQ(made->name, name.substr(0, 200));
}

// Every key is written even when its value is empty. Letters outside ASCII stay as raw UTF-8, and
// only the quotes are escaped in this name.
TEST(LastRoomJson, WritesCompactJsonInKeyOrder) {
  EXPECT_EQ(last_room_to_json(room("https://host", "Caf\xC3\xA9 \"1\"", "abc", "x_1")),
            "{\"origin\":\"https://host\",\"name\":\"Caf\xC3\xA9 \\\"1\\\"\",\"server\":\"abc\","
            "\"channel\":\"x_1\",\"signed_out\":false}");
  EXPECT_EQ(last_room_to_json(SIGNED_OUT),
            "{\"origin\":\"\",\"name\":\"\",\"server\":\"\",\"channel\":\"\",\"signed_out\":true}");
}

// The reader checks the shape, not the room rules: {} gives a record with an empty origin, which
// validation would then refuse. Absent keys keep their defaults and unknown ones are skipped, but
// a known key with the wrong type fails. A key repeated at the top level fails even if unknown,
// while repeats inside a skipped value do not matter. A byte order mark or text after the object
// also fails.
TEST(LastRoomJson, ReaderTable) {
  struct Case {
    const char* text;
    std::optional<LastRoom> expected;
  } cases[] = {
      {R"({"signed_out":true})", SIGNED_OUT},
      {R"({})", room("")},
      {" \n{\"channel\":\"c\",\"origin\":\"https://host\"}\t\r\n ", room("https://host", "", "", "c")},
      {R"({"origin":"https://host","extra":[1,{"a":null}],"server":"s"})", room("https://host", "", "s")},
      {R"({"name":"a","name":"b"})", std::nullopt},
      {R"({"origin":"https://host","extra":{"a":1,"a":2},"more":[{"b":1,"b":2}]})", room("https://host")},
      {R"({"origin":"https://host","extra":1,"extra":2})", std::nullopt},
      {R"({"name":1})", std::nullopt},
      {R"({"server":null})", std::nullopt},
      {R"({"signed_out":"true"})", std::nullopt},
      {R"({"signed_out":1})", std::nullopt},
      {R"({"origin":"https://host"} x)", std::nullopt},
      {R"({"origin":"https://host"}{})", std::nullopt},
      {R"(["https://host"])", std::nullopt},
      {R"("text")", std::nullopt},
      {R"({"origin":"https://host")", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(last_room_from_json(c.text), c.expected) << c.text;
  // The whole written form reads back.
  const LastRoom full = room("https://host:8443", "Caf\xC3\xA9", "abc", "x_1");
  EXPECT_EQ(last_room_from_json(last_room_to_json(full)), full);
}

// Only the server travels in the address; the name and channel of the record do not appear in it.
TEST(RoomUrl, ServerBecomesTheFragment) {
  auto url = room_url(room("https://host", "Lobby", "abc", "x_1"));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://host/#server=abc");
  url = room_url(room("http://[::1]:3000"));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://[::1]:3000/");
  // The fragment is absent, not empty, since an empty one would leave a bare "#" at the end of the
  // address.
  EXPECT_FALSE(url->fragment());
  EXPECT_FALSE(room_url(SIGNED_OUT));
}

// The host stands in for an empty name without its port, and an IPv6 host keeps its brackets.
TEST(RoomDisplayName, NameElseHostElseYourRoom) {
  EXPECT_EQ(room_display_name(room("https://host", "Lobby")), "Lobby");
  EXPECT_EQ(room_display_name(room("https://host:8443")), "host");
  EXPECT_EQ(room_display_name(room("http://[::1]:3000")), "[::1]");
  EXPECT_EQ(room_display_name(SIGNED_OUT), "your room");
}

// The store on disk, with LOCALAPPDATA pointed at a fresh folder.
class LastRoomStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder name outside ASCII, as a user's profile has.
    base_ = join_path(fs::temp_directory_path(), L"vantro-last-room-\u7530\u4e2d-" + utf8_to_wide(new_uuid_v4()));
    local_app_data_.emplace(path_to_wide(base_));
  }
  void TearDown() override {
    local_app_data_.reset();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  fs::path folder() const { return base_ / "VantroChat" / "remembered"; }
  fs::path file() const { return folder() / "last-room.dat"; }
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()));
  }
  void write_raw(std::string_view bytes) {
    ASSERT_TRUE(create_folders(folder()).ok());
    ASSERT_TRUE(write_whole_file(file(), bytes).ok());
  }

  fs::path base_;
  std::optional<ScopedLocalAppData> local_app_data_;
};

TEST_F(LastRoomStore, SaveCreatesFoldersAndReadsBack) {
  // Nothing exists yet, not even the folder, and that reads as no room.
  EXPECT_FALSE(load_last_room());
  const LastRoom saved = room("https://host:8443", "Caf\xC3\xA9 Lobby", "abc", "x_1");
  auto result = save_last_room(saved);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(last_room_path().value(), file());
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(load_last_room(), saved);

  auto bytes = read_file_prefix(file(), 100000);
  ASSERT_TRUE(bytes.ok());
  for (const char* plain : {"host", "Lobby", "abc", "x_1", "origin"}) {
    EXPECT_EQ(bytes->find(plain), std::string::npos) << plain << " stored in the clear";
  }
  // The file is exactly the protected JSON form.
  auto json = dpapi_crypt(*bytes, LAST_ROOM_ENTROPY_LABEL, false);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, last_room_to_json(saved));

  // The second save replaces the first record, and being signed out survives the trip through the
  // file.
  ASSERT_TRUE(save_last_room(SIGNED_OUT).ok());
  EXPECT_EQ(load_last_room(), SIGNED_OUT);
}

// The record is checked before the file is touched, so a refused save costs nothing: the old room
// still loads and no second file appears.
TEST_F(LastRoomStore, InvalidRecordIsRefusedAndTheOldFileStays) {
  ASSERT_TRUE(save_last_room(room("https://host")).ok());
  auto result = save_last_room(room("https://host/"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::invalid_data);
  EXPECT_EQ(load_last_room(), room("https://host"));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(LastRoomStore, DamagedForeignOrInvalidFilesReadAsNoRoom) {
  write_raw("");
  EXPECT_FALSE(load_last_room());
  write_raw("{\"origin\":\"https://host\"}");  // plain JSON is not a protected blob
  EXPECT_FALSE(load_last_room());

  // Same data and same protection, but under another label. The label has to match for the file to
  // open, so this blob reads as no room.
  auto other_label = dpapi_crypt(last_room_to_json(room("https://host")), "another label!!!", true);
  ASSERT_TRUE(other_label.ok());
  write_raw(*other_label);
  EXPECT_FALSE(load_last_room());

  auto good = dpapi_crypt(last_room_to_json(room("https://host")), LAST_ROOM_ENTROPY_LABEL, true);
  ASSERT_TRUE(good.ok());
  std::string damaged = *good;
  // Flips one bit in the middle of a good blob, which is enough to make the whole file unreadable.
  damaged[damaged.size() / 2] ^= 0x40;
  write_raw(damaged);
  EXPECT_FALSE(load_last_room());

  // Decrypts, but the record is not valid or not the JSON form.
  for (const char* json : {R"({"origin":"https://host/"})", R"({"origin":"https://host","server":"a.b"})",
                           R"({"name":"a","name":"a","origin":"https://host"})", R"({})",
                           R"({"origin":"https://host"},)"}) {
    // The repeated name and the trailing comma already fail in the JSON reader. {} passes the
    // reader, as its table shows, and is stopped by validation because its origin is empty.
    auto blob = dpapi_crypt(json, LAST_ROOM_ENTROPY_LABEL, true);
    ASSERT_TRUE(blob.ok());
    write_raw(*blob);
    EXPECT_FALSE(load_last_room()) << json;
  }
}

TEST_F(LastRoomStore, FilesOverTheLimitAreNotReadEvenWhenTheyDecrypt) {
  // Pad with an ignored member until the blob straddles the limit.
  std::optional<size_t> at_limit_size;
  bool saw_over = false;
  // The blob is larger than its JSON by an amount the test does not assume, so the padding grows
  // byte by byte until the first blob over the limit.
  for (size_t pad = 16200; pad < 16500 && !saw_over; ++pad) {
    const std::string json = "{\"origin\":\"https://host\",\"pad\":\"" + std::string(pad, 'p') + "\"}";
    auto blob = dpapi_crypt(json, LAST_ROOM_ENTROPY_LABEL, true);
    ASSERT_TRUE(blob.ok());
    if (blob->size() > LAST_ROOM_MAX_FILE_BYTES) {
      write_raw(*blob);
      EXPECT_FALSE(load_last_room()) << blob->size() << " bytes";
      saw_over = true;
    } else {
      at_limit_size = blob->size();
      write_raw(*blob);
      // Just under the limit the same kind of record still loads, which shows that the size alone
      // causes the refusal above.
      ASSERT_EQ(load_last_room(), room("https://host")) << blob->size() << " bytes";
    }
  }
  EXPECT_TRUE(saw_over);
  ASSERT_TRUE(at_limit_size);
  // The largest blob that loaded must lie within 64 bytes of the limit. Otherwise the two sizes
  // would be too far apart to show where the limit is.
  EXPECT_GT(*at_limit_size, LAST_ROOM_MAX_FILE_BYTES - 64);
}

TEST_F(LastRoomStore, FailedRenameLeavesNoTemporaryFile) {
  // A folder in the file's place makes the rename fail.
  ASSERT_TRUE(create_folders(file() / "inside").ok());
  auto result = save_last_room(room("https://host"));
  ASSERT_FALSE(result.ok());
  // The one entry is the folder that blocks the rename; a temporary file left by the failed save
  // would make it two.
  EXPECT_EQ(entries(), 1u);
  EXPECT_TRUE(fs::is_directory(file() / "inside"));
}

TEST_F(LastRoomStore, ConcurrentSavesLeaveOneWholeRecord) {
  // The two records differ in every text field, so a mixture of them would equal neither.
  const LastRoom a = room("https://alpha", "Alpha", "a1", "c1");
  const LastRoom b = room("https://beta:8443", "Beta", "b2", "c2");
  // A first save makes sure that there is a record to load in every round.
  ASSERT_TRUE(save_last_room(a).ok());
  for (int round = 0; round < 5; ++round) {
    bool ok_a = false, ok_b = false;
    std::thread first([&] { ok_a = save_last_room(a).ok(); });
    std::thread second([&] { ok_b = save_last_room(b).ok(); });
    // Both threads must be joined before the flags are read, as each flag is written by its thread
    // without a lock.
    first.join();
    second.join();
    // A rename can lose to the other's open file on Windows; at least one wins.
    EXPECT_TRUE(ok_a || ok_b);
    auto loaded = load_last_room();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(*loaded == a || *loaded == b);
    // The save that lost its rename must also have removed its temporary file.
    EXPECT_EQ(entries(), 1u);
  }
}

TEST_F(LastRoomStore, EnvironmentFailures) {
  local_app_data_.emplace(std::nullopt);
  EXPECT_FALSE(load_last_room());
  auto unset = save_last_room(room("https://host"));
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().kind, ErrorKind::not_found);

  local_app_data_.reset();
  local_app_data_.emplace(L"relative-folder");
  EXPECT_FALSE(load_last_room());
  auto relative = save_last_room(room("https://host"));
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().kind, ErrorKind::invalid_input);
  EXPECT_FALSE(fs::exists("relative-folder"));
}
