#pragma once

// Shared by the music helper's tests: a data folder of the test's own
// (LOCALAPPDATA pointed at it) and a child runner that records commands and
// answers from a script.

#include <cstdlib>
#include <cwchar>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/environment.hpp"
#include "base/file_io.hpp"
#include "base/utf.hpp"
#include "base/uuid.hpp"
#include "music_helper/child_runner.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantro::testing_support {

namespace fs = std::filesystem;

inline void set_env(const wchar_t* name, const std::optional<std::wstring>& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
#else
  std::string key = wide_to_utf8(name);
  if (value) {
    setenv(key.c_str(), wide_to_utf8(*value).c_str(), 1);
  } else {
    unsetenv(key.c_str());
  }
#endif
}

// A fresh LOCALAPPDATA for one test, its name starting with `prefix`; its
// tools folder is tools().
class DataFolder {
 public:
  explicit DataFolder(std::wstring_view prefix = L"vantro-music-") {
    root_ = join_path(fs::absolute(fs::temp_directory_path()), std::wstring(prefix) + utf8_to_wide(new_uuid_v4()));
    fs::create_directories(root_);
    set_env(L"LOCALAPPDATA", path_to_wide(root_));
  }
  ~DataFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root() const { return root_; }
  fs::path tools() const { return root_ / "VantroChat" / "tools"; }
  void write(const std::string& name, std::string_view bytes) const {
    fs::create_directories(tools());
    ASSERT_TRUE(write_whole_file(tools() / name, bytes).ok());
  }

 private:
  fs::path root_;
};

// The recorded command as UTF-8 texts: program, then the arguments.
inline std::vector<std::string> command_texts(const ChildCommand& command) {
  std::vector<std::string> texts;
  for (const auto& argument : command.arguments) texts.push_back(wide_to_utf8(argument));
  return texts;
}

// A scripted runner: each run is recorded, then answered by the handler.
class FakeRunner {
 public:
  using Handler = std::function<OsResult<ChildOutput>(const ChildCommand&)>;
  explicit FakeRunner(Handler handler) {
    handler_ = std::move(handler);
    set_child_runner(&FakeRunner::run);
  }
  ~FakeRunner() {
    set_child_runner(nullptr);
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
    runs_.clear();
  }
  static std::vector<ChildCommand> runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  static OsResult<ChildOutput> run(const ChildCommand& command) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      runs_.push_back(command);
      handler = handler_;
    }
    return handler(command);
  }
  static inline std::mutex mutex_;
  static inline Handler handler_;
  static inline std::vector<ChildCommand> runs_;
};

inline ChildOutput output_of(std::string out, bool success = true, std::string err = {}) {
  return ChildOutput{std::move(out), success, std::move(err)};
}

}  // namespace vantro::testing_support
