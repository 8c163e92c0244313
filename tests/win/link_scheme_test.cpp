/*
 * Tests the per-user registration of the vantro: link scheme against the real registry under
 * HKEY_CURRENT_USER. Each test starts and ends with the scheme's key removed, so nothing carries
 * over between tests, and keys a test creates have to lie below that root to be cleaned up.
 * Expected values are read and planted with direct registry calls, which keeps the checks
 * independent of the functions under test. The commands are built from this test program's own
 * path, since that is the program the handler check compares with.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/link_scheme_win.hpp"
#include "app/ui_handlers_win.hpp"
#include "base/utf.hpp"

using namespace vantro;

namespace {

struct Value {
  DWORD type = REG_NONE;
  std::wstring data;
};

// Reads a value as stored, without expansion; none when it is missing.
std::optional<Value> read_value(const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[2048] = {};
  // In bytes, not characters: 4096 going in, and the stored size coming out. A larger value makes
  // the call fail and so reads as none.
  DWORD size = sizeof buffer;
  Value value;
  // Without RRF_NOEXPAND an expandable string would come back expanded, and the tests could not
  // see what was really stored.
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.data.assign(buffer, size / sizeof(wchar_t));
  // The size counts the terminator: an empty string comes back as 2 bytes, one character, and is
  // cut to length 0 here.
  if (!value.data.empty() && value.data.back() == L'\0') value.data.pop_back();
  return value;
}

// Sets the key's default value, creating missing parent keys. A failed ASSERT leaves only this
// helper; the calling test runs on.
void write_raw(const wchar_t* key, DWORD type, const std::wstring& data) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminator, hence the + 1.
  ASSERT_EQ(RegSetValueExW(handle, nullptr, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(handle);
}

std::wstring exe_path() {
  wchar_t buffer[MAX_PATH * 4] = {};
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  return std::wstring(buffer, length);
}

constexpr const wchar_t* ROOT = L"Software\\Classes\\vantro";
constexpr const wchar_t* COMMAND = L"Software\\Classes\\vantro\\shell\\open\\command";

class LinkScheme : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(unregister_link_handler().ok()); }
  void TearDown() override { (void)unregister_link_handler(); }
};

}  // namespace

TEST_F(LinkScheme, RegisterWritesTheFourValues) {
  EXPECT_FALSE(is_link_handler());
  auto done = register_link_handler();
  ASSERT_TRUE(done.ok()) << done.error().text();
  const std::wstring exe = exe_path();
  // A null name stands for the key's default value.
  struct Expect {
    const wchar_t* key;
    const wchar_t* name;
    std::wstring data;
  } expected[] = {
      {ROOT, nullptr, L"URL:VantroChat invite"},
      {ROOT, L"URL Protocol", L""},
      {L"Software\\Classes\\vantro\\DefaultIcon", nullptr, L"\"" + exe + L"\",0"},
      {COMMAND, nullptr, L"\"" + exe + L"\" \"%1\""},
  };
  for (const auto& e : expected) {
    auto value = read_value(e.key, e.name);
    ASSERT_TRUE(value) << wide_to_utf8(e.key);
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value->data, e.data) << wide_to_utf8(e.key);
  }
  EXPECT_TRUE(is_link_handler());
  EXPECT_EQ(link_open_command().value(), wide_to_utf8(L"\"" + exe + L"\" \"%1\""));
}

TEST_F(LinkScheme, UnregisterRemovesTheWholeTreeAndAMissingKeyIsFine) {
  // A subkey registration does not write itself, so the removal below succeeds only if it deletes
  // recursively.
  write_raw(L"Software\\Classes\\vantro\\shell\\extra", REG_SZ, L"left by someone");
  ASSERT_TRUE(register_link_handler().ok());
  // Registering leaves other values and subkeys alone.
  EXPECT_TRUE(read_value(L"Software\\Classes\\vantro\\shell\\extra", nullptr));
  ASSERT_TRUE(unregister_link_handler().ok());
  HKEY handle = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, ROOT, 0, KEY_READ, &handle), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(is_link_handler());
  EXPECT_TRUE(unregister_link_handler().ok());
}

TEST_F(LinkScheme, StoredCommandMustNameThisProgram) {
  std::wstring exe = exe_path();
  const std::wstring ours = L"\"" + exe + L"\" \"%1\"";
  std::wstring other_case = ours;
  other_case[1] = static_cast<wchar_t>(iswupper(other_case[1]) ? towlower(other_case[1]) : towupper(other_case[1]));
  write_raw(COMMAND, REG_SZ, other_case);
  EXPECT_TRUE(is_link_handler()) << "a drive letter in the other case still matches";

  write_raw(COMMAND, REG_SZ, L"\"C:\\Other\\other.exe\" \"%1\"");
  EXPECT_FALSE(is_link_handler());
  ASSERT_TRUE(register_link_handler().ok());
  EXPECT_TRUE(is_link_handler()) << "registering writes over another program's command";

  // One trailing blank is enough to fail: the whole command counts, not just the program path in
  // it.
  write_raw(COMMAND, REG_SZ, ours + L" ");
  EXPECT_FALSE(is_link_handler());
  write_raw(COMMAND, REG_EXPAND_SZ, L"\"C:\\Other\\other.exe\" \"%1\"");
  EXPECT_FALSE(is_link_handler());
  // Longer than the 2048-byte buffer.
  write_raw(COMMAND, REG_SZ, std::wstring(1100, L'x'));
  // 1100 characters and the terminator take 2202 bytes.
  EXPECT_FALSE(is_link_handler());
}

// An installer may write the command as an expandable string; read
// expanded, it names this program, so the checkbox shows it ticked and a
// click removes the key rather than writing over it.
TEST_F(LinkScheme, ExpandableCommandNamingThisProgramIsOursAndAClickRemovesIt) {
  const std::wstring exe = exe_path();
  write_raw(COMMAND, REG_EXPAND_SZ, L"\"" + exe + L"\" \"%1\"");
  EXPECT_TRUE(is_link_handler());

  const size_t slash = exe.find_last_of(L'\\');
  ASSERT_NE(slash, std::wstring::npos);
  ASSERT_TRUE(SetEnvironmentVariableW(L"VANTRO_TEST_PROGRAM_DIR", exe.substr(0, slash).c_str()));
  // The tail from substr keeps its leading backslash, so the variable holds the folder without
  // one. It is set in this process only, which is enough because the check expands it here.
  write_raw(COMMAND, REG_EXPAND_SZ, L"\"%VANTRO_TEST_PROGRAM_DIR%" + exe.substr(slash) + L"\" \"%1\"");
  EXPECT_TRUE(is_link_handler());

  // Had the toggle taken the command for another program's, it would have registered instead, and
  // the key would still exist.
  toggle_link_handler(ui_state(), nullptr);
  EXPECT_FALSE(is_link_handler());
  HKEY handle = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, ROOT, 0, KEY_READ, &handle), ERROR_FILE_NOT_FOUND);
}

TEST_F(LinkScheme, WriteRegistryStringCreatesKeysAndEmptyValues) {
  // The name goes in as UTF-8: the bytes C3 A9 must arrive as the single character U+00E9.
  ASSERT_TRUE(write_registry_string("Software\\Classes\\vantro\\a\\b", "Name \xC3\xA9", "").ok());
  auto value = read_value(L"Software\\Classes\\vantro\\a\\b", L"Name \u00e9");
  // An empty value still has to exist; a missing one would read as none.
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(value->data, L"");
}

TEST_F(LinkScheme, ToggleRegistersThenRemovesTheKey) {
  // No checkbox window exists here; the toggle only skips its repaint.
  toggle_link_handler(ui_state(), nullptr);
  EXPECT_TRUE(is_link_handler());
  auto command = read_value(COMMAND, nullptr);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->data, L"\"" + exe_path() + L"\" \"%1\"");
  toggle_link_handler(ui_state(), nullptr);
  EXPECT_FALSE(is_link_handler());
  HKEY handle = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, ROOT, 0, KEY_READ, &handle), ERROR_FILE_NOT_FOUND);
}
