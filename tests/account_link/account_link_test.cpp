/*
 * Tests starting the account link: the keys it appends to the launch URL, the page it serves on
 * loopback, and the rules for the token file's name and the app kind. A typical test starts the
 * link, reads port and token back out of the fragment with keys_of, and sends raw HTTP requests
 * with `get`. The returned handle is kept in a local while requests run. The temporary folder
 * behind LOCALAPPDATA comes from the shared fixture.
 */
#include "account_link/account_link.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "account_link/account_link_fixture.hpp"
#include "net/loopback_test_client.hpp"
#include "base/sha256.hpp"

namespace vantro {
namespace {

namespace fs = std::filesystem;
using test::AccountFolder;
using test::TestClient;

// The port and token that a start put into the fragment.
struct Keys {
  uint16_t port = 0;
  std::string token;
};

// Expects a started URL: without accountPort, std::stoi gets an empty text and throws.
Keys keys_of(const LaunchUrl& url) {
  std::string fragment(url.fragment().value_or(""));
  Keys keys;
  auto value = [&](const std::string& name) {
    size_t at = fragment.find(name + "=");
    if (at == std::string::npos) return std::string();
    // Skips the name and the "=". In "accountPort=5123&accountToken=x" the value starts at 12 and
    // the "&" is at 16, giving the 4 characters "5123". For a last key find returns npos, and
    // substr stops at the end of the text.
    at += name.size() + 1;
    return fragment.substr(at, fragment.find('&', at) - at);
  };
  keys.port = static_cast<uint16_t>(std::stoi(value("accountPort")));
  keys.token = value("accountToken");
  return keys;
}

// Opens a new connection for each request; none when the port cannot be reached.
std::optional<test::HttpAnswer> get(uint16_t port, const std::string& request) {
  TestClient client;
  if (!client.connect(port)) return std::nullopt;
  return client.request(request);
}

using AccountLinkStart = AccountFolder;

TEST_F(AccountLinkStart, AppendsItsKeysAfterTheFragmentText) {
  // A missing and an empty fragment both get the keys without a leading "&"; only existing text is
  // followed by one.
  const struct {
    std::optional<std::string> fragment;
    std::string prefix;
  } cases[] = {{std::nullopt, ""}, {"", ""}, {"server=alpha", "server=alpha&"}};
  for (const auto& c : cases) {
    LaunchUrl url("https", "chat.example", std::nullopt);
    if (c.fragment) url.set_fragment(*c.fragment);
    auto handle = start_account_link(url);
    ASSERT_TRUE(handle.ok()) << handle.error().text();
    const Keys keys = keys_of(url);
    EXPECT_EQ(url.fragment().value(),
              c.prefix + "accountPort=" + std::to_string(keys.port) + "&accountToken=" + keys.token +
                  "&appVersion=0.11.0&appKind=" + std::string(app_kind()));
    // The text form of a UUID: 32 digits and 4 hyphens.
    EXPECT_EQ(keys.token.size(), 36u);
  }
  // The start itself creates the folder; the fixture only makes its base.
  EXPECT_TRUE(fs::is_directory(remembered()));
}

// An unset variable and a relative path fail with different error kinds, and neither may change
// the URL or create a folder.
TEST_F(AccountLinkStart, UnusableLocalAppDataStartsNothing) {
  const std::optional<std::wstring> values[] = {std::nullopt, L"relative\\folder"};
  for (const auto& value : values) {
    test::set_local_app_data(value);
    LaunchUrl url("https", "chat.example", std::nullopt);
    url.set_fragment("server=alpha");
    const std::string before = url.href();
    auto handle = start_account_link(url);
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error().kind, value ? ErrorKind::invalid_input : ErrorKind::not_found);
    EXPECT_EQ(url.href(), before);
  }
  // The backslash separates folders on Windows but is part of a single name elsewhere, so both
  // spellings are checked.
  EXPECT_FALSE(fs::exists("relative\\folder"));
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_FALSE(fs::exists(remembered()));
}

TEST_F(AccountLinkStart, ServesTheFramePageOnExactPaths) {
  // A port other than the scheme's default has to appear in the origin, both in the policy's
  // frame-ancestors and in the page's data-parent.
  LaunchUrl url("https", "chat.example", 8443);
  auto handle = start_account_link(url);
  ASSERT_TRUE(handle.ok());
  const Keys keys = keys_of(url);
  const std::string base = "/account/" + keys.token;

  auto page = get(keys.port, "GET " + base + "/frame HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->header("cache-control"), "no-store");
  EXPECT_EQ(page->header("referrer-policy"), "no-referrer");
  const std::string host = "127.0.0.1:" + std::to_string(keys.port);
  EXPECT_EQ(page->header("content-security-policy"),
            "default-src 'none'; script-src 'self'; connect-src 'self' ws://" + host +
                "; frame-ancestors https://chat.example:8443; base-uri 'none'");
  EXPECT_EQ(page->body,
            "<!doctype html><html lang=en data-parent=\"https://chat.example:8443\"><meta charset=utf-8>"
            "<title>VantroChat local link</title><script src=/account-frame.js defer></script></html>");

  // A trailing slash or another token finds no route, while a known path with the wrong method is
  // told apart by 405.
  const std::pair<std::string, int> cases[] = {
      {"GET " + base + "/frame/", 404},
      {"GET /account/00000000-0000-4000-8000-000000000000/frame", 404},
      {"POST " + base + "/frame", 405},
  };
  for (const auto& [line, status] : cases) {
    auto answer = get(keys.port, line + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(answer) << line;
    EXPECT_EQ(answer->status, status) << line;
  }
}

// The digest turns the origin into 64 hexadecimal digits, which avoids characters such as ":" and
// "/" that a file name cannot hold on Windows.
TEST_F(AccountLinkStart, TokenFileIsNamedByTheOriginDigest) {
  EXPECT_EQ(remembered_token_path(remembered(), "https://chat.example"),
            remembered() / (to_hex(sha256("https://chat.example")) + ".dat"));
}

TEST_F(AccountLinkStart, AppKindLooksForARegularUninstallerBesideTheProgram) {
  const fs::path program = base_ / "VantroChat.exe";
  const fs::path uninstaller = base_ / "unins000.exe";
  EXPECT_EQ(app_kind_for(program), "portable");
  // A directory of the right name does not count as an uninstaller.
  fs::create_directory(uninstaller);
  EXPECT_EQ(app_kind_for(program), "portable");
  fs::remove(uninstaller);
  std::ofstream(uninstaller) << "MZ";
  EXPECT_EQ(app_kind_for(program), "setup");
  EXPECT_EQ(app_kind_for("VantroChat.exe"), "portable");  // no folder

  const fs::path other = base_ / "elsewhere";
  fs::create_directory(other);
  std::error_code ec;
  fs::create_symlink(uninstaller, other / "unins000.exe", ec);
  // Creating links can need a privilege on Windows; the checks above have already run by then.
  if (ec) GTEST_SKIP() << "no symbolic links here";
  // The link is followed, so one that leads to a regular file counts like the file itself.
  EXPECT_EQ(app_kind_for(other / "VantroChat.exe"), "setup");
  fs::remove(uninstaller);  // a dangling link is no file
  EXPECT_EQ(app_kind_for(other / "VantroChat.exe"), "portable");
}

}  // namespace
}  // namespace vantro
