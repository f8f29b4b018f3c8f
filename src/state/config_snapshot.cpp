/*
 * Turns a ConfigSnapshot into sealed bytes and back. Encoding puts the two key lines ahead of a
 * JSON object and passes the text to Seal; decoding unseals first, then takes the lines off in the
 * same order and parses what remains. ReadConfigSnapshot folds a failed read and a failed decode
 * into nullopt, so its caller cannot tell them apart.
 */
#include "state/config_snapshot.hpp"

#include <nlohmann/json.hpp>

#include "config/model_json.hpp"
#include "state/store.hpp"

namespace quillmere::state {

namespace {

constexpr std::string_view kMagic = "quillmere-config-snapshot 2";

// On success text is left starting after the newline; with no newline both arguments stay
// untouched.
bool takeLine(std::string_view& text, std::string_view* line) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return false;
  *line = text.substr(0, nl);
  text.remove_prefix(nl + 1);
  return true;
}

}  // namespace

std::string ConfigSnapshotFile(const std::string& cacheDir, const std::string& root) {
  return ProjectFile(cacheDir, root, kSnapshotExt);
}

std::string EncodeConfigSnapshot(const ConfigSnapshot& s) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["console"] = s.console;
  body["config"] = config::ToJSON(s.config, config::JSONForm::Script);
  // Neither key may contain a newline, since the decoder splits on the first two.
  std::string text = s.key + "\n" + (s.environmentKey.empty() ? "-" : s.environmentKey) + "\n";
  return Seal(kMagic, text.append(body.dump()));
}

bool DecodeConfigSnapshot(std::string_view bytes, ConfigSnapshot* s) {
  auto text = Unseal(bytes, kMagic);
  std::string_view key, envKey;
  if (!text || !takeLine(*text, &key) || !takeLine(*text, &envKey)) return false;
  if (envKey == "-") envKey = {};
  // A syntax error yields a discarded value, which the is_object test below turns away.
  auto j = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object() || !j.contains("console") || !j["console"].is_string() ||
      !j.contains("config"))
    return false;
  auto parsed = config::ConfigFromJSON(j["config"]);
  if (!parsed) return false;
  // The output is filled only after the last check, so a failed decode leaves it as it was.
  s->key = key;
  s->environmentKey = envKey;
  s->console = j["console"].get<std::string>();
  s->config = std::move(*parsed);
  return true;
}

std::optional<ConfigSnapshot> ReadConfigSnapshot(const std::string& file) {
  auto bytes = fs::ReadFile(file);
  ConfigSnapshot s;
  if (!bytes || !DecodeConfigSnapshot(*bytes, &s)) return std::nullopt;
  return s;
}

Status WriteConfigSnapshot(const std::string& file, const ConfigSnapshot& s) {
  return Write(file, EncodeConfigSnapshot(s));
}

}  // namespace quillmere::state
