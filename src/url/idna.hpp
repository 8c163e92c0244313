#pragma once

// UTS #46 processing (Unicode IDNA Compatibility Processing), nontransitional
// by default, on the generated IDNA mapping table.
#include <optional>
#include <string>
#include <string_view>

namespace vantro {

struct IdnaOptions {
  bool check_hyphens = false;
  bool check_bidi = true;
  bool check_joiners = true;
  bool use_std3_ascii_rules = false;
  bool transitional = false;
  bool verify_dns_length = false;
};

// ToASCII of a domain given as UTF-8 (invalid UTF-8 is an error). None when
// any error was recorded.
std::optional<std::string> idna_to_ascii(std::string_view domain, const IdnaOptions& options);

}  // namespace vantro
