#pragma once
// Internal to the engine: the JavaScriptCore side of an engine and the
// conventions of host functions. Only src/engine includes this.
#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/engine.hpp"

namespace quillmere::engine {

struct Engine::Impl {
  JSGlobalContextRef ctx = nullptr;
  facts::Facts facts;
  std::string factsJSON;               // facts() result, built once
  JSObjectRef objectKeys = nullptr;    // Object.keys, protected
  JSObjectRef stringFn = nullptr;      // String, protected
  JSValueRef generatorKey = nullptr;   // Symbol used to attach generators, protected
  JSObjectRef envWatch = nullptr;      // set by WatchInputs: marks facts().env, protected
  std::function<void(Input)> onInput;  // set by WatchInputs
  uint64_t nextGeneratorId = 1;
  std::map<uint64_t, std::shared_ptr<ScriptFunction>> generators;
};

struct Value::Holder {
  JSContextRef ctx;
  JSValueRef value;
  Holder(JSContextRef c, JSValueRef v) : ctx(c), value(v) { JSValueProtect(ctx, value); }
  ~Holder() { JSValueUnprotect(ctx, value); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
};

// RAII JSStringRef.
class JSString {
 public:
  explicit JSString(std::string_view s);
  explicit JSString(JSStringRef adopt) : s_(adopt) {}
  ~JSString() {
    if (s_) JSStringRelease(s_);
  }
  JSString(const JSString&) = delete;
  JSString& operator=(const JSString&) = delete;
  JSStringRef get() const { return s_; }
  std::string str() const;

 private:
  JSStringRef s_ = nullptr;
};

std::string ToStdString(JSStringRef s);

// The text of a thrown value: String(e), plus the line when the engine
// recorded one.
std::string ExceptionText(JSContextRef ctx, JSValueRef exception);

// String conversion of any value (symbols included), as String(v).
Result<std::string> ValueToString(JSContextRef ctx, JSValueRef v);

// One call of a host function.
class HostCall {
 public:
  HostCall(JSContextRef ctx, size_t argc, const JSValueRef* argv)
      : ctx_(ctx), argc_(argc), argv_(argv) {}
  JSContextRef ctx() const { return ctx_; }
  size_t size() const { return argc_; }
  JSValueRef arg(size_t i) const { return i < argc_ ? argv_[i] : JSValueMakeUndefined(ctx_); }
  // The string conversion of argument i (undefined reads as "undefined").
  Result<std::string> ArgString(size_t i) const { return ValueToString(ctx_, arg(i)); }
  // Fails with a TypeError "<name> requires at least N argument(s)".
  Status Require(size_t n, std::string_view name) const;

 private:
  JSContextRef ctx_;
  size_t argc_;
  const JSValueRef* argv_;
};

// A host function returns a value or an error. An error of kind
// InvalidArgument becomes a TypeError, any other a host-failure Error; both
// carry the error's message and can be caught by scripts.
using HostFunction = std::function<Result<JSValueRef>(HostCall&)>;

JSObjectRef MakeHostFunction(JSContextRef ctx, const std::string& name, HostFunction fn);

// Defines an own, enumerable, writable property on obj.
void SetProperty(JSContextRef ctx, JSObjectRef obj, const std::string& name, JSValueRef value);

// The global `tools` object: the existing one if it is an object, otherwise
// a fresh plain object stored as the global.
JSObjectRef ToolsObject(JSContextRef ctx);

// The own or inherited property `name` of `from` when it is an object.
JSObjectRef GetObject(JSContextRef ctx, JSObjectRef from, const char* name);

// The keys `keysFn` (the context's Object.keys) gives for value, in order.
[[nodiscard]] Result<std::vector<std::string>> CallKeys(JSContextRef ctx, JSObjectRef keysFn,
                                                        JSValueRef value);

// Hands over the host functions made in a context that is going away; the
// caller frees them once the context is released.
std::vector<std::unique_ptr<HostFunction>> TakeHostFunctions(JSGlobalContextRef ctx);

// The one context group of the process, created on first use with the
// watchdog that ends scripts running past the configured CPU time
// (context_group.cpp).
JSContextGroupRef ContextGroup();

// Marks a context as running a script for as long as it lives, so that the
// group's watchdog can tell why it ended the script.
class ScriptClock {
 public:
  explicit ScriptClock(JSGlobalContextRef ctx);
  ~ScriptClock();
  ScriptClock(const ScriptClock&) = delete;
  ScriptClock& operator=(const ScriptClock&) = delete;

  // Why the script was ended, as an error; nullopt when it was not.
  std::optional<Error> ended() const;

 private:
  JSGlobalContextRef ctx_;
};

// Console globals (console.cpp).
void InstallConsole(JSContextRef ctx);

}  // namespace quillmere::engine
