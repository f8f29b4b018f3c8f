#include "config/loader.hpp"

#include <sys/stat.h>

#include "base/fs.hpp"
#include "config/model_json.hpp"
#include "config/strip_types.hpp"
#include "defaults/defaults.hpp"
#include "facts/facts.hpp"

namespace quillmere::config {

namespace {

constexpr const char* kDefaultLayer = "default";
constexpr const char* kAutoLayer = "auto";
constexpr const char* kAutoFile = "quillmere.ts";

// What getConfig returned when it is not a configuration record at all:
// an async getConfig gives a Promise, which would otherwise read as an
// empty configuration. Empty for records (and for values the parser judges).
constexpr const char* kNotARecord = R"JS((function (v) {
  if (typeof v === "function") return "a function";
  if (v === null || typeof v !== "object" || Array.isArray(v)) return "";
  if (v instanceof Promise) return "a Promise";
  if (typeof v.then === "function") return "a thenable (an object with a then method)";
  const p = Object.getPrototypeOf(v);
  if (p === Object.prototype || p === null) return "";
  const name = p.constructor && p.constructor.name;
  return name ? "an instance of " + name : "an object that is not a plain record";
}))JS";

Status checkPlainRecord(engine::Engine& vm, const engine::Value& result) {
  engine::Value check = TRY(vm.Eval(kNotARecord));
  engine::Value kind = TRY(vm.Call(check, {result}));
  auto text = TRY(vm.Stringify(kind));
  if (!text.is_string() || text.get<std::string>().empty()) return Ok();
  return Fail("getConfig returned " + text.get<std::string>() +
              ", not a configuration object (hint: getConfig must be synchronous and return a "
              "plain object; an async function returns a Promise)");
}

// Strips and runs a configuration file's text in vm; errors with a position
// name the file as `name`.
Status loadConfigText(engine::Engine& vm, const std::string& text, const std::string& name) {
  std::string code = TRY_WRAP(StripTypes(text, name), "failed to strip types");
  TRY_WRAP(vm.RunScript(code, name, text), "failed to execute config");
  return Ok();
}

// Reads, strips and runs one configuration file in vm.
Status loadConfigFile(engine::Engine& vm, const std::string& path) {
  std::string text = TRY_WRAP(fs::ReadFile(path), "failed to read config file");
  return loadConfigText(vm, text, path);
}

// Turns a layer's return value into a Config, keeping init generators.
Result<Config> parseConfigResult(const std::shared_ptr<engine::Engine>& vm,
                                 const engine::Value& resultVal) {
  if (!resultVal.IsObject() || resultVal.IsFunction()) {
    return Fail("failed to export config: config must be an object, got " + resultVal.TypeName());
  }
  nlohmann::json data = TRY_WRAP(vm->Stringify(resultVal), "failed to export config");
  Config c = TRY_WRAP(ConfigFromJSON(data), "failed to export config");

  auto init = TRY_WRAP(vm->Get(resultVal, "init"), "failed to export config");
  if (!init || init->IsUndefined()) return c;
  if (!init->IsObject() || init->IsFunction()) {
    return Fail("failed to export config: init must be an object, got " + init->TypeName());
  }
  c.Init.clear();
  std::vector<std::string> keys = TRY_WRAP(vm->Keys(*init), "failed to export config");
  for (const auto& key : keys) {
    std::string phrase = "failed to export init config " + key;
    auto entry = TRY_WRAP(vm->Get(*init, key), phrase);
    if (!entry || !entry->IsObject() || entry->IsFunction()) {
      return Fail(phrase + ": init entry must be an object, got " +
                  (entry ? entry->TypeName() : "undefined"));
    }
    nlohmann::json entryData = TRY_WRAP(vm->Stringify(*entry), phrase);
    ConfigInit ci = TRY_WRAP(ConfigInitFromJSON(entryData), phrase);
    auto content = TRY_WRAP(vm->Get(*entry, "content"), phrase);
    if (content && !content->IsUndefined()) {
      ci.Content = std::make_shared<engine::ScriptFunction>(vm, *content);
    } else {
      // An entry passed on unchanged from an earlier layer keeps its generator.
      ci.Content = vm->AttachedGenerator(*entry);
    }
    c.Init[key] = std::move(ci);
  }
  return c;
}

