#include "engine/engine.hpp"

#include "engine/jsc_loader.hpp"

#include <cmath>
#include <mutex>
#include <stop_token>
#include <unordered_map>

#include <fmt/format.h>

#include "base/interrupt.hpp"
#include "base/json_writer.hpp"
#include "base/source_frame.hpp"
#include "defaults/defaults.hpp"
#include "engine/bindings.hpp"
#include "engine/host.hpp"
#include "engine/values.hpp"
#include "env/settings.hpp"

// Exported by JavaScriptCore without a public header: a group's watchdog,
// which asks `callback` whether to end a script once it has run for `limit`
// seconds of CPU time since it was entered. The answer is asked for once.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                         JSShouldTerminateCallback callback, void* context);
}

namespace quillmere::engine {

namespace {

// ---- script time limit ----
//
// Every script a context runs through Eval or Call must end within the
// configured limit: the group's watchdog ends it, and the contexts running a
// script are kept here so that the error can say why it ended.
enum class Ended { No, TimedOut, Interrupted };

struct Running {
  int depth = 0;
  Ended ended = Ended::No;
};

std::mutex gRunningMu;
std::unordered_map<JSGlobalContextRef, Running>& running() {
  static auto* m = new std::unordered_map<JSGlobalContextRef, Running>();
  return *m;
}

bool shouldTerminate(JSContextRef ctx, void*) {
  JSGlobalContextRef global = JSContextGetGlobalContext(ctx);
  std::lock_guard lock(gRunningMu);
  auto it = running().find(global);
  if (it != running().end())
    it->second.ended = interrupt::Token().stop_requested() ? Ended::Interrupted : Ended::TimedOut;
  return true;
}

// Marks a context as running a script for as long as it lives.
class ScriptClock {
 public:
  explicit ScriptClock(JSGlobalContextRef ctx) : ctx_(ctx) {
    std::lock_guard lock(gRunningMu);
    Running& r = running()[ctx_];
    if (r.depth++ == 0) r.ended = Ended::No;
  }
  ~ScriptClock() {
    std::lock_guard lock(gRunningMu);
    auto it = running().find(ctx_);
    if (it != running().end() && --it->second.depth == 0) running().erase(it);
  }
  ScriptClock(const ScriptClock&) = delete;
  ScriptClock& operator=(const ScriptClock&) = delete;

  // Why the script was ended, as an error; nullopt when it was not.
  std::optional<Error> ended() const {
    std::lock_guard lock(gRunningMu);
    auto it = running().find(ctx_);
    if (it == running().end()) return std::nullopt;
    switch (it->second.ended) {
      case Ended::TimedOut:
        return Error(fmt::format(
            "the script ran longer than {}s of CPU time and was stopped (raise the limit with {})",
            env::GetConfigTimeout(), env::ConfigTimeoutVar().Name));
      case Ended::Interrupted:
        return Error("the script was interrupted", ErrorKind::Canceled);
      case Ended::No:
        break;
    }
    return std::nullopt;
  }

 private:
  JSGlobalContextRef ctx_;
};

}  // namespace

// ---- JSString and conversions ----

JSString::JSString(std::string_view s) {
  std::string z(s);
  s_ = JSStringCreateWithUTF8CString(z.c_str());
}

std::string ToStdString(JSStringRef s) {
  if (!s) return {};
  size_t max = JSStringGetMaximumUTF8CStringSize(s);
  std::string buf(max, '\0');
  size_t n = JSStringGetUTF8CString(s, buf.data(), max);
  buf.resize(n > 0 ? n - 1 : 0);
  return buf;
}

std::string JSString::str() const { return ToStdString(s_); }

Result<std::string> ValueToString(JSContextRef ctx, JSValueRef v) {
  if (JSValueIsSymbol(ctx, v)) {
    // ToString throws for symbols; String(sym) reads "Symbol(desc)".
    JSString name("String");
    JSValueRef fn = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), name.get(), nullptr);
    JSValueRef exc = nullptr;
    JSValueRef args[] = {v};
    JSValueRef r =
        JSObjectCallAsFunction(ctx, JSValueToObject(ctx, fn, nullptr), nullptr, 1, args, &exc);
    if (exc) return Fail(ExceptionText(ctx, exc));
    v = r;
  }
  JSValueRef exc = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, v, &exc);
  if (exc || !s) {
    if (s) JSStringRelease(s);
    return Fail(exc ? ExceptionText(ctx, exc) : std::string("cannot convert value to string"));
  }
  JSString owned(s);
  return owned.str();
}

