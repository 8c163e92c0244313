// curl.exe: a stand-in for the system's curl.exe in C:\windows\system32 of
// the test prefix. It reads the address and the options the program passes,
// answers by the first matching rule of a rule file and logs every run.
//
// Files (paths from the environment, so parallel tests share one copy):
//   %VANTRO_CURL_RULES%  rules, else curl-rules.json beside this program
//   %VANTRO_CURL_LOG%    JSON lines, else curl-log.jsonl beside this program:
//     {"event":"run", argv, url, pid, parent, time_ms}
//     {"event":"done", argv, url, rule, exit, output, pid, time_ms}
//
// Rule file: {"rules": [RULE...]} (or the list alone). RULE members, all
// optional:
//   match        substring of the address ("" or missing: any address)
//   match_args   arguments that must all be present
//   exit         exit code (default 0)
//   stdout / stdout_b64     bytes written to standard output first
//   stderr       text written to standard error
//   body / body_b64 / body_file (a Windows path)
//                the downloaded body: written to the -o file, or to standard
//                output without -o; refused with exit 63 when larger than
//                --max-filesize
//   fetch        true: GET the http:// address for real; its body is the body
//                (exit 7 when nothing listens, 22 for a status >= 400 with -f)
//   http_code    for -w %{http_code} (default 200)
//   effective_url  for -w %{url_effective} (default the address)
//   delay_ms     wait before answering
// No matching rule: exit 7, as when nothing listens.

#include "tool_support.hpp"

using namespace vantro::tools;

namespace {

struct Request {
  std::vector<std::string> argv;  // without the program
  std::string url;
  std::string flags;  // single-letter options, e.g. "fsSL"
  std::optional<std::string> output, write_out;
  std::optional<uint64_t> max_filesize;
};

// Options of curl that take a value, so their value is not the address.
bool takes_value(std::string_view option) {
  static const char* const names[] = {
      "--proto", "--proto-redir", "--max-time", "-m", "--max-filesize", "--max-redirs", "-A",
      "--user-agent", "-o", "--output", "-w", "--write-out", "-H", "--header", "-X",
      "--request", "-d", "--data", "-e", "--referer", "--connect-timeout", "-u", "--user",
      "--retry", "-r", "--range", "-x", "--proxy", "--cacert", "-T", "--upload-file"};
  for (const char* name : names)
    if (option == name) return true;
  return false;
}

Request parse_request(const std::vector<std::wstring>& args) {
  Request r;
  bool after_dashes = false;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string a = narrow(args[i]);
    r.argv.push_back(a);
    if (after_dashes) {
      if (r.url.empty()) r.url = a;
      continue;
    }
    if (a == "--") {
      after_dashes = true;
      continue;
    }
    if (takes_value(a) && i + 1 < args.size()) {
      std::string value = narrow(args[++i]);
      r.argv.push_back(value);
      if (a == "-o" || a == "--output") r.output = value;
      else if (a == "-w" || a == "--write-out") r.write_out = value;
      else if (a == "--max-filesize") r.max_filesize = std::strtoull(value.c_str(), nullptr, 10);
      continue;
    }
    if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
      r.flags += a.substr(1);
      continue;
    }
    if (a.rfind("--", 0) == 0) continue;
    if (r.url.empty()) r.url = a;
  }
  return r;
}

bool has_flag(const Request& r, char flag) { return r.flags.find(flag) != std::string::npos; }

