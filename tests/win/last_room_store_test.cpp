// The last-room store against the system's data protection. The program
// doubles as a helper of the end-to-end tests: started with
// VANTRO_TEST_ROOM_SAVE set to a record's JSON form it saves that record
// under its LOCALAPPDATA and ends; with VANTRO_TEST_ROOM_LOAD set to a file
// path it writes the stored record's JSON form (or "none") there and ends.

#include <windows.h>

#include <wincrypt.h>
#include <dpapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/environment.hpp"
#include "base/file_io.hpp"
#include "base/local_app_data.hpp"
#include "base/utf.hpp"
#include "launch/last_room.hpp"
#include "base/sha256.hpp"
#include "base/uuid.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;

// Runs before the test framework; a helper start never reaches it.
const bool HELPER = [] {
  if (auto json = environment_variable(L"VANTRO_TEST_ROOM_SAVE")) {
    auto room = last_room_from_json(wide_to_utf8(*json));
    if (!room) std::exit(2);
    auto saved = save_last_room(*room);
    if (!saved) std::fprintf(stderr, "%s\n", saved.error().text().c_str());
    std::exit(saved ? 0 : 1);
  }
  if (auto out = environment_variable(L"VANTRO_TEST_ROOM_LOAD")) {
    auto room = load_last_room();
    auto written = write_whole_file(path_from_wide(*out), room ? last_room_to_json(*room) : "none");
    std::exit(written ? 0 : 1);
  }
  return false;
}();

TEST(LastRoomSystemStore, FileIsTheSystemBlobOfTheJsonForm) {
  // A folder name outside ASCII, as a user's profile has.
  const fs::path base = join_path(fs::temp_directory_path(), L"vantro-room-G\u00e4ste \u0141\u00f3d\u017a-" +
                                                                 utf8_to_wide(new_uuid_v4()));
  ScopedLocalAppData local_app_data(base.native());
  const LastRoom room{"https://host:8443", "Lobby \xE2\x98\x95", "abc", "x_1", false};
  ASSERT_TRUE(save_last_room(room).ok());
  auto blob = read_file_prefix(base / "VantroChat" / "remembered" / "last-room.dat", 20000);
  ASSERT_TRUE(blob.ok());

  // Unprotect with the system call and the label's digest as entropy.
  const Sha256Digest entropy = sha256(LAST_ROOM_ENTROPY_LABEL);
  DATA_BLOB in{static_cast<DWORD>(blob->size()), reinterpret_cast<BYTE*>(blob->data())};
  DATA_BLOB salt{32, const_cast<BYTE*>(entropy.data())};
  DATA_BLOB out{};
  ASSERT_TRUE(CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  const std::string json(reinterpret_cast<char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  EXPECT_EQ(json,
            "{\"origin\":\"https://host:8443\",\"name\":\"Lobby \xE2\x98\x95\",\"server\":\"abc\","
            "\"channel\":\"x_1\",\"signed_out\":false}");
  EXPECT_EQ(load_last_room(), room);

  std::error_code ignored;
  fs::remove_all(base, ignored);
}

}  // namespace
}  // namespace vantro
