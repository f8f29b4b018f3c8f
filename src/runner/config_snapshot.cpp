#include "runner/config_snapshot.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "base/strings.hpp"
#include "cache/cache.hpp"
#include "cache/hashing.hpp"
#include "config/model_json.hpp"
#include "defaults/defaults.hpp"
#include "engine/console.hpp"
#include "env/settings.hpp"
#include "facts/facts.hpp"
#include "logger/logger.hpp"

namespace quillmere::runner {

namespace {

constexpr std::string_view kMagic = "quillmere-config-snapshot 1\n";
constexpr std::string_view kDefaultLayer = "default";

void addField(cache::Sha256& h, std::string_view field) {
  // Length first, so that no two field lists hash alike.
  h.Update(std::to_string(field.size()));
  h.Update(":");
  h.Update(field);
}

// This build, down to the executable file: a rebuilt binary may read or
// produce configurations differently under the same version.
std::string buildIdentity(const std::string& binaryPath) {
  std::string id(cache::BuildVersion());
  struct stat st {};
  if (::stat(binaryPath.c_str(), &st) == 0)
    id += " " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " " +
          std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
          std::to_string(st.st_mtim.tv_nsec);
  return id;
}

// Reads every layer's text into `sources` (the built-in one aside), so that
// the key and the load use the same bytes: a layer given as a pipe can be
// read only once. False when a layer cannot be read (the load itself then
// reports it).
bool readLayers(std::vector<config::ConfigSource>& sources) {
  for (auto& src : sources) {
    if (src.name == kDefaultLayer) continue;
    auto text = fs::ReadFile(src.path);
    if (!text) return false;
    src.text = std::move(*text);
  }
  return true;
}

// Whether every layer file can be read again to see that it did not change
// while its script ran (pipes and other special files cannot).
bool layersAreRegularFiles(const std::vector<config::ConfigSource>& sources) {
  for (const auto& src : sources) {
    if (src.name == kDefaultLayer) continue;
    struct stat st {};
    if (::stat(src.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  }
  return true;
}

// The key of loading `sources` with the texts they hold.
std::string keyOf(const facts::Facts& f, const std::vector<config::ConfigSource>& sources) {
  std::vector<std::string> texts;
  texts.reserve(sources.size());
  for (const auto& src : sources)
    texts.emplace_back(src.name == kDefaultLayer ? std::string(defaults::DefaultConfigScript())
                                                 : src.text.value_or(""));
  return ConfigSnapshotKey(buildIdentity(f.BinaryPath), f, sources, texts);
}

bool takeLine(std::string_view& text, std::string_view* line) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return false;
  *line = text.substr(0, nl);
  text.remove_prefix(nl + 1);
  return true;
}

}  // namespace

std::string ConfigSnapshotFile(const std::string& cacheDir, const std::string& gitRoot) {
  return cache::ConfigSnapshotFile(cache::ProjectCacheFile(cacheDir, gitRoot));
}

bool HasConfigSnapshot(const std::string& cacheDir, const std::string& gitRoot) {
  struct stat st {};
  return !cacheDir.empty() && !gitRoot.empty() &&
         ::stat(ConfigSnapshotFile(cacheDir, gitRoot).c_str(), &st) == 0;
}

std::string ConfigSnapshotKey(std::string_view buildIdentity, const facts::Facts& f,
                              const std::vector<config::ConfigSource>& sources,
                              const std::vector<std::string>& texts) {
  facts::Facts withoutEnv = f;
  withoutEnv.Env.clear();
  cache::Sha256 h;
  h.Update(kMagic);
  addField(h, buildIdentity);
  addField(h, facts::ScriptJSON(withoutEnv));
  // Scripts see the locale and the time zone through the engine's dates and
  // string functions without reading facts().env.
  for (const auto& [name, value] : f.Env) {
    if (name == "LANG" || name == "TZ" || strings::StartsWith(name, "LC_")) {
      addField(h, name);
      addField(h, value);
    }
  }
  // The directory the working directory really is: a symbolic link that now
  // points elsewhere must not bring back the old configuration.
  char resolved[PATH_MAX];
  addField(h, ::realpath(f.CWD.c_str(), resolved) ? std::string_view(resolved) : f.CWD);
  for (size_t i = 0; i < sources.size(); ++i) {
    addField(h, sources[i].name);
    addField(h, sources[i].path);
    addField(h, i < texts.size() ? std::string_view(texts[i]) : std::string_view());
  }
  return h.HexDigest();
}

std::string EnvironmentKey(const facts::Facts& f) {
  cache::Sha256 h;
  for (const auto& [name, value] : f.Env) {
    addField(h, name);
    addField(h, value);
  }
  return h.HexDigest();
}

std::string EncodeConfigSnapshot(const ConfigSnapshot& s) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["console"] = s.console;
  body["config"] = config::ToJSON(s.config, config::JSONForm::Script);
  std::string text = body.dump();
  cache::Sha256 h;
  h.Update(s.key);
  h.Update("\n");
  h.Update(s.environmentKey);
  h.Update("\n");
  h.Update(text);
  std::string out(kMagic);
  out.append(s.key).append("\n");
  out.append(s.environmentKey.empty() ? "-" : s.environmentKey).append("\n");
  out.append(h.HexDigest()).append("\n");
  out.append(text);
  return out;
}

bool DecodeConfigSnapshot(std::string_view text, ConfigSnapshot* s) {
  if (!strings::StartsWith(text, kMagic)) return false;
  text.remove_prefix(kMagic.size());
  std::string_view key, envKey, digest;
  if (!takeLine(text, &key) || !takeLine(text, &envKey) || !takeLine(text, &digest)) return false;
  if (envKey == "-") envKey = {};
  cache::Sha256 h;
  h.Update(key);
  h.Update("\n");
  h.Update(envKey);
  h.Update("\n");
  h.Update(text);
  if (digest != h.HexDigest()) return false;
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object() || !j.contains("console") || !j["console"].is_string() ||
      !j.contains("config"))
    return false;
  auto parsed = config::ConfigFromJSON(j["config"]);
  if (!parsed) return false;
  s->key = key;
  s->environmentKey = envKey;
  s->console = j["console"].get<std::string>();
  s->config = std::move(*parsed);
  return true;
}

