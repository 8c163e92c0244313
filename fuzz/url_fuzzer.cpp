// libFuzzer target for the URL parser and domain to ASCII. Build and run
// with fuzz/run.sh (clang only; not part of the normal build).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

using namespace vantro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const Url base = *parse_url("https://h/a/b?q#f");
  for (const Url* b : {static_cast<const Url*>(nullptr), &base}) {
    auto url = parse_url(input, b);
    if (!url) continue;
    auto again = parse_url(url->href());
    if (!again || !(*again == *url) || again->href() != url->href()) std::abort();
    (void)url->origin();
  }
  if (auto ascii = domain_to_ascii(input)) {
    if (domain_to_ascii(*ascii) != ascii) std::abort();
  }
  return 0;
}