std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, buffer = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;
    buffer = (buffer << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::string bytes_member(const Json& rule, const char* name) {
  std::string b64 = std::string(name) + "_b64";
  if (rule.contains(b64) && rule[b64].is_string()) return base64_decode(rule[b64].get<std::string>());
  if (rule.contains(name) && rule[name].is_string()) return rule[name].get<std::string>();
  return {};
}

bool rule_matches(const Json& rule, const Request& r) {
  if (!rule.is_object()) return false;
  if (rule.contains("match") && rule["match"].is_string() &&
      r.url.find(rule["match"].get<std::string>()) == std::string::npos)
    return false;
  if (rule.contains("match_args") && rule["match_args"].is_array()) {
    for (const auto& wanted : rule["match_args"]) {
      if (!wanted.is_string()) return false;
      bool found = false;
      for (const auto& a : r.argv) found = found || a == wanted.get<std::string>();
      if (!found) return false;
    }
  }
  return true;
}

std::string expand_write_out(const std::string& format, const std::string& effective_url,
                             int http_code) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format.compare(i, 16, "%{url_effective}") == 0) {
      out += effective_url;
      i += 15;
    } else if (format.compare(i, 13, "%{http_code}") == 0) {
      out += std::to_string(http_code);
      i += 12;
    } else if (format[i] == '\\' && i + 1 < format.size() && format[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

struct Outcome {
  int exit = 0;
  std::string stdout_bytes, stderr_text;
  std::optional<std::string> body;
  int http_code = 200;
  std::string effective_url;
};

// curl prints its own errors unless -s is given without -S.
void curl_error(Outcome& o, const Request& r, int code, const std::string& text) {
  o.exit = code;
  o.body.reset();
  if (!has_flag(r, 's') || has_flag(r, 'S')) o.stderr_text += "curl: (" + std::to_string(code) + ") " + text + "\n";
}

Outcome answer(const Json& rule, const Request& r) {
  Outcome o;
  o.effective_url = r.url;
  if (rule.contains("delay_ms") && rule["delay_ms"].is_number_unsigned())
    Sleep(rule["delay_ms"].get<DWORD>());
  if (rule.contains("exit") && rule["exit"].is_number_integer()) o.exit = rule["exit"].get<int>();
  o.stdout_bytes = bytes_member(rule, "stdout");
  o.stderr_text = rule.value("stderr", std::string());
  if (rule.contains("http_code") && rule["http_code"].is_number_integer())
    o.http_code = rule["http_code"].get<int>();
  if (rule.contains("effective_url") && rule["effective_url"].is_string())
    o.effective_url = rule["effective_url"].get<std::string>();
  if (rule.contains("body") || rule.contains("body_b64")) o.body = bytes_member(rule, "body");
  if (rule.contains("body_file") && rule["body_file"].is_string()) {
    o.body = read_whole_file(widen(rule["body_file"].get<std::string>()));
    if (!o.body) curl_error(o, r, 37, "Couldn't read file");
  }
  if (rule.value("fetch", false)) {
    auto target = parse_http_url(r.url);
    if (!target) {
      curl_error(o, r, 1, "Protocol not supported");
      return o;
    }
    std::string request = "GET " + target->path + " HTTP/1.1\r\nHost: " + target->authority +
                          "\r\nUser-Agent: curl\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    HttpAnswer got = http_exchange(target->host, target->port, request, 10000,
                                   has_flag(r, 'I'));
    if (!got.connected || got.status == 0) {
      curl_error(o, r, 7, "Failed to connect to " + target->host);
      return o;
    }
    o.http_code = got.status;
    if (has_flag(r, 'f') && got.status >= 400) {
      curl_error(o, r, 22, "The requested URL returned error: " + std::to_string(got.status));
      return o;
    }
    o.body = got.body;
  }
  if (o.body && r.max_filesize && o.body->size() > *r.max_filesize)
    curl_error(o, r, 63, "Maximum file size exceeded");
  return o;
}

}  // namespace

int run() {
  std::vector<std::wstring> args = own_arguments();
  std::wstring log = get_env(L"VANTRO_CURL_LOG").value_or(module_dir() + L"\\curl-log.jsonl");
  std::wstring rules_path =
      get_env(L"VANTRO_CURL_RULES").value_or(module_dir() + L"\\curl-rules.json");
  Request r = parse_request(args);
  DWORD parent = parent_pid_of(GetCurrentProcessId());
  append_line(log, json_line(Json{{"event", "run"}, {"argv", r.argv}, {"url", r.url},
                                  {"pid", GetCurrentProcessId()}, {"parent", parent},
                                  {"time_ms", unix_ms()}}));

  Json rules = Json::array();
  if (auto text = read_whole_file(rules_path)) {
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_object() && parsed.contains("rules")) parsed = parsed["rules"];
    if (parsed.is_array()) rules = parsed;
  }
  Json rule_index = nullptr;
  Outcome o;
  for (size_t i = 0; i < rules.size(); ++i) {
    if (rule_matches(rules[i], r)) {
      rule_index = i;
      o = answer(rules[i], r);
      break;
    }
  }
  if (rule_index.is_null()) curl_error(o, r, 7, "Failed to connect to the host");

  std::string out = o.stdout_bytes;
  bool body_written = true;
  if (o.body) {
    if (r.output && _stricmp(r.output->c_str(), "NUL") != 0) {
      body_written = write_whole_file(widen(*r.output), *o.body);
      if (!body_written) curl_error(o, r, 23, "Failure writing output to destination");
    } else if (!r.output) {
      out += *o.body;
    }
  }
  if (r.write_out && o.exit == 0) out += expand_write_out(*r.write_out, o.effective_url, o.http_code);
  write_stdout(out);
  if (!o.stderr_text.empty()) write_stderr(o.stderr_text);
  append_line(log, json_line(Json{{"event", "done"}, {"argv", r.argv}, {"url", r.url},
                                  {"rule", rule_index}, {"exit", o.exit},
                                  {"output", r.output ? Json(*r.output) : Json(nullptr)},
                                  {"pid", GetCurrentProcessId()}, {"time_ms", unix_ms()}}));
  return o.exit;
}

int wmain() {
  // A rule of the wrong type (a number where text belongs) is the test's
  // mistake: say so instead of crashing.
  try {
    return run();
  } catch (const std::exception& e) {
    write_stderr(std::string("curl stand-in: bad rule file: ") + e.what() + "\n");
    return 99;
  }
}
