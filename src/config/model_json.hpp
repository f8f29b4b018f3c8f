#pragma once
// JSON forms of the configuration records.
//
// The "show" form is what `config show` prints and what cache keys hash:
// fields in record order under their JSON names, map keys in byte order,
// fields marked omit-when-empty left out when empty, absent lists and maps
// written as null, generators never written.
//
// The "script" form is how a later layer receives the configuration: every
// field is present (empty ones as null, 0, false or ""), so scripts can read
// any member without checking for it.
//
// Decoding reads a script's result (JSON text from JSON.stringify) back
// into records: unknown properties are ignored, null and missing properties
// leave a field empty, a value of the wrong kind is an error naming its path.
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "config/model.hpp"

namespace quillmere::config {

enum class JSONForm { Show, Script };

nlohmann::ordered_json ToJSON(const Config& c, JSONForm form = JSONForm::Show);
nlohmann::ordered_json ToJSON(const ToolOperation& op, JSONForm form = JSONForm::Show);
nlohmann::ordered_json ToJSON(const ConfigInit& ci, JSONForm form = JSONForm::Show);
nlohmann::ordered_json ToJSON(const App& a, JSONForm form = JSONForm::Show);

// `config show` text: two-space indent, <>& escaped, no trailing newline.
std::string EncodeShow(const Config& c);

// The same encoding on one line (no whitespace): stable keys for caches.
std::string EncodeCompact(const Config& c);
std::string EncodeCompact(const ToolOperation& op);

// Decoding. Generators (ConfigInit::Content) are not touched.
[[nodiscard]] Result<Config> ConfigFromJSON(const nlohmann::json& j);
[[nodiscard]] Result<ConfigInit> ConfigInitFromJSON(const nlohmann::json& j);

}  // namespace quillmere::config