std::string ExceptionText(JSContextRef ctx, JSValueRef exception) {
  if (!exception) return "unknown error";
  JSValueRef exc = nullptr;
  std::string text;
  if (JSValueIsSymbol(ctx, exception)) {
    text = "Symbol";
  } else {
    JSStringRef s = JSValueToStringCopy(ctx, exception, &exc);
    if (s) {
      text = ToStdString(s);
      JSStringRelease(s);
    }
    if (exc) text = "uncaught exception";
  }
  if (JSValueIsObject(ctx, exception)) {
    JSObjectRef obj = JSValueToObject(ctx, exception, nullptr);
    JSString lineName("line");
    exc = nullptr;
    JSValueRef line = JSObjectGetProperty(ctx, obj, lineName.get(), &exc);
    if (!exc && JSValueIsNumber(ctx, line)) {
      double n = JSValueToNumber(ctx, line, nullptr);
      if (std::isfinite(n) && n > 0)
        text += " (line " + std::to_string(static_cast<long long>(n)) + ")";
    }
  }
  return text;
}

namespace {

JSValueRef makeError(JSContextRef ctx, const char* ctor, const std::string& message) {
  JSString ctorName(ctor);
  JSValueRef exc = nullptr;
  JSValueRef c = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), ctorName.get(), &exc);
  JSString msg(message);
  JSValueRef args[] = {JSValueMakeString(ctx, msg.get())};
  if (!exc && JSValueIsObject(ctx, c)) {
    JSObjectRef obj =
        JSObjectCallAsConstructor(ctx, JSValueToObject(ctx, c, nullptr), 1, args, &exc);
    if (!exc && obj) return obj;
  }
  return JSObjectMakeError(ctx, 1, args, nullptr);
}

// Host functions are objects of one class whose private data points at the
// HostFunction owned by the engine that created them.
JSValueRef callHost(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                    const JSValueRef argv[], JSValueRef* exception) {
  auto* fn = static_cast<HostFunction*>(JSObjectGetPrivate(function));
  if (!fn) return JSValueMakeUndefined(ctx);
  HostCall call(ctx, argc, argv);
  Result<JSValueRef> r = (*fn)(call);
  if (!r) {
    *exception = r.error().Is(ErrorKind::InvalidArgument) ? MakeTypeError(ctx, r.error().message())
                                                          : MakeHostError(ctx, r.error().message());
    return JSValueMakeUndefined(ctx);
  }
  return *r ? *r : JSValueMakeUndefined(ctx);
}

JSClassRef hostFunctionClass() {
  static JSClassRef cls = [] {
    JSClassDefinition def{};  // all empty, like kJSClassDefinitionEmpty (data we do not link)
    def.className = "HostFunction";
    def.callAsFunction = callHost;
    return JSClassCreate(&def);
  }();
  return cls;
}

// Every engine's context lives in one group, created on first use.
JSContextGroupRef contextGroup() {
  static JSContextGroupRef group = [] {
    JSContextGroupRef g = JSContextGroupCreate();
    JSContextGroupSetExecutionTimeLimit(g, static_cast<double>(env::GetConfigTimeout()),
                                        shouldTerminate, nullptr);
    return g;
  }();
  return group;
}

