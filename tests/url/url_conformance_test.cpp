// The URL parser and domain to ASCII against the public conformance data in
// $VANTRO_TESTDATA/url (urltestdata.json and IdnaTestV2.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/environment.hpp"
#include "base/file_io.hpp"
#include "url/unicode.hpp"
#include "url/url.hpp"
#include "base/utf.hpp"

using namespace vantro;

namespace {

// The shared data folder's file, or none when it is absent.
std::optional<std::string> read_testdata(const std::string& name) {
  auto root = environment_variable(L"VANTRO_TESTDATA");
  if (!root || root->empty()) return std::nullopt;
  auto bytes = read_file_prefix(join_path(path_from_wide(*root), L"url/" + utf8_to_wide(name)), 16 << 20);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes.value());
}

// Url keeps an absent query apart from an empty one, but the test data expects "" for both, so a
// bare "?" must vanish here. hash_of does the same for "#".
std::string search_of(const Url& u) { return u.query && !u.query->empty() ? "?" + *u.query : ""; }
std::string hash_of(const Url& u) {
  return u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
}
std::string port_of(const Url& u) { return u.port ? std::to_string(*u.port) : ""; }
// The host field includes the port when one is stored, as in "h:8443", while the hostname field
// leaves it out.
std::string host_of(const Url& u) {
  return u.host.value_or("") + (u.port ? ":" + port_of(u) : "");
}

}  // namespace

TEST(UrlConformance, UrlTestData) {
  auto text = read_testdata("urltestdata.json");
  if (!text) GTEST_SKIP() << "no urltestdata.json under $VANTRO_TESTDATA/url";
  // The false argument turns exceptions off: malformed JSON gives a discarded value, which the
  // array check below then reports.
  auto cases = nlohmann::json::parse(*text, nullptr, false);
  ASSERT_TRUE(cases.is_array());
  // Every case is applicable: relative inputs are resolved against their base.
  int passed = 0, failed = 0;
  for (const auto& c : cases) {
    // Entries that are not objects, such as comment strings, hold no case.
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    std::optional<Url> base;
    // A missing or null base means the input must parse without one. A base that does not parse
    // ends the whole test, since its case could not be judged.
    if (c.contains("base") && c["base"].is_string()) {
      base = parse_url(c["base"].get<std::string>());
      ASSERT_TRUE(base) << "base " << c["base"];
    }
    const auto url = parse_url(input, base ? &*base : nullptr);
    std::ostringstream why;
    // Cases that must parse have no "failure" member, hence the default of false.
    if (c.value("failure", false)) {
      if (url) why << "parsed as " << url->href() << " but should fail";
    } else if (!url) {
      why << "failed, expected " << c["href"];
    } else {
      const std::pair<const char*, std::string> fields[] = {
          {"href", url->href()},          {"protocol", url->scheme + ":"},
          {"username", url->username},    {"password", url->password},
          {"host", host_of(*url)},        {"hostname", url->host.value_or("")},
          {"port", port_of(*url)},        {"pathname", url->path},
          {"search", search_of(*url)},    {"hash", hash_of(*url)},
          {"origin", url->origin()},
      };
      // Only the fields that a case lists are compared. Mismatches gather in one message, so a
      // case with several wrong fields still counts as one failure.
      for (const auto& [name, actual] : fields)
        if (c.contains(name) && c[name].get<std::string>() != actual)
          why << name << " " << actual << " != " << c[name] << "; ";
      // The serialization parses back to the same URL.
      auto again = parse_url(url->href());
      if (!again || !(*again == *url)) why << "href does not parse back to the same URL; ";
    }
    if (why.str().empty()) {
      ++passed;
    } else {
      ++failed;
      ADD_FAILURE() << "input " << nlohmann::json(input).dump() << " base "
                    << c.value("base", nlohmann::json()).dump() << ": " << why.str();
    }
  }
  std::printf("urltestdata.json: %d cases pass, %d fail, none skipped\n", passed, failed);
  // A truncated or nearly empty data file would produce no failures, so a minimum number of passes
  // is required too.
  EXPECT_GT(passed, 800);
  EXPECT_EQ(failed, 0);
}

