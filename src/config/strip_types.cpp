#include "config/strip_types.hpp"

#include "base/fs.hpp"
#include "base/sha256.hpp"
#include "base/strings.hpp"
#include "engine/transformer.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"

namespace quillmere::config {

namespace {

// Must describe the options entry.mjs hands to the transformer: a change
// there changes every cache key through this text.
constexpr std::string_view kTransformOptions =
    R"({"babelrc":false,"configFile":false,"sourceType":"unambiguous","retainLines":true,"comments":true,)"
    R"("plugins":[["typescript",{"allowNamespaces":true,"onlyRemoveTypeImports":false}],"classic-script"],)"
    R"("dropEmptyExport":true})";

constexpr std::string_view kEntryHeader = "// quillmere-transform sha256:";

std::string sha256Hex(std::initializer_list<std::string_view> parts) {
  sha256::Hasher h;
  for (auto p : parts) h.Update(p);
  return h.FinishHex();
}

}  // namespace

std::string TransformCachePath(const std::string& cacheDir, std::string_view tsCode) {
  std::string key =
      sha256Hex({engine::TransformerBundleSha256(), "\n", kTransformOptions, "\n", tsCode});
  return fs::Join(fs::Join(cacheDir, "transforms"), key + ".js");
}

std::string MakeTransformCacheEntry(std::string_view code) {
  std::string out(kEntryHeader);
  out += sha256Hex({code});
  out += '\n';
  out += code;
  return out;
}

bool ParseTransformCacheEntry(std::string_view entry, std::string* code) {
  if (!strings::StartsWith(entry, kEntryHeader)) return false;
  size_t nl = entry.find('\n');
  if (nl == std::string_view::npos) return false;
  std::string_view digest = entry.substr(kEntryHeader.size(), nl - kEntryHeader.size());
  std::string_view body = entry.substr(nl + 1);
  if (digest != sha256Hex({body})) return false;
  code->assign(body);
  return true;
}

Result<std::string> StripTypesCached(std::string_view tsCode, const std::string& cacheDir,
                                     std::string_view name) {
  std::string path;
  if (!cacheDir.empty()) {
    path = TransformCachePath(cacheDir, tsCode);
    if (auto entry = fs::ReadFile(path)) {
      std::string code;
      if (ParseTransformCacheEntry(*entry, &code)) return code;
      logger::Get().Debug("ignoring corrupt transform cache entry", {{"path", path}});
    }
  }
  std::string code = TRY(engine::TransformTypeScript(tsCode, name));
  if (!path.empty()) {
    // The cache only saves time: failing to write it changes nothing else.
    Status st = fs::MakeDirs(fs::Dir(path));
    if (st) st = fs::WriteFileAtomic(path, MakeTransformCacheEntry(code));
    if (!st)
      logger::Get().Debug("cannot write transform cache entry",
                          {{"path", path}, {"error", st.error().message()}});
  }
  return code;
}

Result<std::string> StripTypes(std::string_view tsCode, std::string_view name) {
  return StripTypesCached(tsCode, env::GetCachePath(), name);
}

}  // namespace quillmere::config
