#pragma once

// A fresh LOCALAPPDATA folder per test, for the stores of the data folder,
// and the byte-exact file helpers their tests share.

#include <algorithm>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/local_app_data.hpp"
#include "base/uuid.hpp"

namespace vantro::testing {

namespace fs = std::filesystem;

// Sets LOCALAPPDATA, or unsets it for nullptr, until the next call;
// restore_local_app_data() puts the value from before back.
inline std::optional<ScopedLocalAppData>& local_app_data_scope() {
  static std::optional<ScopedLocalAppData> scope;
  return scope;
}
inline void set_local_app_data(const fs::path::string_type* value) {
  auto& scope = local_app_data_scope();
  scope.reset();
  if (value == nullptr)
    scope.emplace(std::nullopt);
  else
    scope.emplace(fs::path(*value).wstring());
}
inline void restore_local_app_data() { local_app_data_scope().reset(); }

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
    restore_local_app_data();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(path_to_utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string file_name_;
  fs::path root_, folder_, file_;
};

}  // namespace vantro::testing
