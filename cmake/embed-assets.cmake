# Writes OUT, a C++ source that holds the bytes of each file in FILES,
# reachable through vantro::asset("file-name").
set(body "")
set(table "")
set(index 0)
foreach(path ${FILES})
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "alignas(16) const char asset_${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(asset_${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT}.new
"// Generated from assets/; do not edit.
#include \"base/assets.hpp\"
#include <array>
#include <utility>
namespace {
${body}
const std::pair<std::string_view, std::string_view> assets[] = {
${table}    {\"\", std::string_view()},
};
}  // namespace
namespace vantro {
std::string_view asset(std::string_view name) {
  for (const auto& [key, value] : assets) {
    if (!key.empty() && key == name) return value;
  }
  return {};
}
}  // namespace vantro
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
