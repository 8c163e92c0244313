#pragma once

// A fresh LOCALAPPDATA folder per test, for the stores of the data folder,
// and the byte-exact file helpers their tests share.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/uuid.hpp"

namespace vantro::testing {

namespace fs = std::filesystem;

// Sets LOCALAPPDATA, or unsets it for nullptr.
inline void set_local_app_data(const fs::path::string_type* value) {
#ifdef _WIN32
  _wputenv_s(L"LOCALAPPDATA", value != nullptr ? value->c_str() : L"");
#else
  if (value != nullptr)
    setenv("LOCALAPPDATA", value->c_str(), 1);
  else
    unsetenv("LOCALAPPDATA");
#endif
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// LOCALAPPDATA is a new temporary folder (removed afterwards); folder_ is
// its "VantroChat", file_ the store's file in it.
class LocalAppDataTest : public ::testing::Test {
 protected:
  explicit LocalAppDataTest(std::string file_name) : file_name_(std::move(file_name)) {}
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("store-" + new_uuid_v4());
    fs::create_directories(root_);
    set_local_app_data(&root_.native());
    folder_ = root_ / "VantroChat";
    file_ = folder_ / file_name_;
  }
  void TearDown() override {
    set_local_app_data(nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string file_name_;
  fs::path root_, folder_, file_;
};

}  // namespace vantro::testing
