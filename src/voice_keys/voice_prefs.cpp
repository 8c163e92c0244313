#include "voice_keys/voice_prefs.hpp"

#include "base/environment.hpp"
#include "base/fatal.hpp"
#include "base/file_io.hpp"
#include "base/json_strict.hpp"
#include "base/uuid.hpp"

namespace vantro {
namespace {

constexpr char PATH_ERROR[] = "Local App Data is unavailable";

struct NamedKey {
  uint16_t code;
  const char* name;
};

// Keys whose names do not follow from their codes; voice_key_name computes the rest. An entry here
// also makes the key acceptable as push-to-talk key.
constexpr NamedKey FIXED_NAMES[] = {
    {0x04, "Middle mouse"}, {0x05, "Mouse 4"},     {0x06, "Mouse 5"},    {0x14, "Caps Lock"},
    {0x20, "Space"},        {0x21, "Page Up"},     {0x22, "Page Down"},  {0x23, "End"},
    {0x24, "Home"},         {0x2D, "Insert"},      {0x2E, "Delete"},     {0xA0, "Left Shift"},
    {0xA1, "Right Shift"},  {0xA2, "Left Ctrl"},   {0xA3, "Right Ctrl"}, {0xBA, ";"},
    {0xBC, ","},            {0xBE, "."},           {0xBF, "/"},          {0xC0, "`"},
    {0xDB, "["},            {0xDC, "\\"},          {0xDD, "]"},          {0xDE, "'"},
};

// "ptt": null is no key; anything else must be an integer 0..65535.
std::optional<std::optional<uint16_t>> read_ptt(const nlohmann::ordered_json& value) {
  if (value.is_null()) return std::optional<std::optional<uint16_t>>(std::in_place);
  auto code = json_exact_uint(value, 0xFFFF);
  if (!code) return std::nullopt;
  return std::optional<uint16_t>(static_cast<uint16_t>(*code));
}

std::optional<VoicePrefs> read_members(const JsonDocument& document) {
  const nlohmann::ordered_json* ptt = nullptr;
  const nlohmann::ordered_json* mute = nullptr;
  const nlohmann::ordered_json* deafen = nullptr;
  for (const JsonMember& member : document.members) {
    const nlohmann::ordered_json** target = nullptr;
    if (member.name == "ptt")
      target = &ptt;
    else if (member.name == "mute")
      target = &mute;
    else if (member.name == "deafen")
      target = &deafen;
    else
      continue;  // whatever it holds
    if (*target != nullptr || member.repeats_inside) return std::nullopt;
    *target = &member.value;
  }
  if (mute == nullptr || deafen == nullptr) return std::nullopt;
  // No "ptt" at all is no key, the same as null.
  std::optional<std::optional<uint16_t>> ptt_value =
      ptt == nullptr ? std::optional<std::optional<uint16_t>>(std::in_place) : read_ptt(*ptt);
  auto mute_value = deserialize_shortcut(*mute);
  auto deafen_value = deserialize_shortcut(*deafen);
  if (!ptt_value || !mute_value || !deafen_value) return std::nullopt;
  return VoicePrefs{*ptt_value, *mute_value, *deafen_value};
}

std::optional<VoicePrefs> read_array(const JsonDocument& document) {
  const nlohmann::ordered_json& items = document.value;
  if (items.size() != 3 || document.repeats_below) return std::nullopt;
  auto ptt = read_ptt(items[0]);
  auto mute = deserialize_shortcut(items[1]);
  auto deafen = deserialize_shortcut(items[2]);
  if (!ptt || !mute || !deafen) return std::nullopt;
  return VoicePrefs{*ptt, *mute, *deafen};
}

}  // namespace

std::optional<std::string> voice_key_name(uint16_t code) {
  for (const NamedKey& key : FIXED_NAMES)
    if (key.code == code) return std::string(key.name);
  // These codes equal the ASCII characters, so 0x41 gives "A".
  if ((code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5A))
    return std::string(1, static_cast<char>(code));
  if (code >= 0x60 && code <= 0x69) return "Num " + std::to_string(code - 0x60);
  // F12 is kept for the debugger.
  if (code == 0x7B) return std::nullopt;
  // 0x70 gives "F1" and 0x87 gives "F24". 0x7B would give "F12", so its refusal has to stand
  // before this line.
  if (code >= 0x70 && code <= 0x87) return "F" + std::to_string(code - 0x6F);
  return std::nullopt;
}

OsResult<std::filesystem::path> voice_prefs_path() {
  auto folder = data_folder_path();
  if (!folder) return OsError::make(ErrorKind::not_found, PATH_ERROR);
  return join_path(*folder, L"voice-keys.json");
}

bool validate_voice_prefs(const VoicePrefs& prefs) noexcept {
  // Having a name is what makes a key eligible, so F12 and the arrow keys are refused here.
  if (prefs.ptt && !voice_key_name(*prefs.ptt)) return false;
  if (!shortcut_is_valid(prefs.mute) || !shortcut_is_valid(prefs.deafen)) return false;
  return prefs.mute != prefs.deafen;
}

std::optional<VoicePrefs> parse_voice_prefs_json(std::string_view text) {
  auto document = parse_json_members(text);
  if (!document) return std::nullopt;
  if (document->is_object) return read_members(*document);
  if (document->value.is_array()) return read_array(*document);
  return std::nullopt;
}

std::string serialize_voice_prefs_json(const VoicePrefs& prefs) {
  // ordered_json keeps the order of insertion; the default json type would sort the names and put
  // deafen first.
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["ptt"] = prefs.ptt ? nlohmann::ordered_json(*prefs.ptt) : nlohmann::ordered_json(nullptr);
  document["mute"] = serialize_shortcut(prefs.mute);
  document["deafen"] = serialize_shortcut(prefs.deafen);
  // dump(2) is exactly the file's form: ": " after names, one member per
  // line, no line end after the last brace.
  return document.dump(2);
}

VoicePrefs load_voice_prefs() {
  auto path = voice_prefs_path();
  if (!path) return DEFAULT_VOICE_PREFS;
  // The extra byte shows that a file is too long without reading it all: 65536 bytes are accepted,
  // 65537 give the defaults.
  auto text = read_file_prefix(*path, VOICE_PREFS_READ_LIMIT + 1);
  if (!text || text->size() > VOICE_PREFS_READ_LIMIT) return DEFAULT_VOICE_PREFS;
  auto prefs = parse_voice_prefs_json(*text);
  if (!prefs || !validate_voice_prefs(*prefs)) return DEFAULT_VOICE_PREFS;
  return *prefs;
}

OsResult<void> save_voice_prefs(const VoicePrefs& prefs) {
  auto path = voice_prefs_path();
  if (!path) return std::move(path).error();
  if (!path->has_parent_path()) fatal("voice key settings have a parent");
  const std::filesystem::path folder = path->parent_path();
  if (auto created = create_folders(folder); !created) return std::move(created).error();
  // The temporary file shares the target's folder, since a rename can replace a file in one step
  // just within a volume. The fresh UUID keeps two saves from using the same name.
  const std::filesystem::path temp = folder / ("voice-keys-" + new_uuid_v4() + ".tmp");
  return atomic_write_file(*path, temp, serialize_voice_prefs_json(prefs));
}

}  // namespace vantro
