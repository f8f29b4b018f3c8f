#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"

namespace quillmere::engine {
namespace {

std::shared_ptr<Engine> newEngine() {
  facts::Facts f{};
  f.PackageName = "quillmere";
  f.BinaryCommand = "qm";
  f.CWD = "/home/user";
  f.OS = "linux";
  f.Arch = "amd64";
  auto e = Engine::NewWithFacts(std::move(f)).value();
  // Runs a function and describes its outcome: the result's string form, or
  // the kind and message of what it threw.
  EXPECT_TRUE(e->Run(R"(
    function probe(f) {
      try { return String(f()); }
      catch (e) { return (e instanceof TypeError ? "TypeError: " : e instanceof Error ? "Error: " : "thrown: ") + e.message; }
    })"));
  return e;
}

std::string eval(Engine& e, const std::string& code) {
  auto v = e.Eval(code);
  if (!v) return "uncaught: " + v.error().message();
  return e.ToString(*v).value();
}

struct Row {
  const char* code;  // the body of a function given to probe()
  std::string want;
};

void runRows(Engine& e, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(eval(e, std::string("probe(() => ") + row.code + ")"), row.want);
  }
}

TEST(Bindings, GlobalsAndTheirMembersInOrder) {
  auto e = newEngine();
  // (console is the engine's own, non-enumerable global, replaced in place.)
  EXPECT_EQ(eval(*e, "Object.keys(globalThis).filter(k => k !== 'probe').join()"),
            "YAML,TOML,INI,tools,facts");
  EXPECT_EQ(
      eval(*e,
           "[YAML, TOML, INI, tools.Ignore, tools.Path].map(o => Object.keys(o).join()).join('|')"),
      "parse,stringify|parse,stringify|parse,toRecord,stringify|parse,stringify|join,abs,rel");
  EXPECT_EQ(eval(*e, "Object.keys(tools).join()"), "Ignore,Path");
  EXPECT_EQ(eval(*e,
                 "Object.getPrototypeOf(INI) === Object.prototype && "
                 "Object.getPrototypeOf(tools.Path) === Object.prototype"),
            "true");
}

TEST(Bindings, MissingArgumentsAreCatchableTypeErrors) {
  auto e = newEngine();
  runRows(*e, {
                  {"YAML.parse()", "TypeError: YAML.parse requires at least 1 argument"},
                  {"YAML.stringify()", "TypeError: YAML.stringify requires at least 1 argument"},
                  {"TOML.parse()", "TypeError: TOML.parse requires at least 1 argument"},
                  {"TOML.stringify()", "TypeError: TOML.stringify requires at least 1 argument"},
                  {"INI.parse()", "TypeError: INI.parse requires at least 1 argument"},
                  {"INI.toRecord()", "TypeError: INI.toRecord requires at least 1 argument"},
                  {"INI.stringify()", "TypeError: INI.stringify requires at least 1 argument"},
                  {"tools.Ignore.parse()", "TypeError: parse requires 1 argument: content"},
                  {"tools.Ignore.stringify()",
                   "TypeError: stringify requires at least 1 argument: groups"},
                  {"tools.Path.abs()", "TypeError: abs requires 1 argument: path"},
                  {"tools.Path.rel()", "TypeError: rel requires 1 argument: path"},
                  {"tools.Path.join()", ""},
              });
  // Uncaught, the error ends the script with the engine's text.
  EXPECT_EQ(eval(*e, "YAML.parse()")
                .rfind("uncaught: TypeError: YAML.parse requires at least 1 argument", 0),
            0u);
}

TEST(Bindings, YAML) {
  auto e = newEngine();
  runRows(
      *e,
      {
          {"JSON.stringify(YAML.parse('a: 1\\nb: [x, 2.5, true, null]\\n'))",
           R"({"a":1,"b":["x",2.5,true,null]})"},
          {"YAML.parse('')", "null"},
          {"YAML.parse(undefined)", "undefined"},  // the text "undefined"
          {"YAML.parse(42) + 1", "43"},
          {"YAML.stringify({b: 1, a: {d: 2, c: 3}})", "b: 1\na:\n  d: 2\n  c: 3\n"},
          {"YAML.stringify({list: ['x', 'true', '']})", "list:\n- x\n- \"true\"\n- \"\"\n"},
          {"YAML.stringify({e: [], o: {}, u: undefined, nil: null})", "e: []\no: {}\nnil: null\n"},
          // Texts that older readers take for truth values stay quoted.
          {"YAML.stringify({on: 'off', y: 'yes'})", "\"on\": \"off\"\n\"y\": \"yes\"\n"},
          {"YAML.stringify('text')", "text\n"},
          {"(() => { const x = {k: 1}; return YAML.stringify({a: x, b: x}) })()",
           "a:\n  k: 1\nb:\n  k: 1\n"},
          {"(() => { const o = {name: 'root'}; o.self = o; return YAML.stringify(o) })()",
           "name: root\nself: null\n"},
          {"(() => { const a = [1]; a.push(a); return YAML.stringify(a) })()", "- 1\n- null\n"},
      });
  std::string err = eval(*e, "probe(() => YAML.parse('a: [1'))");
  EXPECT_EQ(err.rfind("Error: YAML.parse error: ", 0), 0u) << err;
  EXPECT_EQ(
      eval(*e,
           "(() => { try { YAML.parse('a: [1') } catch (e) { return e instanceof TypeError } })()"),
      "false");
}

TEST(Bindings, TOML) {
  auto e = newEngine();
  runRows(*e, {
                  {"JSON.stringify(TOML.parse('a = 1\\n[t]\\nb = \"x\"\\n'))",
                   R"({"a":1,"t":{"b":"x"}})"},
                  {"TOML.stringify({title: 'x', owner: {name: 'y'}, version: 2})",
                   "title = \"x\"\nversion = 2\n\n[owner]\nname = \"y\"\n"},
                  {"TOML.stringify({a: [{x: 1}], b: 2})", "b = 2\n\n[[a]]\nx = 1\n"},
              });
  for (const char* code :
       {"TOML.stringify(null)", "TOML.parse('a = ')", "TOML.stringify({a: [null]})"}) {
    SCOPED_TRACE(code);
    std::string err = eval(*e, std::string("probe(() => ") + code + ")");
    EXPECT_EQ(
        err.rfind(
            std::string("Error: TOML.") + (code[5] == 'p' ? "parse" : "stringify") + " error: ", 0),
        0u)
        << err;
  }
}

TEST(Bindings, RoundTripsThroughScripts) {
  auto e = newEngine();
  // A document read, changed by the script and written back keeps its data.
  EXPECT_EQ(eval(*e, R"((() => {
    const doc = YAML.parse("name: app\nversion: 1.5\ntags: [a, b]\nnested:\n  on: true\n  when: '2024-01-01'\n");
    doc.tags.push("c");
    const back = YAML.parse(YAML.stringify(doc));
    return JSON.stringify(back) === JSON.stringify(doc) ? YAML.stringify(back) : "differs: " + YAML.stringify(back);
  })())"),
            "name: app\nversion: 1.5\ntags:\n- a\n- b\n- c\nnested:\n  \"on\": true\n  when: "
            "\"2024-01-01\"\n");
  // TOML tables come back with their keys in no particular order.
  auto both = nlohmann::json::parse(eval(*e, R"((() => {
    const src = {title: "t", n: 3, f: 0.5, ok: false, arr: [1, 2], tbl: {k: "v", sub: {z: 1}}, aot: [{x: 1}, {x: 2}]};
    return JSON.stringify([src, TOML.parse(TOML.stringify(src))]);
  })())"));
  EXPECT_EQ(both[1], both[0]);
}

