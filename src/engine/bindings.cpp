#include "engine/bindings.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "engine/host.hpp"
#include "engine/values.hpp"
#include "formats/ignore_tools.hpp"
#include "formats/ini.hpp"
#include "formats/path_tools.hpp"
#include "formats/toml.hpp"
#include "formats/yaml.hpp"

namespace quillmere::engine {
namespace {

// The codecs know nothing of JavaScriptCore; these bindings carry values across.
namespace ini = formats::ini;
namespace toml = formats::toml;
namespace tools = formats::tools;
namespace yaml = formats::yaml;

using nlohmann::ordered_json;

JSValueRef makeString(JSContextRef ctx, const std::string& s) {
  JSString js(s);
  return JSValueMakeString(ctx, js.get());
}

// Fails with the fixed TypeError text when fewer than n arguments came.
Status requireArgs(const HostCall& call, size_t n, const char* message) {
  if (call.size() >= n) return Ok();
  return Fail(message, ErrorKind::InvalidArgument);
}

bool isAbsent(const HostCall& call, size_t i) {
  if (i >= call.size()) return true;
  JSValueRef v = call.arg(i);
  return JSValueIsUndefined(call.ctx(), v) || JSValueIsNull(call.ctx(), v);
}

void define(JSContextRef ctx, JSObjectRef obj, const std::string& owner, const std::string& name,
            HostFunction fn) {
  SetProperty(ctx, obj, name, MakeHostFunction(ctx, owner + "." + name, std::move(fn)));
}

// parse(text) -> value and stringify(value) -> text of a data format.
template <typename ParseFn, typename StringifyFn>
JSObjectRef makeFormat(JSContextRef ctx, const std::string& name, ParseFn parse,
                       StringifyFn stringify) {
  JSObjectRef obj = JSObjectMake(ctx, nullptr, nullptr);
  define(ctx, obj, name, "parse", [name, parse](HostCall& call) -> Result<JSValueRef> {
    TRY(call.Require(1, name + ".parse"));
    std::string text = TRY(call.ArgString(0));
    ordered_json value = TRY(parse(text));
    return TRY(FromJSON(call.ctx(), value));
  });
  define(ctx, obj, name, "stringify", [name, stringify](HostCall& call) -> Result<JSValueRef> {
    TRY(call.Require(1, name + ".stringify"));
    ordered_json value = TRY(ToJSON(call.ctx(), call.arg(0)));
    std::string text = TRY(stringify(value));
    return makeString(call.ctx(), text);
  });
  return obj;
}

}  // namespace

void InstallFormatBindings(JSContextRef ctx) {
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  SetProperty(ctx, global, "YAML",
              makeFormat(
                  ctx, "YAML", [](std::string_view t) { return yaml::Parse(t); },
                  [](const ordered_json& v) { return yaml::Stringify(v); }));
  SetProperty(ctx, global, "TOML",
              makeFormat(
                  ctx, "TOML", [](std::string_view t) { return toml::Parse(t); },
                  [](const ordered_json& v) { return toml::Stringify(v); }));

  JSObjectRef ini = JSObjectMake(ctx, nullptr, nullptr);
  define(ctx, ini, "INI", "parse", [](HostCall& call) -> Result<JSValueRef> {
    TRY(call.Require(1, "INI.parse"));
    std::string text = TRY(call.ArgString(0));
    ordered_json sections = TRY(ini::Parse(text));
    return TRY(FromJSON(call.ctx(), sections));
  });
  define(ctx, ini, "INI", "toRecord", [](HostCall& call) -> Result<JSValueRef> {
    TRY(call.Require(1, "INI.toRecord"));
    ordered_json sections = TRY(ToJSON(call.ctx(), call.arg(0)));
    ordered_json record = TRY(ini::ToRecord(sections));
    return TRY(FromJSON(call.ctx(), record));
  });
  define(ctx, ini, "INI", "stringify", [](HostCall& call) -> Result<JSValueRef> {
    TRY(call.Require(1, "INI.stringify"));
    ordered_json sections = TRY(ToJSON(call.ctx(), call.arg(0)));
    std::string text = TRY(ini::Stringify(sections));
    return makeString(call.ctx(), text);
  });
  SetProperty(ctx, global, "INI", ini);
}

void InstallIgnoreTools(JSContextRef ctx) {
  JSObjectRef ignore = JSObjectMake(ctx, nullptr, nullptr);
  define(ctx, ignore, "tools.Ignore", "parse", [](HostCall& call) -> Result<JSValueRef> {
    TRY(requireArgs(call, 1, tools::kIgnoreParseArgsMessage));
    std::string content = TRY(call.ArgString(0));
    return TRY(FromJSON(call.ctx(), tools::IgnoreParse(content)));
  });
  define(ctx, ignore, "tools.Ignore", "stringify", [](HostCall& call) -> Result<JSValueRef> {
    TRY(requireArgs(call, 1, tools::kIgnoreStringifyArgsMessage));
    ordered_json groups = TRY(ToJSON(call.ctx(), call.arg(0)));
    ordered_json order = nullptr;
    if (!isAbsent(call, 1)) order = TRY(ToJSON(call.ctx(), call.arg(1)));
    std::string text = TRY(tools::IgnoreStringify(groups, order));
    return makeString(call.ctx(), text);
  });
  SetProperty(ctx, ToolsObject(ctx), "Ignore", ignore);
}

void InstallPathTools(JSContextRef ctx, std::string cwdPath) {
  auto pt = std::make_shared<const tools::PathTools>(std::move(cwdPath));
  JSObjectRef path = JSObjectMake(ctx, nullptr, nullptr);
  define(ctx, path, "tools.Path", "join", [pt](HostCall& call) -> Result<JSValueRef> {
    std::vector<std::string> segments;
    segments.reserve(call.size());
    for (size_t i = 0; i < call.size(); ++i) segments.push_back(TRY(call.ArgString(i)));
    return makeString(call.ctx(), pt->Join(segments));
  });
  define(ctx, path, "tools.Path", "abs", [pt](HostCall& call) -> Result<JSValueRef> {
    TRY(requireArgs(call, 1, tools::kAbsArgsMessage));
    std::string p = TRY(call.ArgString(0));
    return makeString(call.ctx(), TRY(pt->Abs(p)));
  });
  define(ctx, path, "tools.Path", "rel", [pt](HostCall& call) -> Result<JSValueRef> {
    TRY(requireArgs(call, 1, tools::kRelArgsMessage));
    std::string target = TRY(call.ArgString(0));
    std::optional<std::string> base;
    if (!isAbsent(call, 1)) base = TRY(call.ArgString(1));
    return makeString(call.ctx(), TRY(pt->Rel(target, base)));
  });
  SetProperty(ctx, ToolsObject(ctx), "Path", path);
}

}  // namespace quillmere::engine
