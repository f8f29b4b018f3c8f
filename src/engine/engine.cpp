#include "engine/engine.hpp"

#include "engine/jsc_loader.hpp"

#include <cmath>
#include <stop_token>

#include "base/json_writer.hpp"
#include "base/source_frame.hpp"
#include "defaults/defaults.hpp"
#include "engine/bindings.hpp"
#include "engine/host.hpp"
#include "engine/values.hpp"

namespace quillmere::engine {

// ---- Value ----

bool Value::IsUndefined() const {
  return !holder_ || JSValueIsUndefined(holder_->ctx, holder_->value);
}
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
    auto fns = TakeHostFunctions(ctx);
    JSGlobalContextRelease(ctx);
    fns.clear();
  }
}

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
  m.ctx = JSGlobalContextCreateInGroup(ContextGroup(), nullptr);
  if (!m.ctx) return Fail("cannot create script context");
  JSContextRef ctx = m.ctx;
  JSObjectRef global = JSContextGetGlobalObject(ctx);

  if (JSObjectRef object = GetObject(ctx, global, "Object")) {
    m.objectKeys = GetObject(ctx, object, "keys");
    if (m.objectKeys) JSValueProtect(ctx, m.objectKeys);
  }
  m.stringFn = GetObject(ctx, global, "String");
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
  // The format bindings (YAML, TOML, INI), then tools.Ignore and tools.Path
  // (based at the facts' CWD); each takes the global `tools` through
  // ToolsObject().
  InstallFormatBindings(ctx);
  InstallIgnoreTools(ctx);
  InstallPathTools(ctx, m.facts.CWD);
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
  return CallKeys(ctx, impl_->objectKeys,
                  obj.holder() ? obj.holder()->value : JSValueMakeUndefined(ctx));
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