TEST(Bindings, INI) {
  auto e = newEngine();
  runRows(
      *e,
      {
          {"JSON.stringify(INI.parse(''))", R"([{"name":"DEFAULT","properties":{}}])"},
          {"JSON.stringify(INI.parse('[*.py]\\na = 1\\nb = 2\\n[x]\\n[*.py]\\na = 3\\n'))",
           R"([{"name":"DEFAULT","properties":{}},{"name":"*.py","properties":{"a":"3","b":"2"}},{"name":"x","properties":{}}])"},
          {"JSON.stringify(INI.toRecord(INI.parse('root = true\\n[*]\\nx = y\\n')))",
           R"({"DEFAULT":{"root":"true"},"*":{"x":"y"}})"},
          {"INI.stringify([{name: 'DEFAULT', properties: {root: 'true'}}, {name: '*', properties: "
           "{charset: 'utf-8', trim_trailing_whitespace: true}}])",
           "root = true\n\n[*]\ncharset                  = utf-8\ntrim_trailing_whitespace = "
           "true\n"},
          {"INI.stringify([{name: 's', properties: {c: 'a # b'}}])", "[s]\nc = `a # b`\n"},
          {"INI.stringify('x')", ""},
          {"INI.toRecord(5)", "TypeError: INI.toRecord argument must be an array"},
          {"INI.stringify(5)", "TypeError: INI.stringify argument must be an array"},
          {"INI.toRecord([null])", "TypeError: cannot convert undefined or null to object"},
          {"INI.stringify([{name: '', properties: {a: '1'}}])",
           "Error: INI.stringify error: empty section name"},
      });
  std::string err = eval(*e, "probe(() => INI.parse('just words'))");
  EXPECT_EQ(err.rfind("Error: INI.parse error: ", 0), 0u) << err;
}

