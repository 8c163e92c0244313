/*
 * Gives the test tools a common layer over the Win32 and Winsock calls: text conversion, JSON
 * output, environment and argument access, file and log writing, window and process lookups, and a
 * small HTTP client. Windows calls are made with UTF-16 text, while JSON, file contents and
 * printed output are UTF-8 or raw bytes. Failures come back as an empty optional, false, an empty
 * string, 0 or an error text, so a tool picks its own exit code. For HTTP, parse_http_url splits
 * an address and http_exchange does the network work and fills one HttpAnswer. winsock2.h has to
 * stay ahead of windows.h, which could otherwise pull in the older, clashing winsock.h.
 */
#pragma once

// Small pieces shared by the end-to-end test tools (console programs run
// under Wine by tests/e2e/harness.py). Header only: every tools/*.cpp file
// becomes its own program.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf.hpp"

namespace vantro::tools {

using Json = nlohmann::ordered_json;

inline std::string narrow(std::wstring_view text) { return wide_to_utf8(text); }
inline std::wstring widen(std::string_view text) { return utf8_to_wide(text); }

// JSON text on one line; invalid UTF-8 becomes U+FFFD instead of throwing.
inline std::string json_line(const Json& value) {
  // Indent -1 gives the compact form, and line breaks inside strings are escaped, so the newline
  // added here is the only one. A reader can therefore split output and logs by line.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Writes bytes to standard output unchanged (no CRLF translation), so the
// harness reads exactly what was printed even through Wine's pipes.
inline void write_stdout(std::string_view bytes) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile may take only part of the bytes, so the loop drops what was written and goes on. A
    // success with zero bytes also ends it, since nothing would shrink and the loop could spin
    // forever.
    if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0)
      return;
    bytes.remove_prefix(written);
  }
}

// Makes one attempt and drops the result, so a tool still reaches its exit code when standard
// error is closed or missing.
inline void write_stderr(std::string_view bytes) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

inline void print_json(const Json& value) { write_stdout(json_line(value)); }

// The value of an environment variable; nothing when unset. An empty value
// counts as set.
inline std::optional<std::wstring> get_env(const wchar_t* name) {
  // The size query returns 0 on failure, and the error code tells an unset variable from other
  // cases. Clearing the code first keeps a stale one from being read as "not found".
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(size, L'\0');
  DWORD got = GetEnvironmentVariableW(name, value.data(), size);
  // The first call counts the terminating null and the second does not: for "abc" size is 4 and
  // got is 3, so the resize drops the null.
  value.resize(got);
  return value;
}

