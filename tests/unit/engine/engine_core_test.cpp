#include <gtest/gtest.h>

#include "engine/console.hpp"
#include "engine/engine.hpp"
#include "engine/host.hpp"

namespace quillmere::engine {
namespace {

facts::Facts sampleFacts() {
  facts::Facts f;
  f.PackageName = "quillmere";
  f.BinaryCommand = "qm";
  f.BinaryPath = "/bin/qm";
  f.CWD = "/work";
  f.ProjectRoot = "/work";
  f.OS = "linux";
  f.Arch = "amd64";
  f.Env = {{"A", "1"}, {"B", "2"}};
  return f;
}

std::shared_ptr<Engine> newEngine() { return Engine::NewWithFacts(sampleFacts()).value(); }

// Evaluates an expression and returns its string form, or "error: <text>".
std::string eval(Engine& e, const std::string& code) {
  auto v = e.Eval(code);
  if (!v) return "error: " + v.error().message();
  return e.ToString(*v).value();
}

// A host function following the conventions: one required argument, a
// host failure for the text "fail".
void installEcho(Engine& e) {
  JSContextRef ctx = e.impl().ctx;
  SetProperty(ctx, JSContextGetGlobalObject(ctx), "hostEcho",
              MakeHostFunction(ctx, "hostEcho", [](HostCall& call) -> Result<JSValueRef> {
                TRY(call.Require(1, "test.echo"));
                std::string s = TRY(call.ArgString(0));
                if (s == "fail") return Fail("test.echo error: boom");
                JSString out(s);
                return JSValueMakeString(call.ctx(), out.get());
              }));
}

TEST(EngineConventions, HostFunctionCalls) {
  auto e = newEngine();
  installEcho(*e);
  struct Row {
    const char* code;
    const char* want;
  } rows[] = {
      {"hostEcho('a')", "a"},
      {"hostEcho(undefined)", "undefined"},
      {"hostEcho(5, 'ignored')", "5"},
      {"hostEcho({})", "[object Object]"},
      {"hostEcho(Symbol('s'))", "Symbol(s)"},
      {"try { hostEcho() } catch (e) { (e instanceof TypeError) + ':' + e.message }",
       "true:test.echo requires at least 1 argument"},
      {"try { hostEcho('fail') } catch (e) { (e instanceof Error) + ':' + e.message }",
       "true:test.echo error: boom"},
      {"hostEcho('fail')", "error: Error: test.echo error: boom (line 1)"},
      {"typeof console.log + typeof facts + typeof hostEcho", "functionfunctionfunction"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(eval(*e, row.code), row.want);
  }
}

TEST(EngineConventions, ConsoleWritesTaggedLinesToStdout) {
  auto e = newEngine();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(
      e->Run("console.log('a', 1, {x: 1}); console.error('x'); console.warn(); console.debug(null, "
             "undefined);"
             "console.info([1, 2])"));
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[JS LOG] [a 1 [object Object]]\n[JS ERROR] [x]\n[JS WARN] []\n[JS DEBUG] [null "
            "undefined]\n[JS INFO] [1,2]\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(eval(*e, "String(console.log('q'))"), "undefined");
}

TEST(EngineConventions, FactsUnderJSONNames) {
  auto e = newEngine();
  EXPECT_EQ(
      eval(*e, "JSON.stringify(Object.keys(facts()))"),
      R"(["packageName","binaryCommand","binaryPath","cwd","gitRoot","projectRoot","os","arch","isInGitRepo","isMonorepo","env"])");
  EXPECT_EQ(
      eval(*e, "facts().gitRoot === '' && facts().env.B === '2' && facts().isInGitRepo === false"),
      "true");
  EXPECT_EQ(eval(*e, "facts().cwd = 'x'; facts().cwd"), "/work");
}

TEST(EngineConventions, ErrorsCarryTheEngineText) {
  auto e = newEngine();
  struct Row {
    const char* code;
    const char* want;  // prefix of the error
  } rows[] = {
      {"let x = ;", "SyntaxError: "},
      {"throw new Error('boom')", "Error: boom"},
      {"throw 'plain'", "plain"},
      {"function f() { return f() + 1 } f()", "RangeError: Maximum call stack size exceeded"},
      {"import x from 'y'", "SyntaxError: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    auto r = e->Run(row.code);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind(row.want, 0), 0u) << r.error().message();
  }
  // The engine is still usable afterwards.
  EXPECT_EQ(eval(*e, "1 + 1"), "2");
}

TEST(EngineInputs, WatchedUsesAreReportedAndBehaveAsBefore) {
  // Each script: what it reports, and what it must still evaluate to.
  struct Case {
    const char* code;
    bool outside;
    bool environment;
    const char* result;
  };
  const Case cases[] = {
      {"1 + 1", false, false, "2"},
      {"facts().cwd + Object.keys(facts()).length", false, false, "/work11"},
      {"new Date(0).getTime()", true, false, "0"},
      {"typeof Date.now() + (Date.prototype.constructor === Date)", true, false, "numbertrue"},
      {"const r = Math.random(); r >= 0 && r < 1", true, false, "true"},
      {"Math.random = () => 7; Math.random()", true, false, "7"},
      {"typeof Intl", true, false, "object"},
      {"facts().env.B", false, true, "2"},
      {"JSON.stringify(facts()).includes('\"env\":{\"A\":\"1\"')", false, true, "true"},
      {"const f = facts(); f.env = 3; f.env", false, true, "3"},
      {"Object.keys(Math).length + ':' + Object.keys(globalThis).includes('Date')", false, false,
       "0:false"},
  };
  for (const auto& c : cases) {
    auto e = newEngine();
    bool outside = false, environment = false;
    ASSERT_TRUE(e->WatchInputs([&](Engine::Input kind) {
      (kind == Engine::Input::Outside ? outside : environment) = true;
    }));
    EXPECT_EQ(eval(*e, c.code), c.result) << c.code;
    EXPECT_EQ(outside, c.outside) << c.code;
    EXPECT_EQ(environment, c.environment) << c.code;
  }
}

TEST(Console, CaptureKeepsWhatEnginesPrint) {
  auto e = newEngine();
  ::testing::internal::CaptureStdout();
  std::string kept;
  {
    ConsoleCapture capture;
    ASSERT_TRUE(e->Run("console.log('a', 1); console.error('b')"));
    kept = capture.text();
  }
  ASSERT_TRUE(e->Run("console.log('after')"));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(kept, "[JS LOG] [a 1]\n[JS ERROR] [b]\n");
  EXPECT_EQ(out, kept + "[JS LOG] [after]\n");
}

TEST(EngineValues, ExportKeepsOrderAndBreaksOnlyCycles) {
  auto e = newEngine();
  auto v = e->Eval(R"((() => {
    const shared = {k: 1};
    const root = {z: 1, a: [1, 1.5, undefined, () => 1, "s"], shared, again: shared, u: undefined, f() {}, n: null, t: true};
    root.self = root;
    root.a.push(root.a);
    return root;
  })())")
               .value();
  EXPECT_EQ(
      e->Export(v).value().dump(),
      R"({"z":1,"a":[1,1.5,null,null,"s",null],"shared":{"k":1},"again":{"k":1},"n":null,"t":true,"self":null})");
}

TEST(EngineValues, DeepNestingIsAnErrorNotACrash) {
  auto e = newEngine();
  auto v = e->Eval("let o = {}; for (let i = 0; i < 100000; i++) o = {o}; o").value();
  auto r = e->Export(v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "value is nested too deeply");
}

TEST(EngineValues, FromJSONRoundTrip) {
  auto e = newEngine();
  auto j = nlohmann::ordered_json::parse(R"({"b":[1,2.5,"x",null,false],"a":{"c":{}}})");
  auto v = e->FromJSON(j).value();
  EXPECT_EQ(e->Export(v).value(), j);
  EXPECT_EQ(e->Keys(v).value(), (std::vector<std::string>{"b", "a"}));
}

TEST(EngineValues, GetTellsAbsentFromUndefined) {
  auto e = newEngine();
  auto v = e->Eval("({a: undefined})").value();
  auto a = e->Get(v, "a").value();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->IsUndefined());
  EXPECT_FALSE(e->Get(v, "b").value());
  EXPECT_FALSE(e->Keys(e->Eval("null").value()));
}

TEST(ScriptFunction, CallsInItsOwnEngine) {
  auto owner = newEngine();
  ASSERT_TRUE(owner->Run("var marker = 'owner'"));
  auto fn = std::make_shared<ScriptFunction>(
      owner, owner->Eval("(ctx) => marker + ':' + ctx.name").value());
  auto thrower = std::make_shared<ScriptFunction>(
      owner, owner->Eval("() => { throw new Error('nope') }").value());
  auto notFn = std::make_shared<ScriptFunction>(owner, owner->Eval("'text'").value());
  auto undef = std::make_shared<ScriptFunction>(owner, owner->Eval("() => {}").value());
  owner.reset();  // the functions keep their engine alive
  EXPECT_EQ(fn->Call({{"name", "x"}}).value(), "owner:x");
  EXPECT_EQ(thrower->Call({}).error().message(),
            "failed to call content function: Error: nope (line 1)");
  EXPECT_EQ(notFn->Call({}).error().message(), "content is not a callable function");
  EXPECT_EQ(undef->Call({}).value(), "undefined");
}

TEST(ScriptFunction, AttachedGeneratorFollowsTheObject) {
  auto owner = newEngine();
  auto gen = std::make_shared<ScriptFunction>(owner, owner->Eval("() => 'gen'").value());
  auto e = newEngine();
  auto init = e->Eval("({x: {rootOnly: true}})").value();
  auto entry = *e->Get(init, "x").value();
  ASSERT_TRUE(e->AttachGenerator(entry, gen));
  ASSERT_TRUE(e->Run("var keep, rebuilt, spread"));
  auto fn = e->Eval(
                 "(init) => { keep = {...init}.x; rebuilt = {...init.x}; "
                 "return [Object.keys(init.x).join(), JSON.stringify(init.x), "
                 "Object.getOwnPropertySymbols(rebuilt).length].join('|') }")
                .value();
  auto r = e->Call(fn, {init}).value();
  EXPECT_EQ(e->ToString(r).value(), "rootOnly|{\"rootOnly\":true}|0");
  EXPECT_EQ(e->AttachedGenerator(e->Global("keep")), gen);
  EXPECT_EQ(e->AttachedGenerator(e->Global("rebuilt")), nullptr);
}

TEST(Console, LineFormat) {
  EXPECT_EQ(ConsoleLine("[JS LOG]", {}), "[JS LOG] []\n");
  EXPECT_EQ(ConsoleLine("[JS WARN]", {"a", "b c"}), "[JS WARN] [a b c]\n");
}

}  // namespace
}  // namespace quillmere::engine