// The configuration as a script value of vm, with the generators of init
// entries attached invisibly to their entry objects.
Result<engine::Value> ConfigToValue(engine::Engine& vm, const Config& c) {
  engine::Value v = TRY(vm.FromJSON(ToJSON(c, JSONForm::Script)));
  bool anyGenerator = false;
  for (const auto& [key, ci] : c.Init) anyGenerator = anyGenerator || ci.Content != nullptr;
  if (!anyGenerator) return v;
  auto init = TRY(vm.Get(v, "init"));
  if (!init) return v;
  for (const auto& [key, ci] : c.Init) {
    if (!ci.Content) continue;
    auto entry = TRY(vm.Get(*init, key));
    if (entry) TRY(vm.AttachGenerator(*entry, ci.Content));
  }
  return v;
}

// Runs one layer's getConfig with the configuration built so far.
Result<Config> runLayer(const std::shared_ptr<engine::Engine>& vm, const ConfigSource& src,
                        const std::optional<Config>& current) {
  if (src.name == kDefaultLayer) {
    // The built-in script is plain JavaScript: it needs no type stripping.
    TRY_WRAP(vm->Run(defaults::DefaultConfigScript()), "failed to run default config");
  } else if (src.text) {
    TRY_WRAP(loadConfigText(*vm, *src.text, src.path), "failed to load config from " + src.path);
  } else {
    TRY_WRAP(loadConfigFile(*vm, src.path), "failed to load config from " + src.path);
  }
  engine::Value fn = vm->Global("getConfig");
  if (!fn.IsFunction()) return Fail("getConfig is not a function in " + src.name);
  engine::Value arg;
  if (current) {
    arg = TRY_WRAP(ConfigToValue(*vm, *current), "failed to pass config to " + src.name);
  } else {
    arg = vm->NewObject();
  }
  engine::Value result = TRY_WRAP(vm->Call(fn, {arg}), "failed to call getConfig in " + src.name);
  TRY_WRAP(checkPlainRecord(*vm, result), "failed to parse config from " + src.name);
  return TRY_WRAP(parseConfigResult(vm, result), "failed to parse config from " + src.name);
}

}  // namespace

std::vector<ConfigSource> ConfigSources(const std::string& gitRoot,
                                        const std::vector<std::string>& configPaths) {
  std::vector<ConfigSource> sources{{kDefaultLayer, "", std::nullopt}};
  if (!gitRoot.empty()) {
    std::string autoPath = fs::Join(gitRoot, kAutoFile);
    struct stat st {};
    if (::stat(autoPath.c_str(), &st) == 0) sources.push_back({kAutoLayer, autoPath, std::nullopt});
  }
  for (const auto& p : configPaths) sources.push_back({p, p, std::nullopt});
  return sources;
}

Result<LoadedConfig> loadConfigWithPaths(const std::vector<std::string>& configPaths,
                                         const std::string& binaryCommandOverride,
                                         LoadTrace* trace) {
  auto preparing = engine::PrepareInBackground();
  std::vector<ConfigSource> sources;
  {
    // The facts an engine would collect, only to learn the repository root;
    // a script context of its own would add nothing to them.
    auto probe = TRY_WRAP(facts::Collect(std::stop_token{}, binaryCommandOverride),
                          "failed to create engine");
    sources = ConfigSources(probe.GitRoot, configPaths);
  }
  return loadConfigFromSources(sources, binaryCommandOverride, trace);
}

Result<LoadedConfig> loadConfigFromSources(const std::vector<ConfigSource>& sources,
                                           const std::string& binaryCommandOverride,
                                           LoadTrace* trace) {
  auto preparing = engine::PrepareInBackground();
  std::optional<Config> current;
  std::shared_ptr<engine::Engine> lastVM;
  for (const auto& src : sources) {
    lastVM = TRY_WRAP(engine::Engine::New(binaryCommandOverride), "failed to create engine");
    if (trace)
      TRY_WRAP(lastVM->WatchInputs([trace](engine::Engine::Input kind) {
        (kind == engine::Engine::Input::Environment ? trace->environment : trace->outsideInputs) =
            true;
      }),
               "failed to create engine");
    current = TRY(runLayer(lastVM, src, current));
  }
  return LoadedConfig{std::move(*current), std::move(lastVM)};
}

}  // namespace quillmere::config
