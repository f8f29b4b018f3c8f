#pragma once
// The script engine: one JavaScriptCore global context per engine (per
// configuration layer), in one process-wide context group, together with
// the facts collected when it was created.
//
// This header is free of JavaScriptCore types so that other subsystems can
// use engines; script values cross it as `Value` handles.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "facts/facts.hpp"

namespace quillmere::engine {

class Engine;

// A script value kept alive (protected from the collector) for as long as
// the handle exists. It belongs to one engine and is only used with it.
class Value {
 public:
  struct Holder;  // the engine's side (host.hpp)
  Value() = default;
  explicit Value(std::shared_ptr<Holder> h) : holder_(std::move(h)) {}
  const std::shared_ptr<Holder>& holder() const { return holder_; }
  bool IsUndefined() const;
  bool IsObject() const;
  bool IsFunction() const;
  // "undefined", "null", "boolean", "number", "string", "symbol", "function", "array", "object".
  std::string TypeName() const;

 private:
  std::shared_ptr<Holder> holder_;
};

// A script function that outlives the call that produced it (the `content`
// generators of init entries). It keeps its engine alive and runs there.
class ScriptFunction {
 public:
  ScriptFunction(std::shared_ptr<Engine> engine, Value fn);
  ~ScriptFunction();
  ScriptFunction(const ScriptFunction&) = delete;
  ScriptFunction& operator=(const ScriptFunction&) = delete;

  // Calls the function with this = undefined and one argument built from
  // `arg`; returns the result's string form. A thrown exception, a value
  // that is not a function, or an undefined/null result is an error.
  [[nodiscard]] Result<std::string> Call(const nlohmann::ordered_json& arg) const;

  Engine& engine() const { return *engine_; }
  const Value& value() const { return fn_; }

 private:
  std::shared_ptr<Engine> engine_;
  Value fn_;
};

// Loads the script engine library and creates the shared context group on
// a thread of its own, so that the first Engine::New finds them ready while
// the caller does other work (asking git for the repository root). Failures
// are left for Engine::New to report. The thread ends on its own; keeping
// the returned handle joins it at the latest when it goes.
std::jthread PrepareInBackground();

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  struct Impl;

  // Collects the facts (failure returned unchanged) and creates the engine
  // with its globals: console, the format bindings, tools, facts.
  [[nodiscard]] static Result<std::shared_ptr<Engine>> New(
      const std::string& binaryCommandOverride);
  // The same with facts supplied by the caller (tests, repeated loads).
  [[nodiscard]] static Result<std::shared_ptr<Engine>> NewWithFacts(facts::Facts f);

  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs a classic script (no file name) in the global scope. A syntax error
  // or an uncaught exception fails with the engine's exception text.
  [[nodiscard]] Status Run(std::string_view code);
  // Runs a layer's code (made from `original` with its lines kept): a
  // syntax error or an uncaught exception at the top level fails with
  // "name:line:column: <exception>" and the line of `original` it points at.
  [[nodiscard]] Status RunScript(std::string_view code, std::string_view name,
                                 std::string_view original);
  // Runs a script and returns the value of its last statement.
  [[nodiscard]] Result<Value> Eval(std::string_view code);

  // What a script can see beside its text, the facts without their
  // environment, and its argument.
  enum class Input {
    Outside,      // the clock, random numbers, locale data, collector timing
    Environment,  // the `env` of a facts() result
  };
  // Makes every later use of such an input call `onInput` first: the
  // globals that give the outside ones, and the `env` property of the
  // objects facts() returns. Their values and behaviour stay as they were.
  [[nodiscard]] Status WatchInputs(std::function<void(Input)> onInput);

  // The global `name` (undefined when absent).
  Value Global(const std::string& name);
  Value NewObject();
  // Builds a script value from JSON (objects keep their key order).
  [[nodiscard]] Result<Value> FromJSON(const nlohmann::ordered_json& j);
  // Calls fn with this = undefined. A thrown exception fails with its text.
  [[nodiscard]] Result<Value> Call(const Value& fn, const std::vector<Value>& args);
  // JSON.stringify of a value, parsed: what a script's object means as data.
  // Cyclic values, BigInts and undefined fail.
  [[nodiscard]] Result<nlohmann::json> Stringify(const Value& v);
  // The value as JSON, keeping Object.keys order; cycles become null.
  [[nodiscard]] Result<nlohmann::ordered_json> Export(const Value& v);
  // Own enumerable string keys, in property order. Fails for null/undefined.
  [[nodiscard]] Result<std::vector<std::string>> Keys(const Value& obj);
  // A property; nullopt when the object has no such property at all.
  [[nodiscard]] Result<std::optional<Value>> Get(const Value& obj, const std::string& key);
  // String conversion of a value (as String(v)).
  [[nodiscard]] Result<std::string> ToString(const Value& v);

  // Attaches a generator invisibly to an object (a non-enumerable
  // symbol-keyed property holding a host id), so that the object passed on
  // unchanged keeps it and an object rebuilt from its properties does not.
  [[nodiscard]] Status AttachGenerator(const Value& obj, std::shared_ptr<ScriptFunction> fn);
  // The generator attached to obj, or null.
  std::shared_ptr<ScriptFunction> AttachedGenerator(const Value& obj);

  Impl& impl() { return *impl_; }

 private:
  Engine();
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::engine
