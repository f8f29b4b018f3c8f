#include "config/model_json.hpp"

#include <cmath>

#include "base/json_writer.hpp"

namespace quillmere::config {

using njson = nlohmann::json;
namespace jw = quillmere::json;
using nlohmann::ordered_json;

namespace {

// ---- encoding ----

class Encoder {
 public:
  explicit Encoder(JSONForm form) : show_(form == JSONForm::Show) {}

  // A field marked omit-when-empty: left out of the show form when empty.
  template <typename V>
  void optional(ordered_json& o, const char* name, bool empty, V&& value) const {
    if (show_ && empty) return;
    o[name] = std::forward<V>(value);
  }

  static ordered_json list(const std::vector<std::string>& v, bool present = true) {
    if (!present) return nullptr;
    ordered_json a = ordered_json::array();
    for (const auto& s : v) a.push_back(s);
    return a;
  }

  // A list marked omit-when-empty: absent from the show form when empty,
  // null in the script form (an empty list cannot be told from none).
  void omittableList(ordered_json& o, const char* name, const std::vector<std::string>& v) const {
    if (v.empty()) {
      if (!show_) o[name] = nullptr;
      return;
    }
    o[name] = list(v);
  }

  template <typename M, typename F>
  static ordered_json map(const M& m, F&& fn, bool present = true) {
    if (!present) return nullptr;
    ordered_json o = ordered_json::object();
    for (const auto& [k, v] : m) o[k] = fn(v);
    return o;
  }

  ordered_json operation(const ToolOperation& op) const {
    ordered_json o = ordered_json::object();
    o["command"] = op.Command;
    o["args"] = list(op.Args, op.HasArgs || !op.Args.empty());
    o["mode"] = op.Mode;
    o["globs"] = list(op.Globs, op.HasGlobs || !op.Globs.empty());
    optional(o, "priority", op.Priority == 0, op.Priority);
    optional(o, "rootOnly", !op.RootOnly, op.RootOnly);
    optional(o, "workingDir", op.WorkingDirectory.empty(), op.WorkingDirectory);
    if (op.Cache) {
      o["cache"] = *op.Cache;
    } else if (!show_) {
      o["cache"] = nullptr;
    }
    omittableList(o, "invalidateOn", op.InvalidateOn);
    omittableList(o, "exclude", op.Exclude);
    return o;
  }

  ordered_json tool(const Tool& t) const {
    ordered_json o = ordered_json::object();
    o["name"] = t.Name;
    omittableList(o, "projectTypes", t.ProjectTypes);
    o["operations"] = map(
        t.Operations, [&](const ToolOperation& op) { return operation(op); },
        t.HasOperations || !t.Operations.empty());
    return o;
  }

  ordered_json projectType(const ProjectType& p) const {
    ordered_json o = ordered_json::object();
    o["markers"] = list(p.Markers, p.HasMarkers || !p.Markers.empty());
    optional(o, "description", p.Description.empty(), p.Description);
    return o;
  }

  ordered_json initCommand(const InitCommand& c) const {
    ordered_json o = ordered_json::object();
    o["command"] = c.Command;
    o["args"] = list(c.Args, c.HasArgs || !c.Args.empty());
    omittableList(o, "projectTypes", c.ProjectTypes);
    optional(o, "description", c.Description.empty(), c.Description);
    optional(o, "when", c.When.empty(), c.When);
    return o;
  }

  ordered_json configInit(const ConfigInit& ci) const {
    ordered_json o = ordered_json::object();
    omittableList(o, "projectTypes", ci.ProjectTypes);
    optional(o, "rootOnly", !ci.RootOnly, ci.RootOnly);
    omittableList(o, "otherFileNameList", ci.OtherFileNameList);
    optional(o, "deleteOnly", !ci.DeleteOnly, ci.DeleteOnly);
    return o;
  }