namespace {

std::u32string unescape(std::string_view field) {
  std::u32string out;
  std::u32string in = utf8_to_utf32(field);
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 1 < in.size() && in[i + 1] == 'u' && i + 5 < in.size()) {
      out.push_back(static_cast<char32_t>(std::stoul(utf32_to_utf8(in.substr(i + 2, 4)), nullptr, 16)));
      // This stops on the last hex digit; the loop's own increment moves past it.
      i += 5;
    } else if (in[i] == '\\' && i + 2 < in.size() && in[i + 1] == 'x' && in[i + 2] == '{') {
      size_t close = in.find('}', i);
      out.push_back(static_cast<char32_t>(
          std::stoul(utf32_to_utf8(in.substr(i + 3, close - i - 3)), nullptr, 16)));
      i = close;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  // The check above found a character that is not blank, so this search cannot fail.
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Status codes that the URL Standard's flags turn off: VerifyDnsLength
// (A4_1, A4_2), CheckHyphens (V2, V3) and UseSTD3ASCIIRules (U1).
bool has_relevant_error(const std::string& status) {
  // Blanking the brackets and commas lets the stream split the codes at white space: "[V2, U1]"
  // holds only codes that are turned off and gives false, while "[V2, B1]" gives true because of
  // B1. An empty list gives false.
  std::string s = status;
  for (char& ch : s)
    if (ch == '[' || ch == ']' || ch == ',') ch = ' ';
  std::istringstream codes(s);
  std::string code;
  while (codes >> code)
    if (code != "A4_1" && code != "A4_2" && code != "V2" && code != "V3" && code != "U1")
      return true;
  return false;
}

// Surrogates pass whatever the tables say, so a line that contains one is still tested and not
// skipped as unassigned.
bool all_assigned(std::u32string_view s) {
  for (char32_t c : s)
    if (!is_assigned(c) && !(c >= 0xD800 && c <= 0xDFFF)) return false;
  return true;
}

}  // namespace

TEST(UrlConformance, IdnaTestV2ToAsciiNontransitional) {
  auto text = read_testdata("IdnaTestV2.txt");
  if (!text) GTEST_SKIP() << "no IdnaTestV2.txt under $VANTRO_TESTDATA/url";
  std::istringstream lines(*text);
  std::string line;
  int passed = 0, failed = 0, unassigned = 0;
  while (std::getline(lines, line)) {
    // Without a "#" find returns npos, and substr then keeps the whole line.
    line = line.substr(0, line.find('#'));
    if (trim(line).empty()) continue;
    std::vector<std::string> f;
    std::istringstream cols(line);
    // getline yields no field after a final ";", so short lines are padded below to make the fixed
    // column indexes valid.
    for (std::string col; std::getline(cols, col, ';');) f.push_back(trim(col));
    while (f.size() < 7) f.emplace_back();
    // A blank column means "same as the fallback", while a column holding two quote marks means an
    // empty string. Treating them alike would turn expected empty results into copies of the
    // source.
    auto value = [](const std::string& s, const std::u32string& fallback) {
      if (s.empty()) return fallback;
      if (s == "\"\"") return std::u32string();
      return unescape(s);
    };
    const std::u32string source = value(f[0], U"");
    const std::u32string to_unicode = value(f[1], source);
    // The fallbacks chain: a blank ASCII column takes the Unicode result, which in turn takes the
    // source when blank. The status below likewise falls back to that of the Unicode column.
    const std::u32string to_ascii = value(f[3], to_unicode);
    const std::string status = f[4].empty() ? f[2] : f[4];
    const std::string source8 = utf32_to_utf8(source);
    // The URL Standard also fails an empty result.
    const bool expect_failure = has_relevant_error(status) || to_ascii.empty();
    // A code point unassigned in our tables is disallowed, as in every
    // version; only a line that a later version made valid is skipped.
    if (!expect_failure && (!all_assigned(source) || !all_assigned(to_unicode))) {
      ++unassigned;
      continue;
    }
    const auto actual = domain_to_ascii(source8);
    // When failure is expected, any result is wrong, whatever its text; otherwise a value must
    // exist before it is compared.
    if (expect_failure ? !actual.has_value()
                       : (actual.has_value() && *actual == utf32_to_utf8(to_ascii))) {
      ++passed;
    } else {
      ++failed;
      ADD_FAILURE() << "source " << nlohmann::json(source8).dump() << " status " << status
                    << ": got " << (actual ? *actual : "failure") << ", expected "
                    << (expect_failure ? "failure" : utf32_to_utf8(to_ascii));
    }
  }
  std::printf("IdnaTestV2.txt: %d lines pass, %d fail, %d skipped (valid only with code "
              "points unassigned in Unicode %s)\n",
              passed, failed, unassigned, unicode_version());
  EXPECT_GT(passed, 5000);
  EXPECT_EQ(failed, 0);
}
