#pragma once
// INI reading and writing for the INI script global (.editorconfig and
// similar files). The reader and the writer's layout are our own; see
// ini.cpp for the exact rules.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quillmere::formats::ini {

inline constexpr const char* kDefaultSection = "DEFAULT";

struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;  // in document order, unique
};

// An INI document: "DEFAULT" is always the first section.
class Document {
 public:
  Document();
  // The section of that name, created at the end when absent. An empty name
  // fails with "empty section name".
  [[nodiscard]] Result<Section*> GetOrCreate(std::string_view name);
  // Sets a key; an existing key keeps its position. An empty key fails with
  // "error creating new key: empty key name".
  [[nodiscard]] static Status SetKey(Section& section, std::string_view key, std::string value);
  const std::vector<Section>& sections() const { return sections_; }

 private:
  std::vector<Section> sections_;
};

// Reads INI text: keys before the first header go to DEFAULT, a repeated
// header continues the earlier section, a repeated key takes the later value,
// "#" and ";" start comments (also inside unquoted values), quotes around
// values are removed, backtick and triple-quote values may span lines, and a
// value ending in a backslash continues on the next line.
[[nodiscard]] Result<Document> Read(std::string_view text);

// Writes the document: DEFAULT without a header (left out when empty), every
// other section under "[name]", keys aligned on " = ", keys and values quoted
// where reading them back needs it, a blank line between sections.
std::string Write(const Document& doc);

// --- the INI script global, over the engine's JSON form of the arguments ---
// The binding owns the argument-count checks (TypeErrors):
//   "INI.parse requires at least 1 argument", and the same for toRecord and
//   stringify.
// Errors of kind ErrorKind::InvalidArgument are to be thrown as TypeErrors
// with their message unchanged; all other errors are host errors whose
// message is already the one the script must see.

// [{name, properties: {key: value}}], DEFAULT first. Fails with
// "INI.parse error: <reader message>".
[[nodiscard]] Result<nlohmann::ordered_json> Parse(std::string_view text);

// {name: {key: value}} from a list of section entries; values are copied
// unchanged. A non-array fails (InvalidArgument) with
// "INI.toRecord argument must be an array".
[[nodiscard]] Result<nlohmann::ordered_json> ToRecord(const nlohmann::ordered_json& sections);

// The text of a list of section entries, values taken through String(v).
// A non-array fails (InvalidArgument) with "INI.stringify argument must be an
// array"; an empty section or key name with "INI.stringify error: ...".
[[nodiscard]] Result<std::string> Stringify(const nlohmann::ordered_json& sections);

}  // namespace quillmere::formats::ini
