// Every JSON reader of the program against texts the library would take
// wrongly or could not take at all: a NUL byte (the library ends the text
// there) and nesting deep enough to exhaust a thread's stack. Each runs on a
// thread with the stack a Windows thread gets (1 MiB).

#include <pthread.h>

#include <functional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "base/json_strict.hpp"
#include "browser_launch/browser_record.hpp"
#include "launch/last_room.hpp"
#include "music_helper/track_download.hpp"
#include "music_helper/track_search.hpp"
#include "shortcuts/shortcut_store.hpp"
#include "voice_keys/voice_prefs.hpp"
#include "voice_keys/voice_server.hpp"
#include "wingman/wingman_protocol.hpp"

namespace vantro {
namespace {

struct Reader {
  const char* name;
  // A text the reader takes; an object whose members the reader picks by
  // name unless `skips_members` is false.
  std::string valid;
  std::function<bool(std::string_view)> accepts;
  bool skips_members = true;
};

std::vector<Reader> readers() {
  const std::string entry = R"({"url":"https://youtu.be/a","title":"t"})";
  return {
      {"parse_json_strict", R"({"a":1})", [](std::string_view t) { return parse_json_strict(t).has_value(); }},
      {"parse_json_members", R"({"a":1})", [](std::string_view t) { return parse_json_members(t).has_value(); }},
      {"shortcuts.json", R"({"clutch": {"key": 118, "modifiers": 6}, "whisper": {"key": 117, "modifiers": 6}})",
       [](std::string_view t) { return parse_shortcuts_json(t).has_value(); }},
      {"voice-keys.json", R"({"deafen": [65, 3], "ptt": 70, "mute": [124, 0]})",
       [](std::string_view t) { return parse_voice_prefs_json(t).has_value(); }},
      {"voice socket", R"({"ptt":0})",
       [](std::string_view t) { return !std::holds_alternative<VoiceInvalid>(parse_voice_command(t)); }, false},
      {"browser-process.json", R"({"pid":7,"created":99})",
       [](std::string_view t) { return parse_browser_record(t).has_value(); }},
      {"last room", R"({"origin":"https://host","server":"s"})",
       [](std::string_view t) { return last_room_from_json(t).has_value(); }},
      {"wingman command", R"({"type":"pulse"})",
       [](std::string_view t) { return parse_wingman_command(t).ok(); }},
      {"yt-dlp search", "{\"entries\":[" + entry + "]}",
       [](std::string_view t) { return !parse_search_entries(t).empty(); }},
      {"yt-dlp metadata", R"({"duration":212,"title":"t"})",
       [](std::string_view t) { return parse_track_metadata(t).has_value(); }},
  };
}

// The reader's valid text with one more member in front.
std::string with_member(const std::string& valid, const std::string& value) {
  return "{\"deep\":" + value + "," + valid.substr(1);
}

std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string nested_objects(size_t levels) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += "{\"a\":";
  return text + "1" + std::string(levels, '}');
}

// Runs `work` on a thread with a 1 MiB stack and waits for it.
void on_small_stack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1 << 20), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(JsonReaders, RefuseANulByteInsideOrAfterTheText) {
  on_small_stack([] {
    for (const auto& reader : readers()) {
      SCOPED_TRACE(reader.name);
      ASSERT_TRUE(reader.accepts(reader.valid));
      using namespace std::string_literals;
      const std::string refused[] = {
          reader.valid + "\0"s,
          reader.valid + "\0garbage"s,
          reader.valid + "\0\xff junk"s,
          reader.valid + " \0 "s,
          "\0"s + reader.valid,
          reader.valid.substr(0, 1) + "\0"s + reader.valid.substr(1),
      };
      for (const auto& text : refused) EXPECT_FALSE(reader.accepts(text)) << text.size() << " bytes";
    }
  });
}

TEST(JsonReaders, RefuseDeepNestingWithoutExhaustingTheStack) {
  on_small_stack([] {
    for (const auto& reader : readers()) {
      SCOPED_TRACE(reader.name);
      // A member nested a little is read past; the limit is well above
      // what any of these texts holds.
      if (reader.skips_members) {
        EXPECT_TRUE(reader.accepts(with_member(reader.valid, nested(JSON_DEPTH_LIMIT - 1))));
      }
      EXPECT_FALSE(reader.accepts(with_member(reader.valid, nested(JSON_DEPTH_LIMIT))));
      // 16 KB and 64 KB of brackets, as a member and as the whole text.
      for (size_t levels : {8000u, 32000u}) {
        EXPECT_FALSE(reader.accepts(with_member(reader.valid, nested(levels)))) << levels;
        EXPECT_FALSE(reader.accepts(with_member(reader.valid, nested_objects(levels)))) << levels;
        EXPECT_FALSE(reader.accepts(nested(levels))) << levels;
      }
    }
  });
}

TEST(JsonReaders, BracketsInStringsDoNotCount) {
  const std::string deep_text = "\"" + nested(200) + "\\\"{{{\"";
  for (const auto& reader : readers()) {
    SCOPED_TRACE(reader.name);
    if (reader.skips_members) {
      EXPECT_TRUE(reader.accepts(with_member(reader.valid, deep_text)));
    }
  }
}

}  // namespace
}  // namespace vantro