// The HostFunction storage of each context, so that host functions live as
// long as their engine.
std::mutex gOwnersMu;
std::map<JSGlobalContextRef, std::vector<std::unique_ptr<HostFunction>>>& owners() {
  static auto* m = new std::map<JSGlobalContextRef, std::vector<std::unique_ptr<HostFunction>>>();
  return *m;
}

JSObjectRef getObject(JSContextRef ctx, JSObjectRef from, const char* name) {
  JSString n(name);
  JSValueRef v = JSObjectGetProperty(ctx, from, n.get(), nullptr);
  return JSValueIsObject(ctx, v) ? JSValueToObject(ctx, v, nullptr) : nullptr;
}

// Where the format bindings (YAML, TOML, INI, in that order) are installed.
void installFormatBindings(Engine& /*engine*/, JSContextRef ctx) { InstallFormatBindings(ctx); }

// Where tools.Ignore and then tools.Path (based at the facts' CWD) are
// installed; each takes the global `tools` through ToolsObject().
void installTools(Engine& engine, JSContextRef ctx) {
  InstallIgnoreTools(ctx);
  InstallPathTools(ctx, engine.Facts().CWD);
}

}  // namespace

std::jthread PrepareInBackground() {
  return std::jthread([] {
    if (LoadJavaScriptCore()) (void)contextGroup();
  });
}

JSValueRef MakeTypeError(JSContextRef ctx, const std::string& message) {
  return makeError(ctx, "TypeError", message);
}
JSValueRef MakeHostError(JSContextRef ctx, const std::string& message) {
  return makeError(ctx, "Error", message);
}

Status HostCall::Require(size_t n, std::string_view name) const {
  if (argc_ >= n) return Ok();
  return Fail(std::string(name) + " requires at least " + std::to_string(n) +
                  (n == 1 ? " argument" : " arguments"),
              ErrorKind::InvalidArgument);
}

JSObjectRef MakeHostFunction(JSContextRef ctx, const std::string& /*name*/, HostFunction fn) {
  auto owned = std::make_unique<HostFunction>(std::move(fn));
  JSObjectRef obj = JSObjectMake(ctx, hostFunctionClass(), owned.get());
  std::lock_guard lock(gOwnersMu);
  owners()[JSContextGetGlobalContext(ctx)].push_back(std::move(owned));
  return obj;
}

void SetProperty(JSContextRef ctx, JSObjectRef obj, const std::string& name, JSValueRef value) {
  JSString n(name);
  JSObjectSetProperty(ctx, obj, n.get(), value, kJSPropertyAttributeNone, nullptr);
}

JSObjectRef ToolsObject(JSContextRef ctx) {
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  if (JSObjectRef tools = getObject(ctx, global, "tools")) return tools;
  JSObjectRef tools = JSObjectMake(ctx, nullptr, nullptr);
  SetProperty(ctx, global, "tools", tools);
  return tools;
}

// ---- Value ----

bool Value::IsUndefined() const {
  return !holder_ || JSValueIsUndefined(holder_->ctx, holder_->value);
}
bool Value::IsNull() const { return holder_ && JSValueIsNull(holder_->ctx, holder_->value); }
bool Value::IsObject() const { return holder_ && JSValueIsObject(holder_->ctx, holder_->value); }
bool Value::IsFunction() const {
  if (!IsObject()) return false;
  return JSObjectIsFunction(holder_->ctx, JSValueToObject(holder_->ctx, holder_->value, nullptr));
}

std::string Value::TypeName() const {
  if (!holder_) return "undefined";
  JSContextRef ctx = holder_->ctx;
  JSValueRef v = holder_->value;
  switch (JSValueGetType(ctx, v)) {
    case kJSTypeUndefined:
      return "undefined";
    case kJSTypeNull:
      return "null";
    case kJSTypeBoolean:
      return "boolean";
    case kJSTypeNumber:
      return "number";
    case kJSTypeString:
      return "string";
    case kJSTypeSymbol:
      return "symbol";
    case kJSTypeObject:
      if (IsFunction()) return "function";
      return JSValueIsArray(ctx, v) ? "array" : "object";
    default:
      return "bigint";
  }
}