TEST(Bindings, IgnoreTools) {
  auto e = newEngine();
  runRows(
      *e,
      {
          {"JSON.stringify(tools.Ignore.parse('# Build\\ndist/\\n\\nnode_modules/\\n'))",
           R"({"groups":{"Build":["dist/"],"Other":["node_modules/"]},"groupOrder":["Build","Other"]})"},
          {"tools.Ignore.stringify({Testing: ['t'], Build: ['b', 'b2', 'b'], Dependencies: ['d']})",
           "# Build\nb\nb2\n\n# Dependencies\nd\n\n# Testing\nt"},
          {"tools.Ignore.stringify({Testing: ['t'], Build: ['b'], Dependencies: ['d'], IDE: "
           "['i']}, ['Dependencies', 'Build'])",
           "# Dependencies\nd\n\n# Build\nb\n\n# IDE\ni\n\n# Testing\nt"},
          {"tools.Ignore.stringify({B: ['b'], A: ['a']}, null)", "# A\na\n\n# B\nb"},
          {"tools.Ignore.stringify({A: {length: 2, 0: 'x', 1: null}, E: [], U: undefined})",
           "# A\nx"},
          {"tools.Ignore.stringify({A: 'x'})", "TypeError: group 'A' must be an array, got string"},
          {"tools.Ignore.stringify('x')", "TypeError: first argument must be an object"},
          {"tools.Ignore.stringify({A: ['a']}, 5)",
           "TypeError: second argument must be an array, got number"},
      });
  // parse then stringify of a tidy grouped file gives it back without its final line feed.
  EXPECT_EQ(eval(*e, R"((() => {
    const text = "# Build\ndist/\n\n# Logs\n*.log\n  indented\n";
    const p = tools.Ignore.parse(text);
    return tools.Ignore.stringify(p.groups, p.groupOrder) === text.slice(0, -1);
  })())"),
            "true");
}

TEST(Bindings, DeepInputIsAnErrorNotACrash) {
  auto e = newEngine();
  for (const char* code :
       {"YAML.parse('['.repeat(200000))", "YAML.parse('- '.repeat(100000) + 'x')",
        "TOML.parse('a = ' + '['.repeat(200000))",
        "INI.stringify([{name: 's', properties: {k: 'x'.repeat(100000)}}]).length > 100000",
        "(() => { let o = {}; for (let i = 0; i < 100000; i++) o = {o}; return YAML.stringify(o) "
        "})()"}) {
    SCOPED_TRACE(code);
    std::string got = eval(*e, std::string("probe(() => ") + code + ")");
    EXPECT_TRUE(got == "true" || got.rfind("Error: ", 0) == 0) << got.substr(0, 200);
  }
}

TEST(Bindings, PathTools) {
  auto e = newEngine();
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  std::string cwd = buf;
  runRows(*e,
          {
              {"tools.Path.join('a', '', 'b/')", "a/b"},
              {"tools.Path.join('/home/', 'user', '../x')", "/home/x"},
              {"tools.Path.join('', '')", ""},
              {"tools.Path.join(undefined, 1)", "undefined/1"},
              {"tools.Path.abs('/x/./y')", "/x/y"},
              {"tools.Path.abs('file.txt')", cwd + "/file.txt"},
              {"tools.Path.rel('/home/user/project/file.txt', '/home')", "user/project/file.txt"},
              {"tools.Path.rel('/home/user/project/file.txt')", "project/file.txt"},
              {"tools.Path.rel('/home/user/project', null)", "project"},
              {"tools.Path.rel('/home/user/project', undefined)", "project"},
              {"tools.Path.rel('/a/b', '/a/b/')", "."},
              {"tools.Path.rel('/a', '/a/b/c')", "../.."},
              {"tools.Path.rel('/a', 'rel')", "Error: Rel: can't make /a relative to rel"},
          });
}

}  // namespace
}  // namespace quillmere::engine
