#include "appstate/appstate.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/json_writer.hpp"
#include "base/sha256.hpp"
#include "base/strings.hpp"

namespace quillmere::appstate {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Reading follows the usual JSON-to-record rules: unknown keys are ignored,
// null reads as the empty value, any other type mismatch is an error naming
// the key's path.
Status typeError(const std::string& where, const json& v, const char* want) {
  return Fail(where + ": cannot read " + std::string(v.type_name()) + " as " + want);
}

Result<const json*> objectAt(const json& v, const std::string& where) {
  if (v.is_null()) return nullptr;
  if (!v.is_object()) return Fail(typeError(where, v, "object").error());
  return &v;
}

// Into a std::string or a std::optional<std::string>, left as it is when the
// key is missing or null.
template <typename Text>
Status readString(const json& obj, const char* key, const std::string& where, Text& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_string()) return typeError(where + "." + key, *it, "string");
  out = it->get<std::string>();
  return Ok();
}

Result<config::BinaryOsArchInfo> readPin(const json& v, const std::string& where) {
  config::BinaryOsArchInfo pin;
  const json* obj = TRY(objectAt(v, where));
  if (!obj) return pin;
  TRY(readString(*obj, "url", where, pin.URL));
  TRY(readString(*obj, "hash", where, pin.Hash));
  TRY(readString(*obj, "hashType", where, pin.HashType));
  TRY(readString(*obj, "contentType", where, pin.ContentType));
  TRY(readString(*obj, "binaryPath", where, pin.BinaryPath));
  return pin;
}

Result<BinariesEntry> readEntry(const json& v, const std::string& where) {
  BinariesEntry entry;
  const json* obj = TRY(objectAt(v, where));
  if (!obj) return entry;
  TRY(readString(*obj, "configHash", where, entry.ConfigHash));
  auto bins = obj->find("binaries");
  if (bins == obj->end()) return entry;
  const json* osMap = TRY(objectAt(*bins, where + ".binaries"));
  if (!osMap) return entry;
  for (const auto& [os, archs] : osMap->items()) {
    std::string osWhere = where + ".binaries." + os;
    const json* archMap = TRY(objectAt(archs, osWhere));
    auto& pins = entry.Binaries[os];
    if (!archMap) continue;
    for (const auto& [arch, pin] : archMap->items()) {
      pins[arch] = TRY(readPin(pin, osWhere + "." + arch));
    }
  }
  return entry;
}

Result<State> readState(const json& root) {
  State state;
  const json* obj = TRY(objectAt(root, "githubApps.json"));
  if (!obj) return state;
  if (auto apps = obj->find("apps"); apps != obj->end()) {
    const json* m = TRY(objectAt(*apps, "apps"));
    if (m) {
      for (const auto& [name, v] : m->items()) {
        std::string where = "apps." + name;
        AppMetadata meta;
        const json* e = TRY(objectAt(v, where));
        if (e) {
          TRY(readString(*e, "owner", where, meta.Owner));
          TRY(readString(*e, "repo", where, meta.Repo));
          TRY(readString(*e, "tag", where, meta.Tag));
        }
        state.Apps[name] = std::move(meta);
      }
    }
  }
  if (auto bins = obj->find("binaries"); bins != obj->end()) {
    const json* m = TRY(objectAt(*bins, "binaries"));
    if (m) {
      for (const auto& [name, v] : m->items()) {
        state.Binaries[name] = TRY(readEntry(v, "binaries." + name));
      }
    }
  }
  return state;
}

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string parseMessage(const std::exception& e) {
  std::string_view m = e.what();
  if (!m.empty() && m.front() == '[') {
    if (auto end = m.find("] "); end != std::string_view::npos) m.remove_prefix(end + 2);
  }
  return std::string(m);
}

ordered_json pinJson(const config::BinaryOsArchInfo& pin) {
  ordered_json j = ordered_json::object();
  j["url"] = pin.URL;
  j["hash"] = pin.Hash;
  if (pin.HashType) j["hashType"] = *pin.HashType;
  j["contentType"] = pin.ContentType;
  if (pin.BinaryPath) j["binaryPath"] = *pin.BinaryPath;
  return j;
}

}  // namespace

Result<State> Load(const std::string& path) {
  auto text = fs::ReadFile(path);
  if (!text) return FailWrap(text.error(), "failed to read githubApps.json");
  json root;
  try {
    root = json::parse(*text);
  } catch (const json::exception& e) {
    return Fail(Wrap(Error(parseMessage(e)), "failed to parse githubApps.json"));
  }
  auto state = readState(root);
  if (!state) return FailWrap(state.error(), "failed to parse githubApps.json");
  return state;
}

std::string Marshal(const State& state) {
  // std::map keeps every map's keys in byte order; record fields are added
  // in their fixed order, so the text depends only on the content.
  ordered_json apps = ordered_json::object();
  for (const auto& [name, meta] : state.Apps) {
    ordered_json m = ordered_json::object();
    m["owner"] = meta.Owner;
    m["repo"] = meta.Repo;
    m["tag"] = meta.Tag;
    apps[name] = std::move(m);
  }
  ordered_json binaries = ordered_json::object();
  for (const auto& [name, entry] : state.Binaries) {
    ordered_json e = ordered_json::object();
    if (!entry.ConfigHash.empty()) e["configHash"] = entry.ConfigHash;
    ordered_json osMap = ordered_json::object();
    for (const auto& [os, archs] : entry.Binaries) {
      ordered_json archMap = ordered_json::object();
      for (const auto& [arch, pin] : archs) archMap[arch] = pinJson(pin);
      osMap[os] = std::move(archMap);
    }
    e["binaries"] = std::move(osMap);
    binaries[name] = std::move(e);
  }
  ordered_json root = ordered_json::object();
  root["apps"] = std::move(apps);
  root["binaries"] = std::move(binaries);
  std::string out =
      quillmere::json::Write(root, {.indent = 2, .sortKeys = false, .escapeHtml = true});
  out.push_back('\n');
  return out;
}

Status Save(const std::string& path, const State& state) {
  // Written through a temporary file and renamed, so a failed write never
  // leaves the maintainer's pin file truncated.
  auto written = fs::WriteFileAtomic(path, Marshal(state), {.mode = 0644});
  if (!written) return FailWrap(written.error(), "failed to write githubApps.json");
  return Ok();
}

Status Validate(const std::string& appName, const AppMetadata* metadata) {
  if (!metadata)
    return Fail("app '" + appName + "' not found in githubApps.json", ErrorKind::NotFound);
  if (metadata->Owner.empty() || metadata->Repo.empty()) {
    return Fail("app '" + appName + "' is missing 'owner' or 'repo' field",
                ErrorKind::InvalidArgument);
  }
  if (metadata->Tag.empty())
    return Fail("app '" + appName + "' is missing 'tag' field", ErrorKind::InvalidArgument);
  return Ok();
}

std::string ComputeConfigHash(const AppMetadata& metadata) {
  return sha256::HexOf(metadata.Owner + ":" + metadata.Repo + ":" + metadata.Tag);
}

}  // namespace quillmere::appstate