namespace {
Value wrap(JSContextRef ctx, JSValueRef v) {
  return Value(std::make_shared<Value::Holder>(ctx, v ? v : JSValueMakeUndefined(ctx)));
}
}  // namespace

// ---- Engine ----

Engine::Engine() : impl_(std::make_unique<Impl>()) {}

Engine::~Engine() {
  Impl& m = *impl_;
  m.generators.clear();
  if (m.ctx) {
    if (m.objectKeys) JSValueUnprotect(m.ctx, m.objectKeys);
    if (m.stringFn) JSValueUnprotect(m.ctx, m.stringFn);
    if (m.generatorKey) JSValueUnprotect(m.ctx, m.generatorKey);
    if (m.envWatch) JSValueUnprotect(m.ctx, m.envWatch);
    JSGlobalContextRef ctx = m.ctx;
    m.ctx = nullptr;
    // Host function objects may still sit in the heap until the collector
    // runs; detach them from the storage that is about to go away.
    std::vector<std::unique_ptr<HostFunction>> fns;
    {
      std::lock_guard lock(gOwnersMu);
      auto it = owners().find(ctx);
      if (it != owners().end()) {
        fns = std::move(it->second);
        owners().erase(it);
      }
    }
    JSGlobalContextRelease(ctx);
    fns.clear();
  }
}

const facts::Facts& Engine::Facts() const { return impl_->facts; }

Result<std::shared_ptr<Engine>> Engine::New(const std::string& binaryCommandOverride) {
  facts::Facts f = TRY(facts::Collect(std::stop_token{}, binaryCommandOverride));
  return NewWithFacts(std::move(f));
}

Result<std::shared_ptr<Engine>> Engine::NewWithFacts(facts::Facts f) {
  TRY(LoadJavaScriptCore());
  std::shared_ptr<Engine> e(new Engine());
  Impl& m = *e->impl_;
  m.facts = std::move(f);
  m.factsJSON = facts::ScriptJSON(m.facts);
  m.ctx = JSGlobalContextCreateInGroup(contextGroup(), nullptr);
  if (!m.ctx) return Fail("cannot create script context");
  JSContextRef ctx = m.ctx;
  JSObjectRef global = JSContextGetGlobalObject(ctx);

  if (JSObjectRef object = getObject(ctx, global, "Object")) {
    m.objectKeys = getObject(ctx, object, "keys");
    if (m.objectKeys) JSValueProtect(ctx, m.objectKeys);
  }
  m.stringFn = getObject(ctx, global, "String");
  if (m.stringFn) JSValueProtect(ctx, m.stringFn);
  {
    JSString code("Symbol('quillmere.generator')");
    JSValueRef exc = nullptr;
    m.generatorKey = JSEvaluateScript(ctx, code.get(), nullptr, nullptr, 1, &exc);
    if (exc || !m.generatorKey)
      return Fail("cannot create script context: " + ExceptionText(ctx, exc));
    JSValueProtect(ctx, m.generatorKey);
  }

  InstallConsole(ctx);
  // The typed wrapper a layer may hand its getConfig through: it only lets
  // the type checker see the function's type, so at run time it returns it.
  TRY_WRAP(e->Run(R"(Object.defineProperty(globalThis, "defineConfig", {
  configurable: true, writable: true,
  value: function defineConfig(getConfig) {
    if (typeof getConfig !== "function")
      throw new TypeError("defineConfig expects a function (config) => next configuration, got " +
                          (getConfig === null ? "null" : typeof getConfig));
    return getConfig;
  }});)"),
           "cannot create script context");
  installFormatBindings(*e, ctx);
  installTools(*e, ctx);
  // The ready-made tool definitions are script code of their own; a layer
  // that never reads `presets` pays only for evaluating a few literals.
  TRY_WRAP(e->Run(defaults::PresetsScript()), "cannot install presets");

  Engine* raw = e.get();
  SetProperty(ctx, global, "facts",
              MakeHostFunction(ctx, "facts", [raw](HostCall& call) -> Result<JSValueRef> {
                JSString s(raw->impl_->factsJSON);
                JSValueRef v = JSValueMakeFromJSONString(call.ctx(), s.get());
                if (!v) return Fail("cannot convert facts");
                if (JSObjectRef watch = raw->impl_->envWatch) {
                  JSValueRef exc = nullptr;
                  v = JSObjectCallAsFunction(call.ctx(), watch, nullptr, 1, &v, &exc);
                  if (exc || !v) return Fail("cannot convert facts");
                }
                return v;
              }));
  return e;
}

