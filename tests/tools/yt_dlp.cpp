// yt-dlp.exe (built from yt_dlp.cpp): a stand-in for yt-dlp that the music
// helper runs from its tools folder. It checks the fixed head of the
// arguments, answers by the first matching rule and logs every run.
//
// Files (paths from the environment; a copy swapped into a tools folder
// keeps reading the test's files):
//   %VANTRO_YTDLP_RULES%  rules, else yt-dlp-rules.json beside this program
//   %VANTRO_YTDLP_LOG%    JSON lines, else yt-dlp-log.jsonl beside this program
//
// Arguments: "--no-config", "--no-warnings", "--no-playlist",
// "--no-progress", "--no-color" must lead, and "--" must come right before
// the last argument (the target); otherwise exit 2, "unexpected argv".
//
// Rule members: the common ones of stand_in.hpp (match is a substring of the
// target), and
//   download / download_b64 / download_size   bytes written at the -o
//                template, "%(ext)s" replaced by "ext" (default "m4a") and
//                "%%" read as "%"
// No matching rule: exit 1 with "ERROR: Unsupported URL: {target}".

#include "stand_in.hpp"

using namespace vantro::tools;
namespace stand_in = vantro::tools::stand_in;

namespace {

const char* const FIXED_HEAD[] = {"--no-config", "--no-warnings", "--no-playlist", "--no-progress", "--no-color"};

bool argv_in_form(const std::vector<std::string>& argv) {
  const size_t head = std::size(FIXED_HEAD);
  if (argv.size() < head + 2) return false;
  for (size_t i = 0; i < head; ++i)
    if (argv[i] != FIXED_HEAD[i]) return false;
  return argv[argv.size() - 2] == "--";
}

std::optional<std::string> option_value(const std::vector<std::string>& argv, std::string_view name) {
  // Only the caller's part, before the "--" that leads the target.
  for (size_t i = 0; i + 3 < argv.size(); ++i)
    if (argv[i] == name) return argv[i + 1];
  return std::nullopt;
}

// The file name of an output template: "%(ext)s" filled, "%%" read as "%".
std::string fill_template(std::string_view form, const std::string& ext) {
  std::string out;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form.substr(i, 7) == "%(ext)s") {
      out += ext;
      i += 6;
    } else if (form.substr(i, 2) == "%%") {
      out += '%';
      ++i;
    } else {
      out += form[i];
    }
  }
  return out;
}

int run() {
  std::vector<std::wstring> wide = own_arguments();
  if (stand_in::run_as_grandchild(wide)) return 0;
  stand_in::Setup setup = stand_in::setup_from(L"VANTRO_YTDLP_RULES", L"VANTRO_YTDLP_LOG", L"yt-dlp");
  std::vector<std::string> argv;
  for (size_t i = 1; i < wide.size(); ++i) argv.push_back(narrow(wide[i]));
  std::string target = argv.empty() ? std::string() : argv.back();
  append_line(setup.log_path, json_line(stand_in::run_record(argv, target)));

  stand_in::Answer answer;
  Json done{{"argv", argv}, {"target", target}, {"rule", nullptr}, {"download", nullptr}};
  if (!argv_in_form(argv)) {
    answer.exit = 2;
    answer.err = "yt-dlp stand-in: unexpected argv\n";
    return stand_in::finish(setup, answer, done);
  }
  Json rules = stand_in::load_rules(setup.rules_path);
  auto index = stand_in::find_rule(rules, target, argv);
  if (!index) {
    answer.exit = 1;
    answer.err = "ERROR: Unsupported URL: " + target + "\n";
    return stand_in::finish(setup, answer, done);
  }
  const Json& rule = rules[*index];
  done["rule"] = *index;
  stand_in::delay(rule);
  answer = stand_in::common_answer(rule);
  if (auto bytes = stand_in::bytes_member(rule, "download")) {
    auto form = option_value(argv, "-o");
    if (!form) {
      answer.exit = 2;
      answer.err = "yt-dlp stand-in: a download needs -o\n";
    } else {
      std::string path = fill_template(*form, rule.value("ext", std::string("m4a")));
      done["download"] = path;
      if (!write_whole_file(widen(path), *bytes)) {
        answer.exit = 1;
        answer.err = "ERROR: unable to open for writing: " + path + "\n";
      }
    }
  }
  return stand_in::finish(setup, answer, done);
}

}  // namespace

int wmain() {
  try {
    return run();
  } catch (const std::exception& e) {
    write_stderr(std::string("yt-dlp stand-in: bad rule file: ") + e.what() + "\n");
    return 99;
  }
}