Result<config::Config> LoadConfigForRun(const std::vector<std::string>& configPaths,
                                        const std::string& binaryCommandOverride) {
  std::vector<config::ConfigSource> sources;
  auto load = [&](config::LoadTrace* trace) -> Result<config::Config> {
    auto loaded = sources.empty()
                      ? config::loadConfigWithPaths(configPaths, binaryCommandOverride, trace)
                      : config::loadConfigFromSources(sources, binaryCommandOverride, trace);
    if (!loaded) return Fail(std::move(loaded).error());
    return std::move(loaded->config);
  };
  std::string cacheDir = env::GetCachePath();
  auto f = facts::Collect(std::stop_token{}, binaryCommandOverride);
  if (!f || f->GitRoot.empty() || cacheDir.empty()) return load(nullptr);
  sources = config::ConfigSources(f->GitRoot, configPaths);
  if (!readLayers(sources)) {
    sources.clear();
    return load(nullptr);
  }
  std::string key = keyOf(*f, sources);

  std::string file = ConfigSnapshotFile(cacheDir, f->GitRoot);
  if (auto text = fs::ReadFile(file)) {
    ConfigSnapshot s;
    if (DecodeConfigSnapshot(*text, &s) && s.key == key &&
        (s.environmentKey.empty() || s.environmentKey == EnvironmentKey(*f))) {
      logger::Get().Debug("configuration from snapshot", {{"path", file}});
      output::SayVerbatim(s.console);
      return std::move(s.config);
    }
  }

  config::LoadTrace trace;
  ConfigSnapshot s;
  Result<config::Config> loaded = [&] {
    engine::ConsoleCapture capture;
    auto r = load(&trace);
    s.console = capture.text();
    return r;
  }();
  if (!loaded) return loaded;
  // A layer file that changed while it ran would leave a snapshot that does
  // not match its key.
  auto unchanged = [&] {
    if (!layersAreRegularFiles(sources)) return false;
    auto again = sources;
    return readLayers(again) && keyOf(*f, again) == key;
  };
  if (!trace.outsideInputs && unchanged()) {
    s.key = key;
    if (trace.environment) s.environmentKey = EnvironmentKey(*f);
    s.config = *loaded;
    Status st = fs::MakeDirs(fs::Dir(file));
    if (st) st = fs::WriteFileAtomic(file, EncodeConfigSnapshot(s));
    if (!st)
      logger::Get().Debug("cannot write config snapshot",
                          {{"path", file}, {"error", st.error().message()}});
  }
  return loaded;
}

}  // namespace quillmere::runner
