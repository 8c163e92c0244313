/*
 * Points LOCALAPPDATA at a fresh folder under the system temp directory for the length of one test
 * and puts the former value back afterwards. SetUp saves the variable before changing it, so a
 * derived fixture runs the base SetUp first and the base TearDown last. The variable belongs to
 * the whole process, so these tests cannot share a process in parallel.
 */
#pragma once

// A temporary LOCALAPPDATA for account link tests, restored afterwards.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "base/environment.hpp"
#include "base/utf.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantro::test {

// An empty optional removes the variable instead of setting it to an empty string, so one that was
// absent before a test is absent again after it.
inline void set_local_app_data(const std::optional<std::wstring>& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(L"LOCALAPPDATA", value ? value->c_str() : nullptr);
#else
  if (value) {
    setenv("LOCALAPPDATA", wide_to_utf8(*value).c_str(), 1);
  } else {
    unsetenv("LOCALAPPDATA");
  }
#endif
}

// A file of `bytes` whose last write lies `age` back, as a kill of long ago
// would have left it.
inline void plant_file(const std::filesystem::path& path, std::chrono::seconds age, std::string_view bytes = "left") {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement; a later flush would overwrite the
  // back-dated time set next.
  std::ofstream(path, std::ios::binary) << bytes;
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

class AccountFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = environment_variable(L"LOCALAPPDATA");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Until it is seeded, rand() yields the same sequence in each run, so the name can repeat; the
    // removal below clears an earlier run's leftovers.
    base_ = std::filesystem::absolute(std::filesystem::temp_directory_path()) /
            (std::string("vantro-account-") + info->name() + "-" + std::to_string(rand()));
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
    std::filesystem::create_directories(base_);
    set_local_app_data(path_to_wide(base_));
  }
  void TearDown() override {
    set_local_app_data(saved_);
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  std::filesystem::path remembered() const { return base_ / "VantroChat" / "remembered"; }

  std::filesystem::path base_;
  std::optional<std::wstring> saved_;
};

}  // namespace vantro::test
