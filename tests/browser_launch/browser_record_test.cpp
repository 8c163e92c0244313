/*
 * Checks the record of the browser process: its JSON form, the profile folder and launch
 * arguments, and the choice between a recorded browser and a newly launched one.
 * record_browser_process_with gets a process query, a data folder, the launched pid and a sink; a
 * recorded browser that still runs is published, otherwise the launched one is written to
 * browser-process.json and published. The tests replace the process query and sink with fakes, and
 * one goes through the real slot. The profile folder is set once per process, so test order
 * matters.
 */
#include "browser_launch/browser_record.hpp"

#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "url/unicode.hpp"
#include "base/file_io.hpp"
#include "base/utf.hpp"
#include "zero_metrics/zero_metrics.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantro {
namespace {

namespace fs = std::filesystem;

// Sets a variable for the whole process, or removes it when value is empty. Nothing restores the
// old value, so a test must set what it relies on.
void set_env(const wchar_t* name, const std::optional<std::wstring>& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
#else
  std::string key(name, name + wcslen(name));
  if (value) {
    setenv(key.c_str(), wide_to_utf8(*value).c_str(), 1);
  } else {
    unsetenv(key.c_str());
  }
#endif
}

// Returns an empty folder that exists. The process id in the name keeps parallel test programs
// apart, and removing the folder first clears what an aborted run left behind. The name passes
// through char8_t so that it is read as UTF-8; a plain char path on Windows would use the active
// code page and garble names such as "Upper-ÄÖ".
fs::path fresh_folder(const std::string& name) {
  const std::string leaf = "vantro-record-" + name + "-" + std::to_string(current_process_id());
  auto folder = fs::absolute(fs::temp_directory_path()) /
                fs::path(std::u8string(reinterpret_cast<const char8_t*>(leaf.data()), leaf.size()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string utf8_of(const fs::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Reads at most 4096 bytes. A failed read returns a marker that matches no expected content, so
// the comparison fails visibly instead of dereferencing an empty result.
std::string read_text(const fs::path& path) {
  auto bytes = read_file_prefix(path, 4096);
  return bytes ? *bytes : std::string("<unreadable>");
}

TEST(BrowserRecordFile, WrittenCompactly) {
  EXPECT_EQ(browser_record_json({4242, 133500000000000000ull}), "{\"pid\":4242,\"created\":133500000000000000}");
  // The largest 32-bit pid and 64-bit creation time must come out digit for digit, which a detour
  // through a double could not do above 2^53.
  EXPECT_EQ(browser_record_json({4294967295u, 18446744073709551615ull}),
            "{\"pid\":4294967295,\"created\":18446744073709551615}");
}

TEST(BrowserRecordFile, ReaderTable) {
  const std::optional<Browser> B{Browser{7, 99}};
  // Members may come in any order, and an array is read as pid, then created. Numbers must be
  // plain integers within range: 7.0 and 9.9e1 are refused although their values are whole, and
  // 4294967296 is one more than a 32-bit pid can hold.
  const struct {
    const char* text;
    std::optional<Browser> expected;
  } cases[] = {
      {R"({"pid":7,"created":99})", B},
      {R"({"created":99,"pid":7})", B},
      {R"({"pid":7,"x":{"a":[1,2.5,"s",null]},"created":99,"y":-3.5e9})", B},
      {" \t\r\n{\"pid\":7,\"created\":99} \n", B},
      {"[7,99]", B},
      {"[7,99,1]", std::nullopt},
      {"[7]", std::nullopt},
      {"[]", std::nullopt},
      {R"({"pid":7})", std::nullopt},
      {R"({"created":99})", std::nullopt},
      {R"({"pid":7,"pid":8,"created":99})", std::nullopt},
      // a skipped member is skipped whole; a repeat at the top level is not
      {R"({"pid":7,"x":{"a":1,"a":2},"created":99,"y":[{"b":1,"b":{}}]})", B},
      {R"({"pid":7,"created":99,"x":1,"x":1})", std::nullopt},
      {R"({"pid":"7","created":99})", std::nullopt},
      {R"({"pid":-7,"created":99})", std::nullopt},
      {R"({"pid":4294967296,"created":99})", std::nullopt},
      {R"({"pid":4294967295,"created":18446744073709551615})", Browser{4294967295u, 18446744073709551615ull}},
      {R"({"pid":7,"created":18446744073709551616})", std::nullopt},
      {R"({"pid":7.0,"created":99})", std::nullopt},
      {R"({"pid":7,"created":9.9e1})", std::nullopt},
      {R"({"pid":7,"created":99}x)", std::nullopt},
      {R"({"pid":7,"created":99}{})", std::nullopt},
      {"\xEF\xBB\xBF{\"pid\":7,\"created\":99}", std::nullopt},
      {"\f{\"pid\":7,\"created\":99}", std::nullopt},
      {"7", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_browser_record(c.text);
    EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    // Compare contents only when both sides have a value; the check above already reports a
    // mismatch in presence.
    if (parsed && c.expected) {
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    }
  }
}

TEST(BrowserProfile, DataFolderRule) {
#ifdef _WIN32
  EXPECT_EQ(data_folder_from(L"C:\\Users\\A\\AppData\\Local")->wstring(), L"C:\\Users\\A\\AppData\\Local\\VantroChat");
  EXPECT_EQ(data_folder_from(L"C:\\Local\\")->wstring(), L"C:\\Local\\VantroChat");
  EXPECT_EQ(data_folder_from(L"\\\\server\\share\\u")->wstring(), L"\\\\server\\share\\u\\VantroChat");
  // A path without a drive, or a drive without a root, depends on the current drive or directory
  // and is refused.
  EXPECT_FALSE(data_folder_from(L"\\Local"));
  EXPECT_FALSE(data_folder_from(L"C:Local"));
  EXPECT_EQ(browser_profile_folder(L"C:\\L\\VantroChat").wstring(), L"C:\\L\\VantroChat\\Browser");
#else
  EXPECT_EQ(data_folder_from(L"/home/a/local")->wstring(), L"/home/a/local/VantroChat");
  EXPECT_EQ(data_folder_from(L"/home/a/local/")->wstring(), L"/home/a/local/VantroChat");
#endif
  EXPECT_FALSE(data_folder_from(std::nullopt));
  EXPECT_FALSE(data_folder_from(L""));
  EXPECT_FALSE(data_folder_from(L"relative\\local"));
}

TEST(BrowserProfile, ArgumentsFollowTheAppArgument) {
  auto local = fresh_folder("Args-Upper");
  set_env(L"LOCALAPPDATA", utf8_to_wide(utf8_of(local)));
  BrowserCommand command{"browser.exe", {L"--app=http://127.0.0.1:1/open"}};
  auto folder = add_browser_profile_args(command);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::is_directory(local / "VantroChat"));
  // The app argument already present stays first, and the profile path keeps its upper case
  // letters; lower-casing applies to BROWSER_PROFILE_DIR alone.
  const std::vector<std::wstring> expected = {
      L"--app=http://127.0.0.1:1/open",
      L"--user-data-dir=" + utf8_to_wide(utf8_of(local / "VantroChat" / "Browser")),
      L"--no-first-run",
      L"--no-default-browser-check",
      L"--disable-sync",
      L"--disable-features=msImplicitSignin,msEdgeSignin",
  };
  EXPECT_EQ(command.arguments, expected);
  EXPECT_FALSE(fs::exists(local / "VantroChat" / "Browser"));  // the browser makes it

  // With the variable unset or relative there is no data folder. The call reports failure and must
  // leave the command as it was, without a partial set of arguments.
  for (std::optional<std::wstring> bad : {std::optional<std::wstring>(), std::optional<std::wstring>(L"rel")}) {
    set_env(L"LOCALAPPDATA", bad);
    BrowserCommand other{"browser.exe", {L"--app=x"}};
    EXPECT_FALSE(add_browser_profile_args(other));
    EXPECT_EQ(other.arguments.size(), 1u);
  }
  // A file where the data folder should be: not usable.
  auto blocked = fresh_folder("blocked");
  { std::ofstream(blocked / "VantroChat") << "x"; }
  set_env(L"LOCALAPPDATA", utf8_to_wide(utf8_of(blocked)));
  BrowserCommand other{"browser.exe", {L"--app=x"}};
  EXPECT_FALSE(add_browser_profile_args(other));
  EXPECT_EQ(other.arguments.size(), 1u);
  fs::remove_all(local);
  fs::remove_all(blocked);
}

// Processes the fake system knows, by pid: their creation times.
struct FakeProcesses {
  std::map<uint32_t, uint64_t> running;
  // Builds the process query over running, which it reads at call time through this, so the object
  // must outlive the result. The own pid ends up in the temporary file's name, as in
  // browser-process-777.tmp.
  BrowserRecordSystem system(uint32_t own = 555) {
    return BrowserRecordSystem{[this](uint32_t pid) -> std::optional<ProcessInfo> {
                                 auto found = running.find(pid);
                                 // An unknown pid is how a test expresses that a process has
                                 // ended.
                                 if (found == running.end()) return std::nullopt;
                                 ProcessInfo info;
                                 info.created = found->second;
                                 return info;
                               },
                               own};
  }
};

// Collects what is published, so a test can check both the value and that it came exactly once.
// The sink holds this and must not outlive the object.
struct Published {
  std::vector<Browser> values;
  std::function<void(const Browser&)> sink() {
    return [this](const Browser& b) { values.push_back(b); };
  }
};

// Runs first of the record tests: the profile folder is set once per process.
TEST(RecordBrowserProcess, ProfileFolderIsSetOnceLowerCased) {
  FakeProcesses processes;
  processes.running = {{20, 200}};
  Published published;
  // No data folder: nothing happens at all.
  record_browser_process_with(processes.system(), std::nullopt, 20, published.sink());
  EXPECT_TRUE(published.values.empty());
  // Process 20 is running, so the missing folder alone is what stops both the publishing and the
  // profile folder.
  EXPECT_FALSE(BROWSER_PROFILE_DIR.get());

  // The non-ASCII capitals show that lower-casing is not limited to A to Z.
  auto folder = fresh_folder("Upper-ÄÖ");
  record_browser_process_with(processes.system(), folder, 20, published.sink());
  ASSERT_TRUE(BROWSER_PROFILE_DIR.get());
  EXPECT_EQ(std::string(*BROWSER_PROFILE_DIR.get()),
            to_lower_full(utf8_of(folder / "Browser")));
  EXPECT_NE(BROWSER_PROFILE_DIR.get()->find("upper-\xC3\xA4\xC3\xB6"), std::string::npos);

  auto other = fresh_folder("other");
  record_browser_process_with(processes.system(), other, 20, published.sink());
  EXPECT_NE(BROWSER_PROFILE_DIR.get()->find("upper-"), std::string::npos);  // the first value stays
  fs::remove_all(folder);
  fs::remove_all(other);
}

TEST(RecordBrowserProcess, KeepsARunningRecordedBrowser) {
  auto folder = fresh_folder("keep");
  const auto file = folder / "browser-process.json";
  // The member order and the extra member differ from what browser_record_json writes, so any
  // rewrite of the file would change its text.
  ASSERT_TRUE(write_whole_file(file, R"({"created":100,"pid":10,"extra":[1]})"));
  FakeProcesses processes;
  processes.running = {{10, 100}, {20, 200}};
  Published published;
  record_browser_process_with(processes.system(), folder, 20, published.sink());
  ASSERT_EQ(published.values.size(), 1u);
  // Pid 10 runs with the recorded creation time 100, so it is kept although the launched browser
  // 20 runs too.
  EXPECT_EQ(published.values[0], (Browser{10, 100}));
  EXPECT_EQ(read_text(file), R"({"created":100,"pid":10,"extra":[1]})");  // not rewritten
  fs::remove_all(folder);
}

TEST(RecordBrowserProcess, RecordsTheLaunchedBrowserOtherwise) {
  const struct {
    const char* name;
    std::optional<std::string> stored;
  } cases[] = {
      {"no file", std::nullopt},
      {"ended", R"({"pid":10,"created":100})"},
      {"pid reused", R"({"pid":30,"created":100})"},
      {"pid a string", R"({"pid":"10","created":100})"},
      {"pid negative", R"({"pid":-10,"created":100})"},
      {"pid too large", R"({"pid":4294967296,"created":100})"},
      {"garbage", "not json"},
  };
  for (const auto& c : cases) {
    auto folder = fresh_folder("launched");
    const auto file = folder / "browser-process.json";
    if (c.stored) {
      ASSERT_TRUE(write_whole_file(file, *c.stored));
    }
    FakeProcesses processes;
    // Pid 10 is absent, so its record has ended. Pid 30 runs but was created at 300 and not at the
    // recorded 100, so it is another process that got the same number.
    processes.running = {{20, 200}, {30, 300}};
    Published published;
    record_browser_process_with(processes.system(777), folder, 20, published.sink());
    ASSERT_EQ(published.values.size(), 1u) << c.name;
    EXPECT_EQ(published.values[0], (Browser{20, 200})) << c.name;
    EXPECT_EQ(read_text(file), R"({"pid":20,"created":200})") << c.name;
    // The record is written to a temporary file and renamed into place, so nothing may remain
    // under the temporary name.
    EXPECT_FALSE(fs::exists(folder / "browser-process-777.tmp")) << c.name;
    fs::remove_all(folder);
  }
}

TEST(RecordBrowserProcess, LaunchedBrowserAlreadyGone) {
  auto folder = fresh_folder("gone");
  const auto file = folder / "browser-process.json";
  ASSERT_TRUE(write_whole_file(file, R"({"pid":10,"created":100})"));
  FakeProcesses processes;  // nothing runs
  Published published;
  record_browser_process_with(processes.system(), folder, 20, published.sink());
  EXPECT_TRUE(published.values.empty());
  // Without a creation time for pid 20 there is nothing to record, and the old record stays
  // although its process has ended too.
  EXPECT_EQ(read_text(file), R"({"pid":10,"created":100})");
  fs::remove_all(folder);
}

TEST(RecordBrowserProcess, FailedWriteStillPublishes) {
  auto folder = fresh_folder("blocked-write");
  // A directory where the record should go: the rename fails.
  fs::create_directories(folder / "browser-process.json" / "x");
  FakeProcesses processes;
  processes.running = {{20, 200}};
  Published published;
  record_browser_process_with(processes.system(888), folder, 20, published.sink());
  ASSERT_EQ(published.values.size(), 1u);
  // Publishing does not depend on the file: the running program learns of the browser even when
  // the record cannot be stored.
  EXPECT_EQ(published.values[0], (Browser{20, 200}));
  // The temporary file is removed after the failed rename too.
  EXPECT_FALSE(fs::exists(folder / "browser-process-888.tmp"));
  fs::remove_all(folder);
}

TEST(RecordBrowserProcess, PublishesThroughTheHandle) {
  auto folder = fresh_folder("handle");
  auto [handle, reader] = make_browser_slot();
  // A new slot holds no value yet. The version seen here is the baseline for detecting the publish
  // below.
  EXPECT_FALSE(reader.read_and_mark_seen());
  const auto before = reader.seen();
  // This process is alive, so the real process query answers for it.
  record_browser_process(handle, folder, current_process_id());
  EXPECT_GT(reader.slot()->version(), before);
  auto published = reader.read_and_mark_seen();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->pid, current_process_id());
  // The creation time must come from the same process query, since a later run compares it to
  // recognise the process.
  EXPECT_EQ(published->created, process_info(current_process_id())->created);
  EXPECT_EQ(parse_browser_record(read_text(folder / "browser-process.json")), published);
  // The lowest version bit tells the state: even while the handle is alive, odd once it has been
  // dropped.
  EXPECT_EQ(reader.slot()->version() & 1, 0u);
  { ZeroMetricsHandle dropped = std::move(handle); }
  EXPECT_EQ(reader.slot()->version() & 1, 1u);  // closed
  fs::remove_all(folder);
}

TEST(UnicodeLower, DefaultMapping) {
  EXPECT_EQ(to_lower_full("C:\\USERS\\Ab\\VantroChat"), "c:\\users\\ab\\vantrochat");
  EXPECT_EQ(to_lower_full("ÄÖÜ ÀÉ Ā Ǆ Σ Ω Ж Ա Ꭰ Ａ 𐐀"), "äöü àé ā ǆ σ ω ж ա ꭰ ａ 𐐨");
  // One character becomes two, i and the combining dot U+0307, so the result can be longer than
  // the input: two bytes turn into three here.
  EXPECT_EQ(to_lower_full("İ"), "i\xCC\x87");
  // This is lower-casing and not case folding: ß and ſ are already lower case and stay, where
  // folding would give ss and s.
  EXPECT_EQ(to_lower_full("äß ā ǅ 1 ſ K Å"), "äß ā ǆ 1 ſ k å");
}

}  // namespace
}  // namespace vantro