// Accepts decimal, or hexadecimal after 0x, and the whole text must be digits: a sign, a space or
// empty text gives nothing. A leading zero does not mean octal, so "010" is 10. "0x" alone stays
// in base 10 and fails on the x.
inline std::optional<uint64_t> parse_uint(std::wstring_view text) {
  if (text.empty()) return std::nullopt;
  int base = 10;
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  for (wchar_t c : text) {
    int digit;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    else if (base == 16 && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    else if (base == 16 && c >= L'A' && c <= L'F') digit = c - L'A' + 10;
    else return std::nullopt;
    // Tests for overflow before multiplying, because unsigned arithmetic would wrap silently. In
    // base 10 with value 1844674407370955161, digit 5 passes and gives exactly UINT64_MAX, while
    // digit 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// Strips one minus and leaves the rest to parse_uint, so "-0x10" is -16 and "--5" is refused. The
// magnitude may not exceed INT64_MAX, which keeps the negation from overflowing but also excludes
// INT64_MIN.
inline std::optional<int64_t> parse_int(std::wstring_view text) {
  bool negative = !text.empty() && text[0] == L'-';
  if (negative) text.remove_prefix(1);
  auto value = parse_uint(text);
  if (!value || *value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return negative ? -static_cast<int64_t>(*value) : static_cast<int64_t>(*value);
}

// Milliseconds since the Unix epoch, comparable with Python's time.time().
inline int64_t unix_ms() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  // FILETIME counts 100-nanosecond steps from 1601, so dividing by 10000 gives milliseconds, and
  // the constant is the span from 1601 to 1970 in milliseconds.
  return static_cast<int64_t>(t.QuadPart / 10000) - 11644473600000LL;
}

inline std::wstring module_path() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

// The result has no trailing separator, so callers add their own, as setup_from does. A path
// without any separator gives the current folder, ".".
inline std::wstring module_dir() {
  std::wstring path = module_path();
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// Quotes one argument by the rules CommandLineToArgvW and the C runtime
// undo: backslashes are literal except before a quote.
inline std::wstring quote_arg(std::wstring_view arg) {
  // An empty argument must take the quoted path, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote itself: a\"b becomes
    // "a\\\"b".
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

inline std::wstring join_command_line(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const auto& arg : args) {
    if (!line.empty()) line += L' ';
    line += quote_arg(arg);
  }
  return line;
}

// Element 0 is the program itself, so callers read their arguments from index 1. A failed parse
// gives an empty vector, which a size check below 2 also catches.
inline std::vector<std::wstring> own_arguments() {
  std::vector<std::wstring> args;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

// The default argument is evaluated at the call, before the body makes calls of its own that could
// change the last error. Winsock callers pass WSAGetLastError() instead.
inline std::string last_error_text(DWORD code = GetLastError()) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the function stores a new buffer's address in text, hence the cast and
  // the LocalFree. IGNORE_INSERTS is needed because no values are supplied for placeholders such
  // as %1.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n ? narrow(std::wstring_view(text, n)) : std::string();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' '))
    message.pop_back();
  return message + " (os error " + std::to_string(code) + ")";
}

// Appends one line to a log file in a single write, so lines of parallel
// processes never interleave. Opened for append and shared, so readers and
// other writers can keep it open.
inline bool append_line(const std::wstring& path, std::string_view line) {
  // Only a sharing violation is retried, 50 times with 10 ms between tries, so about half a second
  // in all. Other errors fail at once.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Append access without general write access makes the system place each write at the current
    // end of the file, so no seek is needed that could race with another process.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_SHARING_VIOLATION) {
        Sleep(10);
        continue;
      }
      return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    // A short write is reported as a failure and not continued, since a second write could land
    // after another process's line.
    return ok && written == line.size();
  }
  return false;
}

// An empty file gives an empty string, while a file that cannot be opened or fails midway gives
// nothing, and the part already read is dropped. The sharing flags let it read a log that
// append_line has open.
inline std::optional<std::string> read_whole_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      CloseHandle(file);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  CloseHandle(file);
  return bytes;
}

// Replaces existing content. Empty input skips the write, leaving written at 0, which still equals
// the size and counts as success.
inline bool write_whole_file(const std::wstring& path, std::string_view bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = bytes.empty() ||
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

// Writes through a temporary file and a rename, so a reader polling for
// the file never sees it half written.
inline bool write_file_atomically(const std::wstring& path, std::string_view bytes) {
  // The temporary file sits beside the target so the rename stays on one volume, and the process
  // id keeps parallel processes apart: process 1234 writes out.json through out.json.1234.tmp.
  std::wstring temp = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  if (!write_whole_file(temp, bytes)) return false;
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

// A window's caption. GetWindowTextW of another process's window reads the
// stored text without sending a message, so a hung window cannot block.
inline std::wstring window_text(HWND hwnd) {
  int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = GetWindowTextW(hwnd, text.data(), length + 1);
  // The caption may change between the two calls, so the length really copied decides, and a
  // failure gives an empty string.
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

inline std::wstring window_class(HWND hwnd) {
  wchar_t name[256];
  int n = GetClassNameW(hwnd, name, 256);
  return std::wstring(name, n > 0 ? n : 0);
}

// The parent process id from a tool-help snapshot; 0 when unknown.
inline DWORD parent_pid_of(DWORD pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure size is set beforehand.
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == pid) {
      // Windows records this id when the process is created, so it can name a parent that has
      // already ended.
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snap);
  return parent;
}

// A plain HTTP/1.1 exchange on a loopback TCP connection: the request bytes
// as given, then everything up to the end of the answer.
struct HttpAnswer {
  // Stays true when sending or receiving fails later, which tells a refused connection from a
  // broken exchange.
  bool connected = false;
  // Remains 0 until a well-formed status line has been read.
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::string error;
};

struct HttpTarget {
  std::string host;  // as written in the address
  uint16_t port = 80;
  std::string authority;  // host[:port] as written
  std::string path;       // path and query, "/" at least
};

// Splits "http://host[:port]/path?query"; nothing for other schemes.
inline std::optional<HttpTarget> parse_http_url(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
  url.remove_prefix(scheme.size());
  size_t end = url.find_first_of("/?#");
  HttpTarget target;
  target.authority = std::string(url.substr(0, end));
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  // A query directly after the host gets the missing slash: "?a=1" becomes "/?a=1". The fragment
  // was cut above, as it is not part of a request.
  target.path = rest.empty() || rest[0] != '/' ? "/" + std::string(rest) : std::string(rest);
  size_t colon = target.authority.rfind(':');
  // A last colon with a ']' after it lies inside an IPv6 address and starts no port, so "[::1]"
  // keeps port 80.
  if (colon != std::string::npos && target.authority.find(']', colon) == std::string::npos) {
    target.host = target.authority.substr(0, colon);
    auto port = parse_uint(widen(target.authority.substr(colon + 1)));
    // A colon with nothing after it is refused too, because parse_uint gives nothing for empty
    // text.
    if (!port || *port > 65535) return std::nullopt;
    target.port = static_cast<uint16_t>(*port);
  } else {
    target.host = target.authority;
  }
  if (target.host.size() > 2 && target.host.front() == '[') target.host =
      target.host.substr(1, target.host.size() - 2);
  return target;
}

// The static makes WSAStartup run once, on the first call, and later calls get the remembered
// result, even a failure.
inline bool winsock_ready() {
  static bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

inline std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Sends the request and reads the answer until the connection closes or the
// Content-Length is complete. A HEAD request reads no body.
inline HttpAnswer http_exchange(const std::string& host, uint16_t port, std::string_view request,
                                DWORD timeout_ms, bool head = false) {
  HttpAnswer answer;
  if (!winsock_ready()) {
    answer.error = "WSAStartup failed";
    return answer;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    answer.error = "cannot resolve " + host;
    return answer;
  }
  // Only the first resolved address is tried. The socket is not inheritable, so a child process
  // cannot keep the connection open after closesocket.
  SOCKET s = WSASocketW(found->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    freeaddrinfo(found);
    answer.error = "socket: " + last_error_text(WSAGetLastError());
    return answer;
  }
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof timeout_ms);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof timeout_ms);
  int rc = connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen));
  // The list is freed only after connect, because ai_addr points into it.
  freeaddrinfo(found);
  if (rc != 0) {
    answer.error = "connect: " + last_error_text(WSAGetLastError());
    closesocket(s);
    return answer;
  }
  answer.connected = true;
  size_t sent = 0;
  while (sent < request.size()) {
    int n = send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n <= 0) {
      // The error text is built before closesocket, which could change the last error.
      answer.error = "send: " + last_error_text(WSAGetLastError());
      closesocket(s);
      return answer;
    }
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  size_t header_end = std::string::npos;
  // Empty means the length is unknown, and the body then runs until the server closes. Chunked
  // transfer coding is not decoded, so such a body keeps its chunk framing.
  std::optional<size_t> content_length;
  char buffer[16384];
  for (;;) {
    // Checked before each recv because headers and body may arrive together, and another recv
    // would then wait on a connection the server keeps open. The 4 skips the blank line: with
    // header_end 100 and 120 bytes read, 16 belong to the body.
    if (header_end != std::string::npos) {
      size_t have = raw.size() - (header_end + 4);
      if (head || (content_length && have >= *content_length)) break;
    }
    int n = recv(s, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      // Once the headers are in, a receive error leaves error empty and the body read so far is
      // returned.
      if (header_end == std::string::npos) answer.error = "recv: " +
                                                          last_error_text(WSAGetLastError());
      break;
    }
    raw.append(buffer, static_cast<size_t>(n));
    if (header_end == std::string::npos) {
      // Searches all bytes so far, so a blank line split across two reads is still found.
      header_end = raw.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        std::string_view head_text(raw.data(), header_end);
        size_t line_end = head_text.find("\r\n");
        std::string_view status_line = head_text.substr(0, line_end);
        // In "HTTP/1.1 200 OK" the code takes positions 9 to 11 and the reason starts at 13, so 12
        // characters are the least that hold a code.
        if (status_line.size() >= 12 && status_line.substr(0, 5) == "HTTP/") {
          answer.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
          answer.reason = std::string(status_line.size() > 13 ? status_line.substr(13) : "");
        }
        std::string_view rest =
            line_end == std::string_view::npos ? std::string_view() : head_text.substr(line_end + 2);
        while (!rest.empty()) {
          size_t eol = rest.find("\r\n");
          std::string_view line = rest.substr(0, eol);
          // The last header has no line break after it, since head_text stops before the blank
          // line, and an empty rest then ends the loop.
          rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
          size_t colon = line.find(':');
          if (colon == std::string_view::npos) continue;
          std::string name = lower_ascii(std::string(line.substr(0, colon)));
          std::string_view value = line.substr(colon + 1);
          while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
          while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
          if (name == "content-length") content_length = std::strtoull(std::string(value).c_str(), nullptr, 10);
          answer.headers.emplace_back(std::move(name), std::string(value));
        }
        // These statuses carry no body, so a Content-Length they announce is overridden and the
        // loop ends without waiting for it.
        if (answer.status == 204 || answer.status == 304 || (answer.status >= 100 && answer.status < 200))
          content_length = 0;
      }
    }
  }
  closesocket(s);
  if (header_end != std::string::npos) {
    answer.body = raw.substr(header_end + 4);
    if (content_length && answer.body.size() > *content_length) answer.body.resize(*content_length);
  } else if (answer.error.empty()) {
    // The connection closed before the headers were complete; an earlier receive error keeps its
    // own text.
    answer.error = "no HTTP answer";
  }
  return answer;
}

// The name must be given in lower case, as the stored names are and the comparison is exact. With
// repeated headers the first one wins.
inline std::optional<std::string> header_value(const HttpAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers)
    if (key == name) return value;
  return std::nullopt;
}

// Uses a list of [name, value] pairs and not an object, so repeated headers and their order
// survive.
inline Json headers_json(const HttpAnswer& answer) {
  Json list = Json::array();
  for (const auto& [key, value] : answer.headers) list.push_back(Json::array({key, value}));
  return list;
}

}  // namespace vantro::tools
