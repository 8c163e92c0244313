#include "shortcuts/shortcut_store.hpp"

#include <cstdlib>
#include <limits>

#include "base/file_io.hpp"
#include "base/environment.hpp"
#include "base/json_strict.hpp"
#include "base/utf.hpp"
#include "base/uuid.hpp"

namespace vantro {
namespace {

constexpr char PATH_ERROR[] = "Windows Local App Data folder is unavailable";

std::optional<std::filesystem::path> data_folder() {
  auto folder = data_folder_path();
  if (!folder) return std::nullopt;
  return std::move(folder).value();
}

// A Shortcut, or nothing for JSON null; an error for anything else.
std::optional<std::optional<Shortcut>> nullable_shortcut(const nlohmann::ordered_json& value) {
  if (value.is_null()) return std::optional<Shortcut>();
  auto shortcut = deserialize_shortcut(value);
  if (!shortcut) return std::nullopt;
  return std::optional<Shortcut>(*shortcut);
}

}  // namespace

OsResult<std::filesystem::path> shortcuts_path() {
  auto folder = data_folder();
  if (!folder) return OsError::make(ErrorKind::not_found, PATH_ERROR);
  return join_path(*folder, L"shortcuts.json");
}

bool validate_shortcuts(const StoredBindings& bindings) noexcept {
  if (bindings.clutch == bindings.whisper || bindings.clutch == bindings.echo ||
      bindings.whisper == bindings.echo)
    return false;
  return shortcut_is_valid(bindings.clutch) && shortcut_is_valid(bindings.whisper) &&
         shortcut_is_valid(bindings.echo);
}

Shortcut fill_missing_echo(const Shortcut& clutch, const Shortcut& whisper) noexcept {
  constexpr Shortcut F5{KEY_F5, CTRL_SHIFT};
  constexpr Shortcut F6{KEY_F6, CTRL_SHIFT};
  constexpr Shortcut F7{KEY_F7, CTRL_SHIFT};
  if (clutch == F7) return whisper == F6 ? F5 : F6;
  if (whisper == F7) return clutch == F6 ? F5 : F6;
  return F7;
}

std::optional<StoredBindings> parse_shortcuts_json(std::string_view text) {
  // A name given twice in the file's object or in a shortcut object is
  // refused; a member the reader skips is skipped whole, whatever it holds.
  auto parsed = parse_json_members(text);
  if (!parsed) return std::nullopt;
  const nlohmann::ordered_json* document = &parsed->value;
  std::optional<Shortcut> clutch;
  std::optional<Shortcut> whisper;
  std::optional<std::optional<Shortcut>> echo;
  if (parsed->is_object) {
    if (has_repeated_name(parsed->members)) return std::nullopt;
    auto c = find_member(parsed->members, "clutch");
    auto w = find_member(parsed->members, "whisper");
    auto e = find_member(parsed->members, "echo");
    if (c == nullptr || w == nullptr) return std::nullopt;
    for (const JsonMember* member : {c, w, e}) {
      if (member != nullptr && member->repeats_inside) return std::nullopt;
    }
    clutch = deserialize_shortcut(c->value);
    whisper = deserialize_shortcut(w->value);
    echo = e == nullptr ? std::optional<Shortcut>() : nullable_shortcut(e->value);
  } else if (document->is_array()) {
    if (parsed->repeats_below || document->size() != 3) return std::nullopt;
    clutch = deserialize_shortcut((*document)[0]);
    whisper = deserialize_shortcut((*document)[1]);
    echo = nullable_shortcut((*document)[2]);
  } else {
    return std::nullopt;
  }
  if (!clutch || !whisper || !echo) return std::nullopt;
  Shortcut echo_value = echo->has_value() ? **echo : fill_missing_echo(*clutch, *whisper);
  return StoredBindings{*clutch, *whisper, echo_value};
}

std::string serialize_shortcuts_json(const StoredBindings& bindings) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["clutch"] = serialize_shortcut(bindings.clutch);
  document["whisper"] = serialize_shortcut(bindings.whisper);
  document["echo"] = serialize_shortcut(bindings.echo);
  // The pretty form puts ": " after names, ",\n" between members and no
  // line end after the last brace, exactly the file's form.
  return document.dump(2);
}

StoredBindings load_shortcuts() {
  auto path = shortcuts_path();
  if (!path) return DEFAULT_BINDINGS;
  // A real file is a few hundred bytes; a huge or deeply nested one would
  // hold up the UI thread and its memory, so past the limit it is unreadable.
  auto text = read_file_prefix(*path, SHORTCUTS_MAX_FILE_BYTES + 1);
  if (!text || text->size() > SHORTCUTS_MAX_FILE_BYTES) return DEFAULT_BINDINGS;
  auto bindings = parse_shortcuts_json(*text);
  if (!bindings || !validate_shortcuts(*bindings)) return DEFAULT_BINDINGS;
  return *bindings;
}

OsResult<void> save_shortcuts(const StoredBindings& bindings) {
  auto folder = data_folder();
  if (!folder) return OsError::make(ErrorKind::not_found, PATH_ERROR);
  if (auto created = create_folders(*folder); !created) return std::move(created).error();
  std::filesystem::path temp = join_path(*folder, utf8_to_wide("shortcuts-" + new_uuid_v4() + ".tmp"));
  return atomic_write_file(join_path(*folder, L"shortcuts.json"), temp, serialize_shortcuts_json(bindings));
}

const StoredBindings& cached_shortcuts(SavedShortcuts& saved) {
  if (!saved.loaded) {
    saved.bindings = load_shortcuts();
    saved.loaded = true;
  }
  return saved.bindings;
}

void replace_cached_shortcuts(SavedShortcuts& saved, const StoredBindings& bindings) {
  saved.bindings = bindings;
  saved.loaded = true;
}

}  // namespace vantro
