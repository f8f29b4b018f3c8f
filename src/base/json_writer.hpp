#pragma once
// The one JSON writer for everything we print or hash: `config show`, plan
// JSON, the pin file and the cache key. Objects keep the order they were
// built in (maps should be built sorted) unless sortKeys is set.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quillmere::json {

struct WriteOptions {
  int indent = 2;          // 0: compact, one line
  bool sortKeys = false;   // sort every object's keys by bytes
  bool escapeHtml = true;  // write < > & as \u003c \u003e \u0026
};

std::string Write(const nlohmann::ordered_json& value, const WriteOptions& options = {});
std::string Write(const nlohmann::json& value, const WriteOptions& options = {});

// Appends s as a quoted JSON string. Invalid UTF-8 becomes U+FFFD;
// U+2028 and U+2029 are always escaped.
void AppendString(std::string& out, std::string_view s, bool escapeHtml = true);

// Shortest round-trip form of a double, plain notation for 1e-6 <= |x| < 1e21.
std::string FormatDouble(double v);

}  // namespace quillmere::json