Status Engine::WatchInputs(std::function<void(Input)> onInput) {
  // Each watched data property becomes an accessor over the same value, so
  // reading or replacing it still works as before. The function returned
  // does the same for the `env` of one facts() result.
  static constexpr std::string_view kWatch = R"((function (outside, environment) {
  "use strict";
  function watch(obj, name, use) {
    const d = Object.getOwnPropertyDescriptor(obj, name);
    if (!d || !("value" in d) || !d.writable || !d.configurable) return;
    let value = d.value;
    Object.defineProperty(obj, name, {
      configurable: true,
      enumerable: d.enumerable,
      get() { use(); return value; },
      set(v) { use(); value = v; },
    });
  }
  for (const name of ["Date", "Intl", "performance", "crypto", "WeakRef",
                      "FinalizationRegistry", "Atomics", "SharedArrayBuffer"])
    watch(globalThis, name, outside);
  watch(Math, "random", outside);
  return (facts) => { watch(facts, "env", environment); return facts; };
}))";
  Impl& m = *impl_;
  if (m.envWatch) return Fail("inputs are already watched");
  m.onInput = std::move(onInput);
  Value install = TRY(Eval(kWatch));
  auto hook = [this](Input kind) {
    return MakeHostFunction(impl_->ctx, "use", [this, kind](HostCall& call) -> Result<JSValueRef> {
      impl_->onInput(kind);
      return JSValueMakeUndefined(call.ctx());
    });
  };
  Value envWatch = TRY(
      Call(install, {wrap(m.ctx, hook(Input::Outside)), wrap(m.ctx, hook(Input::Environment))}));
  JSValueRef fn = envWatch.holder()->value;
  if (!JSValueIsObject(m.ctx, fn)) return Fail("cannot watch script inputs");
  m.envWatch = JSValueToObject(m.ctx, fn, nullptr);
  JSValueProtect(m.ctx, m.envWatch);
  return Ok();
}

Status Engine::Run(std::string_view code) {
  TRY(Eval(code));
  return Ok();
}

Result<Value> Engine::Eval(std::string_view code) {
  JSString script(code);
  JSValueRef exc = nullptr;
  ScriptClock clock(impl_->ctx);
  JSValueRef r = JSEvaluateScript(impl_->ctx, script.get(), nullptr, nullptr, 1, &exc);
  if (auto why = clock.ended()) return Fail(*why);
  if (exc) return Fail(ExceptionText(impl_->ctx, exc));
  return wrap(impl_->ctx, r);
}

