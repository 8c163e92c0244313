// curl.exe: a stand-in for the system's curl.exe in C:\windows\system32 of
// the test prefix. It reads the address and the options the program passes,
// answers by the first matching rule of a rule file and logs every run.
//
// Files (paths from the environment, so parallel tests share one copy):
//   %VANTRO_CURL_RULES%  rules, else curl-rules.json beside this program
//   %VANTRO_CURL_LOG%    JSON lines, else curl-log.jsonl beside this program:
//     {"event":"run", argv, url, ...the facts of stand_in.hpp}
//     {"event":"done", argv, url, rule, exit, output, pid, grandchild, time_ms}
//
// Rule file: {"rules": [RULE...]} (or the list alone). RULE members, all
// optional: the common ones of stand_in.hpp (match is a substring of the
// address), and
//   body / body_b64 / body_size / body_file (a Windows path)
//                the downloaded body: written to the -o file, or to standard
//                output without -o; refused with exit 63 when larger than
//                --max-filesize
//   fetch        true: GET the http:// address for real; its body is the body
//                (exit 7 when nothing listens, 22 for a status >= 400 with -f)
//   http_code    for -w %{http_code} (default 200)
//   effective_url  for -w %{url_effective} (default the address)
//   ignore_max_filesize  true: let a larger body through, as curl before
//                8.4.0 does for a transfer of unknown size
// No matching rule: exit 7, as when nothing listens.

#include "stand_in.hpp"

using namespace vantro::tools;
namespace stand_in = vantro::tools::stand_in;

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
  stand_in::Answer answer;
  std::optional<std::string> body;
  int http_code = 200;
  std::string effective_url;
};

// curl prints its own errors unless -s is given without -S.
void curl_error(Outcome& o, const Request& r, int code, const std::string& text) {
  o.answer.exit = code;
  o.body.reset();
  if (!has_flag(r, 's') || has_flag(r, 'S'))
    o.answer.err += "curl: (" + std::to_string(code) + ") " + text + "\n";
}

Outcome answer(const Json& rule, const Request& r) {
  Outcome o;
  o.effective_url = r.url;
  stand_in::delay(rule);
  o.answer = stand_in::common_answer(rule);
  if (rule.contains("http_code") && rule["http_code"].is_number_integer())
    o.http_code = rule["http_code"].get<int>();
  if (rule.contains("effective_url") && rule["effective_url"].is_string())
    o.effective_url = rule["effective_url"].get<std::string>();
  o.body = stand_in::bytes_member(rule, "body");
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
  if (o.body && r.max_filesize && o.body->size() > *r.max_filesize && !rule.value("ignore_max_filesize", false))
    curl_error(o, r, 63, "Maximum file size exceeded");
  return o;
}

}  // namespace

int run() {
  std::vector<std::wstring> args = own_arguments();
  if (stand_in::run_as_grandchild(args)) return 0;
  stand_in::Setup setup = stand_in::setup_from(L"VANTRO_CURL_RULES", L"VANTRO_CURL_LOG", L"curl");
  Request r = parse_request(args);
  Json record = stand_in::run_record(r.argv, r.url);
  record["url"] = r.url;
  append_line(setup.log_path, json_line(record));

  Json rules = stand_in::load_rules(setup.rules_path);
  auto index = stand_in::find_rule(rules, r.url, r.argv);
  Outcome o;
  if (index) o = answer(rules[*index], r);
  else curl_error(o, r, 7, "Failed to connect to the host");

  if (o.body) {
    if (r.output && _stricmp(r.output->c_str(), "NUL") != 0) {
      if (!write_whole_file(widen(*r.output), *o.body)) curl_error(o, r, 23, "Failure writing output to destination");
    } else if (!r.output) {
      o.answer.out += *o.body;
    }
  }
  if (r.write_out && o.answer.exit == 0) o.answer.out += expand_write_out(*r.write_out, o.effective_url, o.http_code);
  return stand_in::finish(setup, o.answer,
                          Json{{"argv", r.argv}, {"url", r.url}, {"rule", index ? Json(*index) : Json(nullptr)},
                               {"output", r.output ? Json(*r.output) : Json(nullptr)}});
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
