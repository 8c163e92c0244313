/*
 * Checks the file helpers against real files: atomic replacement, bounded and piecewise reading,
 * and folder creation. Each test gets its own temporary folder, made in SetUp with create_folders
 * and removed in TearDown, so a fault in create_folders stops the other tests as well. Failures
 * are provoked with real obstacles, such as a folder where a file should go or a missing parent.
 */
#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "base/uuid.hpp"

using namespace vantro;
namespace fs = std::filesystem;

namespace {

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantro-file-io-" + new_uuid_v4());
    // The nested folder also serves the tests: "a" is the one entry present at the start, and
    // holding "b" makes it a non-empty obstacle for a rename.
    ASSERT_TRUE(create_folders(dir_ / "a" / "b").ok());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Counts direct entries only, so "a" with "b" inside counts as one.
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

}  // namespace

TEST_F(FileIo, AtomicWriteReplacesTargetAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "store.json";
  ASSERT_TRUE(atomic_write_file(target, dir_ / "store-1.tmp", "old").ok());
  // The first write creates the target and the second has to replace it. Different temporary names
  // mean that a leftover from either would raise the entry count.
  ASSERT_TRUE(atomic_write_file(target, dir_ / "store-2.tmp", "new contents").ok());
  auto read = read_file_prefix(target, 1000);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "new contents");
  EXPECT_EQ(entries(), 2u);  // the folder "a" and the target
}

TEST_F(FileIo, FailedRenameDeletesTheTemporaryFileAndKeepsTheTarget) {
  // A folder in the target's place makes the rename fail.
  const fs::path target = dir_ / "a";
  const fs::path temp = dir_ / "a-x.tmp";
  auto result = atomic_write_file(target, temp, "data");
  ASSERT_FALSE(result.ok());
  // The data was meant for this file, so it must be cleaned up even though the write ends in an
  // error.
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(fs::is_directory(target / "b"));
}

TEST_F(FileIo, FailedWriteReportsTheSystemError) {
  // The temporary file's folder doesn't exist, so the failure comes before there is anything to
  // rename.
  auto result = atomic_write_file(dir_ / "x", dir_ / "missing" / "x.tmp", "data");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::not_found);
  ASSERT_TRUE(result.error().code.has_value());
  EXPECT_NE(result.error().text().find(" (os error "), std::string::npos);
}

TEST_F(FileIo, ReadPrefixStopsAtTheLimit) {
  ASSERT_TRUE(write_whole_file(dir_ / "big", std::string(50000, 'x')).ok());
  // Reaching the limit is a success with a cut result: 16385 of the 50000 bytes come back.
  auto read = read_file_prefix(dir_ / "big", 16385);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->size(), 16385u);
  auto missing = read_file_prefix(dir_ / "none", 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
}

TEST_F(FileIo, ReadPiecesHandsOverTheWholeFileInOrder) {
  std::string content;
  // The letters repeat every 23 bytes, so dropping or swapping blocks of a power-of-two size
  // shifts the pattern and shows up in the comparison.
  for (int i = 0; i < 200000; ++i) content.push_back(static_cast<char>('a' + i % 23));
  ASSERT_TRUE(write_whole_file(dir_ / "big", content).ok());
  std::string joined;
  size_t pieces = 0;
  ASSERT_TRUE(read_file_pieces(dir_ / "big", [&](std::string_view piece) {
                joined.append(piece);
                ++pieces;
              }).ok());
  EXPECT_EQ(joined, content);
  EXPECT_GE(pieces, 4u);  // never the whole file at once
  auto missing = read_file_pieces(dir_ / "none", [](std::string_view) {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
}

TEST_F(FileIo, CreateFoldersMakesEveryMissingLevelAndKeepsWhatExists) {
  const fs::path deep = dir_ / "x" / "y" / "z";
  ASSERT_TRUE(create_folders(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  ASSERT_TRUE(write_whole_file(deep / "kept", "1").ok());
  // Existing folders count as success, and their contents must stay.
  ASSERT_TRUE(create_folders(deep).ok());
  ASSERT_TRUE(create_folders(dir_ / "x").ok());
  EXPECT_TRUE(fs::exists(deep / "kept"));

  // A file where a folder belongs, at the end or on the way.
  auto over_file = create_folders(deep / "kept");
  ASSERT_FALSE(over_file.ok());
  // Here the file stands in the middle of the path, so the level below it can't be made.
  auto through_file = create_folders(deep / "kept" / "below");
  ASSERT_FALSE(through_file.ok());
}

#ifdef _WIN32
// Folder redirection gives LOCALAPPDATA as a device or UNC path, which this
// C++ runtime's own folder creation does not handle.
TEST_F(FileIo, CreateFoldersUnderADevicePath) {
  // Windows doesn't resolve a path with this prefix against the current folder, so it has to be
  // absolute first.
  const std::wstring device = L"\\\\?\\" + fs::absolute(dir_).native();
  const fs::path deep(device + L"\\new\\VantroChat\\remembered");
  auto made = create_folders(deep);
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_TRUE(fs::is_directory(dir_ / "new" / "VantroChat" / "remembered"));
  // The trailing separator leaves an empty last part, which must not make an existing folder fail.
  ASSERT_TRUE(create_folders(fs::path(device + L"\\new\\")).ok());
}
#endif
