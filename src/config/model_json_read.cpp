// Decoding half of model_json.hpp: a script's result back into records.
#include "config/model_json.hpp"

#include <cmath>
#include <map>
#include <optional>

#include "base/json_writer.hpp"

namespace quillmere::config {

using njson = nlohmann::json;
namespace jw = quillmere::json;

namespace {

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

}  // namespace quillmere::config
