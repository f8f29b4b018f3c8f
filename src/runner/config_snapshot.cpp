#include "runner/config_snapshot.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "base/sha256.hpp"
#include "base/strings.hpp"
#include "defaults/defaults.hpp"
#include "engine/console.hpp"
#include "env/settings.hpp"
#include "facts/facts.hpp"
#include "logger/logger.hpp"
#include "state/config_snapshot.hpp"

namespace quillmere::runner {

namespace {

constexpr std::string_view kMagic = "quillmere-config-snapshot 1\n";
constexpr std::string_view kDefaultLayer = "default";

void addField(sha256::Hasher& h, std::string_view field) {
  // Length first, so that no two field lists hash alike.
  h.Update(std::to_string(field.size()));
  h.Update(":");
  h.Update(field);
}

// This build, down to the executable file: a rebuilt binary may read or
// produce configurations differently under the same version.
std::string buildIdentity(const std::string& binaryPath) {
  std::string id(QUILLMERE_VERSION_TEXT);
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

}  // namespace

bool HasConfigSnapshot(const std::string& cacheDir, const std::string& gitRoot) {
  struct stat st {};
  return !cacheDir.empty() && !gitRoot.empty() &&
         ::stat(state::ConfigSnapshotFile(cacheDir, gitRoot).c_str(), &st) == 0;
}

std::string ConfigSnapshotKey(std::string_view buildIdentity, const facts::Facts& f,
                              const std::vector<config::ConfigSource>& sources,
                              const std::vector<std::string>& texts) {
  facts::Facts withoutEnv = f;
  withoutEnv.Env.clear();
  sha256::Hasher h;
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
  return h.FinishHex();
}

std::string EnvironmentKey(const facts::Facts& f) {
  sha256::Hasher h;
  for (const auto& [name, value] : f.Env) {
    addField(h, name);
    addField(h, value);
  }
  return h.FinishHex();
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

  std::string file = state::ConfigSnapshotFile(cacheDir, f->GitRoot);
  if (auto s = state::ReadConfigSnapshot(file);
      s && s->key == key &&
      (s->environmentKey.empty() || s->environmentKey == EnvironmentKey(*f))) {
    logger::Get().Debug("configuration from snapshot", {{"path", file}});
    output::SayVerbatim(s->console);
    return std::move(s->config);
  }

  config::LoadTrace trace;
  state::ConfigSnapshot s;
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
    if (Status st = state::WriteConfigSnapshot(file, s); !st)
      logger::Get().Debug("cannot write config snapshot",
                          {{"path", file}, {"error", st.error().message()}});
  }
  return loaded;
}

}  // namespace quillmere::runner