Status Engine::RunScript(std::string_view code, std::string_view name, std::string_view original) {
  JSString script(code);
  JSValueRef exc = nullptr;
  ScriptClock clock(impl_->ctx);
  JSEvaluateScript(impl_->ctx, script.get(), nullptr, nullptr, 1, &exc);
  if (auto why = clock.ended()) return Fail(*why);
  if (!exc) return Ok();
  JSContextRef ctx = impl_->ctx;
  auto number = [&](const char* key) {
    if (!JSValueIsObject(ctx, exc)) return 0;
    JSString k(key);
    JSValueRef v = JSObjectGetProperty(ctx, JSValueToObject(ctx, exc, nullptr), k.get(), nullptr);
    double n = JSValueIsNumber(ctx, v) ? JSValueToNumber(ctx, v, nullptr) : 0;
    return std::isfinite(n) && n > 0 && n < 1e9 ? static_cast<int>(n) : 0;
  };
  int line = number("line"), column = number("column");
  if (line == 0) return Fail(ExceptionText(ctx, exc));
  // Lines of the code are those of the original, columns only where
  // stripping types left the line as it was.
  if (source::Line(code, line) != source::Line(original, line)) column = 0;
  std::string text = ValueToString(ctx, exc).value_or("uncaught exception");
  return Fail(source::Located(name, original, line, column, text));
}

Value Engine::Global(const std::string& name) {
  JSString n(name);
  JSValueRef exc = nullptr;
  JSValueRef v =
      JSObjectGetProperty(impl_->ctx, JSContextGetGlobalObject(impl_->ctx), n.get(), &exc);
  return wrap(impl_->ctx, exc ? nullptr : v);
}

Value Engine::NewObject() { return wrap(impl_->ctx, JSObjectMake(impl_->ctx, nullptr, nullptr)); }
Value Engine::Undefined() { return wrap(impl_->ctx, nullptr); }

Result<Value> Engine::FromJSON(const nlohmann::ordered_json& j) {
  JSValueRef v = TRY(engine::FromJSON(impl_->ctx, j));
  return wrap(impl_->ctx, v);
}

Result<Value> Engine::Call(const Value& fn, const std::vector<Value>& args) {
  JSContextRef ctx = impl_->ctx;
  if (!fn.IsFunction()) return Fail("value is not a function");
  std::vector<JSValueRef> argv;
  argv.reserve(args.size());
  for (const auto& a : args)
    argv.push_back(a.holder() ? a.holder()->value : JSValueMakeUndefined(ctx));
  JSValueRef exc = nullptr;
  JSObjectRef f = JSValueToObject(ctx, fn.holder()->value, nullptr);
  ScriptClock clock(impl_->ctx);
  JSValueRef r = JSObjectCallAsFunction(ctx, f, nullptr, argv.size(), argv.data(), &exc);
  if (auto why = clock.ended()) return Fail(*why);
  if (exc) return Fail(ExceptionText(ctx, exc));
  return wrap(ctx, r);
}

Result<nlohmann::json> Engine::Stringify(const Value& v) {
  JSContextRef ctx = impl_->ctx;
  if (v.IsUndefined()) return Fail("value is undefined");
  JSValueRef exc = nullptr;
  JSStringRef s = JSValueCreateJSONString(ctx, v.holder()->value, 0, &exc);
  if (exc) {
    if (s) JSStringRelease(s);
    return Fail(ExceptionText(ctx, exc));
  }
  if (!s) return Fail("value of type " + v.TypeName() + " has no JSON form");
  JSString owned(s);
  std::string text = owned.str();
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return Fail("value has no JSON form");
  return j;
}

Result<nlohmann::ordered_json> Engine::Export(const Value& v) {
  if (!v.holder()) return nlohmann::ordered_json(nullptr);
  return engine::ToJSON(impl_->ctx, v.holder()->value);
}

