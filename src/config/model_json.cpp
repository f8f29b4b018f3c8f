// Encoding half of model_json.hpp (decoding: model_json_read.cpp).
#include "config/model_json.hpp"

#include "base/json_writer.hpp"

namespace quillmere::config {

namespace jw = quillmere::json;
using nlohmann::ordered_json;

namespace {

class Encoder {
 public:
  explicit Encoder(JSONForm form) : show_(form == JSONForm::Show) {}

  // A field marked omit-when-empty: left out of the show form when empty.
  template <typename V>
  void optional(ordered_json& o, const char* name, bool empty, V&& value) const {
    if (show_ && empty) return;
    o[name] = std::forward<V>(value);
  }

  // An optional value: left out of the show form when absent, null in the
  // script form.
  template <typename T>
  void maybe(ordered_json& o, const char* name, const std::optional<T>& v) const {
    if (v) {
      o[name] = *v;
    } else if (!show_) {
      o[name] = nullptr;
    }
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
    maybe(o, "cache", op.Cache);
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
    maybe(o, "hashType", b.HashType);
    o["contentType"] = b.ContentType;
    maybe(o, "binaryPath", b.BinaryPath);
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

}  // namespace

ordered_json ToJSON(const Config& c, JSONForm form) { return Encoder(form).config(c); }
ordered_json ToJSON(const ToolOperation& op, JSONForm form) { return Encoder(form).operation(op); }
ordered_json ToJSON(const ConfigInit& ci, JSONForm form) { return Encoder(form).configInit(ci); }
ordered_json ToJSON(const App& a, JSONForm form) { return Encoder(form).app(a); }

std::string EncodeShow(const Config& c) {
  return jw::Write(ToJSON(c), {.indent = 2, .sortKeys = false, .escapeHtml = true});
}
std::string EncodeCompact(const Config& c) { return compact(ToJSON(c)); }
std::string EncodeCompact(const ToolOperation& op) { return compact(ToJSON(op)); }

}  // namespace quillmere::config
