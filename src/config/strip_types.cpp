#include "config/strip_types.hpp"

#include "base/sha256.hpp"
#include "engine/transformer.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"
#include "state/store.hpp"

namespace quillmere::config {

namespace {

// Must describe the options entry.mjs hands to the transformer: a change
// there changes every cache key through this text.
constexpr std::string_view kTransformOptions =
    R"({"babelrc":false,"configFile":false,"sourceType":"unambiguous","retainLines":true,"comments":true,)"
    R"("plugins":[["typescript",{"allowNamespaces":true,"onlyRemoveTypeImports":false}],"classic-script"],)"
    R"("dropEmptyExport":true})";

}  // namespace

std::string TransformCachePath(const std::string& cacheDir, std::string_view tsCode) {
  sha256::Hasher h;
  for (auto part : {engine::TransformerBundleSha256(), std::string_view("\n"), kTransformOptions,
                    std::string_view("\n"), tsCode})
    h.Update(part);
  return state::TransformFile(cacheDir, h.FinishHex());
}

Result<std::string> StripTypesCached(std::string_view tsCode, const std::string& cacheDir,
                                     std::string_view name) {
  std::string path;
  if (!cacheDir.empty()) {
    path = TransformCachePath(cacheDir, tsCode);
    if (auto code = state::ReadTransform(path)) return std::move(*code);
  }
  std::string code = TRY(engine::TransformTypeScript(tsCode, name));
  if (!path.empty()) {
    // The cache only saves time: failing to write it changes nothing else.
    if (Status st = state::WriteTransform(path, code); !st)
      logger::Get().Debug("cannot write transform cache entry",
                          {{"path", path}, {"error", st.error().message()}});
  }
  return code;
}

Result<std::string> StripTypes(std::string_view tsCode, std::string_view name) {
  return StripTypesCached(tsCode, env::GetCachePath(), name);
}

}  // namespace quillmere::config