Result<std::vector<std::string>> Engine::Keys(const Value& obj) {
  JSContextRef ctx = impl_->ctx;
  if (!impl_->objectKeys) return Fail("Object.keys is not available");
  JSValueRef exc = nullptr;
  JSValueRef args[] = {obj.holder() ? obj.holder()->value : JSValueMakeUndefined(ctx)};
  JSValueRef keys = JSObjectCallAsFunction(ctx, impl_->objectKeys, nullptr, 1, args, &exc);
  if (exc) return Fail(ExceptionText(ctx, exc));
  JSObjectRef arr = JSValueToObject(ctx, keys, nullptr);
  JSString lengthName("length");
  double len =
      JSValueToNumber(ctx, JSObjectGetProperty(ctx, arr, lengthName.get(), nullptr), nullptr);
  std::vector<std::string> out;
  for (unsigned i = 0; i < static_cast<unsigned>(len); ++i) {
    JSString k(JSValueToStringCopy(ctx, JSObjectGetPropertyAtIndex(ctx, arr, i, nullptr), nullptr));
    out.push_back(k.str());
  }
  return out;
}

Result<std::optional<Value>> Engine::Get(const Value& obj, const std::string& key) {
  JSContextRef ctx = impl_->ctx;
  if (!obj.IsObject()) return Fail("cannot read property '" + key + "' of " + obj.TypeName());
  JSObjectRef o = JSValueToObject(ctx, obj.holder()->value, nullptr);
  JSString k(key);
  if (!JSObjectHasProperty(ctx, o, k.get())) return std::optional<Value>();
  JSValueRef exc = nullptr;
  JSValueRef v = JSObjectGetProperty(ctx, o, k.get(), &exc);
  if (exc) return Fail(ExceptionText(ctx, exc));
  return std::optional<Value>(wrap(ctx, v));
}

Result<std::string> Engine::ToString(const Value& v) {
  if (!v.holder()) return std::string("undefined");
  return ValueToString(impl_->ctx, v.holder()->value);
}

Status Engine::AttachGenerator(const Value& obj, std::shared_ptr<ScriptFunction> fn) {
  JSContextRef ctx = impl_->ctx;
  if (!obj.IsObject()) return Fail("cannot attach a generator to " + obj.TypeName());
  uint64_t id = impl_->nextGeneratorId++;
  impl_->generators[id] = std::move(fn);
  JSValueRef exc = nullptr;
  JSObjectSetPropertyForKey(ctx, JSValueToObject(ctx, obj.holder()->value, nullptr),
                            impl_->generatorKey, JSValueMakeNumber(ctx, static_cast<double>(id)),
                            kJSPropertyAttributeDontEnum | kJSPropertyAttributeReadOnly, &exc);
  if (exc) return Fail(ExceptionText(ctx, exc));
  return Ok();
}

std::shared_ptr<ScriptFunction> Engine::AttachedGenerator(const Value& obj) {
  JSContextRef ctx = impl_->ctx;
  if (!obj.IsObject()) return nullptr;
  JSValueRef exc = nullptr;
  JSValueRef v = JSObjectGetPropertyForKey(ctx, JSValueToObject(ctx, obj.holder()->value, nullptr),
                                           impl_->generatorKey, &exc);
  if (exc || !JSValueIsNumber(ctx, v)) return nullptr;
  auto it = impl_->generators.find(static_cast<uint64_t>(JSValueToNumber(ctx, v, nullptr)));
  return it == impl_->generators.end() ? nullptr : it->second;
}

// ---- ScriptFunction ----

ScriptFunction::ScriptFunction(std::shared_ptr<Engine> engine, Value fn)
    : engine_(std::move(engine)), fn_(std::move(fn)) {}

ScriptFunction::~ScriptFunction() {
  // The value must be unprotected while its context still exists.
  fn_ = Value();
  engine_.reset();
}

Result<std::string> ScriptFunction::Call(const nlohmann::ordered_json& arg) const {
  if (!fn_.IsFunction()) return Fail("content is not a callable function");
  Value a = TRY(engine_->FromJSON(arg));
  auto r = engine_->Call(fn_, {a});
  if (!r) return FailWrap(r.error(), "failed to call content function");
  return engine_->ToString(*r);
}

}  // namespace quillmere::engine
