// curl.exe for running VantroChat under Wine on Linux (scripts/run.sh puts
// it into its prefix's system32, where the program's host check looks for
// Windows' own curl.exe, which Wine does not ship; never shipped). It does
// the one thing the host check asks of curl, through WinHTTP:
//
//   curl.exe [-s] [--proto =SCHEMES] [--max-time SECONDS] [--max-filesize BYTES] [--] URL
//
// GET of an http:// or https:// URL, the body on standard output. Exit
// codes as curl's: 0 an answer came (whatever its status), 1 a scheme
// --proto does not allow, 2 a usage error, 3 a malformed URL, 7 no
// connection, 28 out of time, 56 a failed receive, 63 a body over
// --max-filesize (nothing is printed then).

#include <windows.h>
#include <winhttp.h>

#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  std::vector<std::wstring> schemes{L"http", L"https"};
  DWORD max_time_ms = 0;  // 0: no limit
  std::optional<unsigned long long> max_filesize;
  std::wstring url;
};

struct Fetch {
  const Options* options = nullptr;
  std::string body;
  int code = 0;
};

void write_stderr(std::wstring_view text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                      nullptr);
  DWORD written = 0;
  WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// "=https,http" sets the list; curl's "+" and "-" forms are not needed here.
std::optional<std::vector<std::wstring>> parse_schemes(std::wstring_view text) {
  if (text.empty() || text.front() != L'=') return std::nullopt;
  std::vector<std::wstring> schemes;
  text.remove_prefix(1);
  while (!text.empty()) {
    const size_t comma = text.find(L',');
    std::wstring scheme(text.substr(0, comma));
    for (auto& c : scheme) c = static_cast<wchar_t>(towlower(c));
    if (!scheme.empty()) schemes.push_back(std::move(scheme));
    if (comma == std::wstring_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return schemes;
}

// A number of at least 0 and below 2^32 (curl allows fractions of seconds).
std::optional<double> parse_number(const wchar_t* text) {
  wchar_t* end = nullptr;
  const double value = std::wcstod(text, &end);
  if (end == text || *end != L'\0' || !(value >= 0) || value >= 4294967296.0) return std::nullopt;
  return value;
}

std::optional<Options> parse_arguments(int argc, wchar_t** argv) {
  Options options;
  bool only_url = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (!only_url && argument == L"--") {
      only_url = true;
    } else if (!only_url && (argument == L"-s" || argument == L"--silent")) {
    } else if (!only_url && argument == L"--proto" && has_value) {
      auto schemes = parse_schemes(argv[++i]);
      if (!schemes) return std::nullopt;
      options.schemes = std::move(*schemes);
    } else if (!only_url && argument == L"--max-time" && has_value) {
      auto seconds = parse_number(argv[++i]);
      if (!seconds || *seconds * 1000 >= 4294967295.0) return std::nullopt;
      options.max_time_ms = static_cast<DWORD>(*seconds * 1000);
    } else if (!only_url && argument == L"--max-filesize" && has_value) {
      auto bytes = parse_number(argv[++i]);
      if (!bytes) return std::nullopt;
      options.max_filesize = static_cast<unsigned long long>(*bytes);
    } else if ((only_url || !argument.starts_with(L"-")) && options.url.empty()) {
      options.url = argument;
    } else {
      return std::nullopt;
    }
  }
  if (options.url.empty()) return std::nullopt;
  return options;
}

// Owns one WinHTTP handle.
struct Handle {
  HINTERNET value = nullptr;
  explicit Handle(HINTERNET h) : value(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (value != nullptr) WinHttpCloseHandle(value);
  }
};

int failure_code(DWORD error, int otherwise) {
  if (error == ERROR_WINHTTP_TIMEOUT) return 28;
  if (error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED) return 7;
  return otherwise;
}

int fetch(Fetch& job) {
  const Options& o = *job.options;
  const std::wstring& url = o.url;
  // The scheme first: WinHTTP cannot even parse the URLs of other schemes.
  const size_t colon = url.find(L"://");
  if (colon == std::wstring::npos) return 3;
  std::wstring scheme = url.substr(0, colon);
  for (auto& c : scheme) c = static_cast<wchar_t>(towlower(c));
  bool allowed = false;
  for (const auto& s : o.schemes) allowed = allowed || s == scheme;
  if (!allowed || (scheme != L"http" && scheme != L"https")) return 1;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return 3;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  Handle session(WinHttpOpen(L"curl", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.value == nullptr) return 2;
  if (o.max_time_ms != 0) {
    const int ms = static_cast<int>(o.max_time_ms);
    WinHttpSetTimeouts(session.value, ms, ms, ms, ms);
  }
  Handle connection(WinHttpConnect(session.value, host.c_str(), parts.nPort, 0));
  if (connection.value == nullptr) return failure_code(GetLastError(), 7);
  Handle request(WinHttpOpenRequest(connection.value, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (request.value == nullptr) return 2;
  if (!WinHttpSendRequest(request.value, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.value, nullptr))
    return failure_code(GetLastError(), 7);
  for (;;) {
    char buffer[4096];
    DWORD got = 0;
    if (!WinHttpReadData(request.value, buffer, sizeof buffer, &got)) return failure_code(GetLastError(), 56);
    if (got == 0) break;
    job.body.append(buffer, got);
    if (o.max_filesize && job.body.size() > *o.max_filesize) return 63;
  }
  return 0;
}

DWORD WINAPI fetch_thread(void* context) {
  auto* job = static_cast<Fetch*>(context);
  job->code = fetch(*job);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  auto options = parse_arguments(argc, argv);
  if (!options) {
    write_stderr(L"curl: usage: curl.exe [-s] [--proto =SCHEMES] [--max-time S] [--max-filesize N] [--] URL\n");
    return 2;
  }
  Fetch job{&*options, {}, 0};
  // WinHTTP's time-outs are per step; --max-time bounds the whole fetch.
  HANDLE worker = CreateThread(nullptr, 0, fetch_thread, &job, 0, nullptr);
  if (worker == nullptr) return 2;
  const DWORD waited = WaitForSingleObject(worker, options->max_time_ms != 0 ? options->max_time_ms : INFINITE);
  if (waited != WAIT_OBJECT_0) ExitProcess(28);
  CloseHandle(worker);
  if (job.code != 0) return job.code;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::string_view bytes = job.body;
  while (!bytes.empty() && out != nullptr && out != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return 23;
    bytes.remove_prefix(written);
  }
  return 0;
}