  ordered_json hooks(const GitHookConfig& g) const {
    ordered_json o = ordered_json::object();
    o["enabled"] = g.Enabled;
    o["hooks"] = map(
        g.Hooks,
        [&](const HookAction& h) {
          ordered_json a = ordered_json::object();
          a["run"] = list(h.Run, h.HasRun || !h.Run.empty());
          optional(a, "fileScoped", !h.FileScoped, h.FileScoped);
          return a;
        },
        g.HasHooks || !g.Hooks.empty());
    return o;
  }

  ordered_json pin(const BinaryOsArchInfo& b) const {
    ordered_json o = ordered_json::object();
    o["url"] = b.URL;
    o["hash"] = b.Hash;
    if (b.HashType) {
      o["hashType"] = *b.HashType;
    } else if (!show_) {
      o["hashType"] = nullptr;
    }
    o["contentType"] = b.ContentType;
    if (b.BinaryPath) {
      o["binaryPath"] = *b.BinaryPath;
    } else if (!show_) {
      o["binaryPath"] = nullptr;
    }
    return o;
  }

  template <typename T, typename F>
  void optionalRecord(ordered_json& o, const char* name, const std::optional<T>& v, F&& fn) const {
    if (v) {
      o[name] = fn(*v);
    } else if (!show_) {
      o[name] = nullptr;
    }
  }

  ordered_json app(const App& a) const {
    ordered_json o = ordered_json::object();
    optional(o, "required", !a.Required, a.Required);
    optionalRecord(o, "binary", a.Binary, [&](const AppConfigBinary& b) {
      ordered_json r = ordered_json::object();
      r["binaries"] = map(
          b.Binaries,
          [&](const std::map<std::string, BinaryOsArchInfo>& arches) {
            return map(arches, [&](const BinaryOsArchInfo& p) { return pin(p); });
          },
          b.HasBinaries || !b.Binaries.empty());
      return r;
    });
    auto pkg = [](const auto& p) {
      ordered_json r = ordered_json::object();
      r["packageName"] = p.PackageName;
      r["version"] = p.Version;
      return r;
    };
    optionalRecord(o, "uvx", a.Uvx, pkg);
    optionalRecord(o, "pnpm", a.Pnpm, pkg);
    optionalRecord(o, "shell", a.Shell, [&](const AppConfigShell& s) {
      ordered_json r = ordered_json::object();
      r["name"] = s.Name;
      omittableList(r, "args", s.Args);
      if (!s.Env.empty()) {
        r["env"] = map(s.Env, [](const std::string& v) { return ordered_json(v); });
      } else if (!show_) {
        r["env"] = nullptr;
      }
      return r;
    });
    return o;
  }

  // A map marked omit-when-empty.
  template <typename M, typename F>
  void omittableMap(ordered_json& o, const char* name, const M& m, F&& fn) const {
    if (m.empty()) {
      if (!show_) o[name] = ordered_json::object();
      return;
    }
    o[name] = map(m, fn);
  }

  ordered_json config(const Config& c) const {
    ordered_json o = ordered_json::object();
    omittableMap(o, "apps", c.Apps, [&](const App& a) { return app(a); });
    omittableMap(o, "init", c.Init, [&](const ConfigInit& ci) { return configInit(ci); });
    omittableMap(o, "projectTypes", c.ProjectTypes,
                 [&](const ProjectType& p) { return projectType(p); });
    omittableMap(o, "tools", c.Tools, [&](const Tool& t) { return tool(t); });
    omittableMap(o, "initCommands", c.InitCommands,
                 [&](const InitCommand& ic) { return initCommand(ic); });
    o["gitHooks"] = hooks(c.GitHooks);
    omittableList(o, "exclude", c.Exclude);
    return o;
  }

 private:
  bool show_;
};

std::string compact(const ordered_json& j) {
  return jw::Write(j, {.indent = 0, .sortKeys = false, .escapeHtml = true});
}

// ---- decoding ----

std::string kindName(const njson& j) {
  if (j.is_number()) return "number";
  return j.type_name();
}

Error mismatch(const std::string& path, const char* want, const njson& j) {
  return Error(path + ": expected " + want + ", got " + kindName(j));
}

std::string child(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

// The property `name` of object `o`, or null when missing.
const njson& field(const njson& o, const char* name) {
  static const njson kNull;
  auto it = o.find(name);
  return it == o.end() ? kNull : *it;
}

Result<std::string> str(const njson& j, const std::string& path) {
  if (j.is_null()) return std::string();
  if (j.is_string()) return j.get<std::string>();
  if (j.is_boolean()) return std::string(j.get<bool>() ? "true" : "false");
  if (j.is_number_integer()) return j.dump();
  if (j.is_number_float()) return jw::FormatDouble(j.get<double>());
  return Fail(mismatch(path, "string", j));
}

Result<bool> boolean(const njson& j, const std::string& path) {
  if (j.is_null()) return false;
  if (j.is_boolean()) return j.get<bool>();
  return Fail(mismatch(path, "boolean", j));
}

Result<int64_t> integer(const njson& j, const std::string& path) {
  if (j.is_null()) return int64_t{0};
  if (j.is_number_integer()) return j.get<int64_t>();
  if (j.is_number_float()) {
    double d = j.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
      return static_cast<int64_t>(d);
    return Fail(path + ": expected integer, got " + jw::FormatDouble(d));
  }
  return Fail(mismatch(path, "integer", j));
}

// A list of texts; `present` tells null/missing from an empty array.
Result<std::vector<std::string>> strList(const njson& j, const std::string& path,
                                         bool* present = nullptr) {
  std::vector<std::string> out;
  if (present) *present = !j.is_null();
  if (j.is_null()) return out;
  if (!j.is_array()) return Fail(mismatch(path, "array", j));
  for (size_t i = 0; i < j.size(); ++i)
    out.push_back(TRY(str(j[i], path + "[" + std::to_string(i) + "]")));
  return out;
}

Status requireObject(const njson& j, const std::string& path) {
  if (!j.is_object()) return Fail(mismatch(path, "object", j));
  return Ok();
}

template <typename T, typename F>
Result<std::map<std::string, T>> mapOf(const njson& j, const std::string& path, F&& fn,
                                       bool* present = nullptr) {
  std::map<std::string, T> out;
  if (present) *present = !j.is_null();
  if (j.is_null()) return out;
  TRY(requireObject(j, path));
  for (auto it = j.begin(); it != j.end(); ++it)
    out[it.key()] = TRY(fn(it.value(), child(path, it.key())));
  return out;
}

Result<ToolOperation> operation(const njson& j, const std::string& path) {
  ToolOperation op;
  if (j.is_null()) return op;
  TRY(requireObject(j, path));
  op.Command = TRY(str(field(j, "command"), child(path, "command")));
  op.Args = TRY(strList(field(j, "args"), child(path, "args"), &op.HasArgs));
  op.Mode = TRY(str(field(j, "mode"), child(path, "mode")));
  op.Globs = TRY(strList(field(j, "globs"), child(path, "globs"), &op.HasGlobs));
  op.Priority = TRY(integer(field(j, "priority"), child(path, "priority")));
  op.RootOnly = TRY(boolean(field(j, "rootOnly"), child(path, "rootOnly")));
  op.WorkingDirectory = TRY(str(field(j, "workingDir"), child(path, "workingDir")));
  const njson& cache = field(j, "cache");
  if (!cache.is_null()) op.Cache = TRY(boolean(cache, child(path, "cache")));
  op.InvalidateOn = TRY(strList(field(j, "invalidateOn"), child(path, "invalidateOn")));
  op.Exclude = TRY(strList(field(j, "exclude"), child(path, "exclude")));
  return op;
}

Result<Tool> tool(const njson& j, const std::string& path) {
  Tool t;
  if (j.is_null()) return t;
  TRY(requireObject(j, path));
  t.Name = TRY(str(field(j, "name"), child(path, "name")));
  t.ProjectTypes = TRY(strList(field(j, "projectTypes"), child(path, "projectTypes")));
  t.Operations = TRY(mapOf<ToolOperation>(field(j, "operations"), child(path, "operations"),
                                          operation, &t.HasOperations));
  return t;
}

Result<ProjectType> projectType(const njson& j, const std::string& path) {
  ProjectType p;
  if (j.is_null()) return p;
  TRY(requireObject(j, path));
  p.Markers = TRY(strList(field(j, "markers"), child(path, "markers"), &p.HasMarkers));
  p.Description = TRY(str(field(j, "description"), child(path, "description")));
  return p;
}

Result<InitCommand> initCommand(const njson& j, const std::string& path) {
  InitCommand c;
  if (j.is_null()) return c;
  TRY(requireObject(j, path));
  c.Command = TRY(str(field(j, "command"), child(path, "command")));
  c.Args = TRY(strList(field(j, "args"), child(path, "args"), &c.HasArgs));
  c.ProjectTypes = TRY(strList(field(j, "projectTypes"), child(path, "projectTypes")));
  c.Description = TRY(str(field(j, "description"), child(path, "description")));
  c.When = TRY(str(field(j, "when"), child(path, "when")));
  return c;
}

Result<ConfigInit> configInit(const njson& j, const std::string& path) {
  ConfigInit ci;
  if (j.is_null()) return ci;
  TRY(requireObject(j, path));
  ci.ProjectTypes = TRY(strList(field(j, "projectTypes"), child(path, "projectTypes")));
  ci.RootOnly = TRY(boolean(field(j, "rootOnly"), child(path, "rootOnly")));
  ci.OtherFileNameList =
      TRY(strList(field(j, "otherFileNameList"), child(path, "otherFileNameList")));
  ci.DeleteOnly = TRY(boolean(field(j, "deleteOnly"), child(path, "deleteOnly")));
  return ci;
}

Result<HookAction> hookAction(const njson& j, const std::string& path) {
  HookAction h;
  if (j.is_null()) return h;
  TRY(requireObject(j, path));
  h.Run = TRY(strList(field(j, "run"), child(path, "run"), &h.HasRun));
  h.FileScoped = TRY(boolean(field(j, "fileScoped"), child(path, "fileScoped")));
  return h;
}

Result<GitHookConfig> gitHooks(const njson& j, const std::string& path) {
  GitHookConfig g;
  if (j.is_null()) return g;
  TRY(requireObject(j, path));
  g.Enabled = TRY(boolean(field(j, "enabled"), child(path, "enabled")));
  g.Hooks =
      TRY(mapOf<HookAction>(field(j, "hooks"), child(path, "hooks"), hookAction, &g.HasHooks));
  return g;
}

Result<std::optional<std::string>> optionalStr(const njson& j, const std::string& path) {
  if (j.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(str(j, path)));
}

Result<BinaryOsArchInfo> pin(const njson& j, const std::string& path) {
  BinaryOsArchInfo b;
  if (j.is_null()) return b;
  TRY(requireObject(j, path));
  b.URL = TRY(str(field(j, "url"), child(path, "url")));
  b.Hash = TRY(str(field(j, "hash"), child(path, "hash")));
  b.HashType = TRY(optionalStr(field(j, "hashType"), child(path, "hashType")));
  b.ContentType = TRY(str(field(j, "contentType"), child(path, "contentType")));
  b.BinaryPath = TRY(optionalStr(field(j, "binaryPath"), child(path, "binaryPath")));
  return b;
}

template <typename P>
Result<P> package(const njson& j, const std::string& path) {
  P p;
  TRY(requireObject(j, path));
  p.PackageName = TRY(str(field(j, "packageName"), child(path, "packageName")));
  p.Version = TRY(str(field(j, "version"), child(path, "version")));
  return p;
}

Result<App> app(const njson& j, const std::string& path) {
  App a;
  if (j.is_null()) return a;
  TRY(requireObject(j, path));
  a.Required = TRY(boolean(field(j, "required"), child(path, "required")));
  if (const njson& b = field(j, "binary"); !b.is_null()) {
    std::string bp = child(path, "binary");
    TRY(requireObject(b, bp));
    AppConfigBinary bin;
    using Arches = std::map<std::string, BinaryOsArchInfo>;
    bin.Binaries = TRY(mapOf<Arches>(
        field(b, "binaries"), child(bp, "binaries"),
        [](const njson& os, const std::string& p) { return mapOf<BinaryOsArchInfo>(os, p, pin); },
        &bin.HasBinaries));
    a.Binary = std::move(bin);
  }
  if (const njson& u = field(j, "uvx"); !u.is_null())
    a.Uvx = TRY(package<AppConfigUVX>(u, child(path, "uvx")));
  if (const njson& p = field(j, "pnpm"); !p.is_null())
    a.Pnpm = TRY(package<AppConfigPNPM>(p, child(path, "pnpm")));
  if (const njson& s = field(j, "shell"); !s.is_null()) {
    std::string sp = child(path, "shell");
    TRY(requireObject(s, sp));
    AppConfigShell sh;
    sh.Name = TRY(str(field(s, "name"), child(sp, "name")));
    sh.Args = TRY(strList(field(s, "args"), child(sp, "args")));
    sh.Env = TRY(mapOf<std::string>(field(s, "env"), child(sp, "env"), str));
    a.Shell = std::move(sh);
  }
  return a;
}

}  // namespace

ordered_json ToJSON(const Config& c, JSONForm form) { return Encoder(form).config(c); }
ordered_json ToJSON(const Tool& t, JSONForm form) { return Encoder(form).tool(t); }
ordered_json ToJSON(const ToolOperation& op, JSONForm form) { return Encoder(form).operation(op); }
ordered_json ToJSON(const ConfigInit& ci, JSONForm form) { return Encoder(form).configInit(ci); }
ordered_json ToJSON(const App& a, JSONForm form) { return Encoder(form).app(a); }

std::string EncodeShow(const Config& c) {
  return jw::Write(ToJSON(c), {.indent = 2, .sortKeys = false, .escapeHtml = true});
}
std::string EncodeCompact(const Config& c) { return compact(ToJSON(c)); }
std::string EncodeCompact(const ToolOperation& op) { return compact(ToJSON(op)); }
std::string EncodeCompact(const Tool& t) { return compact(ToJSON(t)); }
std::string EncodeCompact(const App& a) { return compact(ToJSON(a)); }

Result<Config> ConfigFromJSON(const njson& j) {
  Config c;
  if (!j.is_object()) return Fail("config must be an object, got " + kindName(j));
  c.Apps = TRY(mapOf<App>(field(j, "apps"), "apps", app));
  c.Init = TRY(mapOf<ConfigInit>(field(j, "init"), "init", configInit));
  c.ProjectTypes = TRY(mapOf<ProjectType>(field(j, "projectTypes"), "projectTypes", projectType));
  c.Tools = TRY(mapOf<Tool>(field(j, "tools"), "tools", tool));
  c.InitCommands = TRY(mapOf<InitCommand>(field(j, "initCommands"), "initCommands", initCommand));
  c.GitHooks = TRY(gitHooks(field(j, "gitHooks"), "gitHooks"));
  c.Exclude = TRY(strList(field(j, "exclude"), "exclude"));
  return c;
}

Result<ConfigInit> ConfigInitFromJSON(const njson& j) {
  if (!j.is_object()) return Fail("init entry must be an object, got " + kindName(j));
  return configInit(j, "");
}

Result<ToolOperation> ToolOperationFromJSON(const njson& j) { return operation(j, "operation"); }
Result<App> AppFromJSON(const njson& j) { return app(j, "app"); }

}  // namespace quillmere::config
