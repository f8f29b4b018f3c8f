/*
 * Checks compiled globs against tables of glob, path and expected verdict. Every table row is
 * compiled once and put to two matchers, the normal one and the backtracking one, so it fails when
 * either is wrong. Separate tests cover globs that do not compile, the limit on brace expansion,
 * sets of globs, and one compiled glob used by several threads.
 */
#include "glob/glob.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace quillmere::glob {
namespace {

struct Case {
  const char* glob;
  const char* path;
  bool match;
};

void runTable(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // A failed expectation does not end the loop, so the trace is what tells the failing row.
    SCOPED_TRACE(std::string("glob=") + c.glob + " path=" + c.path);
    Glob g = Glob::Compile(c.glob);
    EXPECT_EQ(g.Match(c.path), c.match);
    EXPECT_EQ(g.MatchByBacktracking(c.path), c.match);
  }
}

TEST(Glob, IsAnchoredAndCaseSensitive) {
  runTable({
      {"pnpm-lock.yaml", "pnpm-lock.yaml", true},
      {"pnpm-lock.yaml", "sub/pnpm-lock.yaml", false},
      {"pnpm-lock.yaml", "pnpm-lock.yaml.bak", false},
      {"go.mod", "Go.mod", false},
      {"src/main.go", "src/main.go", true},
      {"src/main.go", "x/src/main.go", false},
      {"src", "src/main.go", false},
      {"", "", true},
      {"", "a", false},
  });
}

// A leading dot is an ordinary character here, so *.go takes .hidden.go. In a class, a closing
// bracket placed first, or right after the negation, is a member, and so is a hyphen placed last.
// Ranges compare whole characters, which is how ê falls between é and ë.
TEST(Glob, StarQuestionMarkAndClassesStayWithinOneSegment) {
  runTable({
      {"*.go", "main.go", true},
      {"*.go", "cmd/main.go", false},
      {"*.go", ".hidden.go", true},
      {"*", "a", true},
      {"*", "a/b", false},
      {"a*b", "ab", true},
      {"a*b", "a/b", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*a", "aaa", true},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"a?b", "a/b", false},
      {"?", "é", true},  // one character, two bytes
      {"[abc].go", "b.go", true},
      {"[abc].go", "d.go", false},
      {"[a-c]x", "cx", true},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[^a-c]x", "ax", false},
      {"[]]x", "]x", true},
      {"[!]]x", "]x", false},
      {"[a-]x", "-x", true},
      {"[\\]]", "]", true},
      {"[[:digit:]][[:upper:]]", "7Q", true},
      {"[[:digit:]][[:upper:]]", "7q", false},
      {"[é-ë]", "ê", true},
      {"x[/]y", "x/y", false},
  });
}

// The C++ literal halves the backslashes first: the last row is the glob a\\b, which matches the
// path a\b.
TEST(Glob, EscapesMakeWildcardsLiteral) {
  runTable({
      {"\\*.go", "*.go", true},
      {"\\*.go", "a.go", false},
      {"a\\?", "a?", true},
      {"a\\?", "ab", false},
      {"\\[x]", "[x]", true},
      {"\\{a,b}", "{a,b}", true},
      {"\\{a,b}", "a", false},
      {"a\\\\b", "a\\b", true},
  });
}

// The nested row stands for x.a, x.bd and x.cd, so x.c alone fails. A closing brace or a comma
// outside a group is plain text.
TEST(Glob, BracesChooseOneAlternative) {
  runTable({
      {"*.{js,ts}", "a.ts", true},
      {"*.{js,ts}", "a.js", true},
      {"*.{js,ts}", "a.jsx", false},
      {"{a,b}/{c,d}", "b/c", true},
      {"{a,b}/{c,d}", "b/e", false},
      {"x.{a,{b,c}d}", "x.cd", true},
      {"x.{a,{b,c}d}", "x.a", true},
      {"x.{a,{b,c}d}", "x.c", false},
      {"{src/**,lib}/*.go", "src/x/y/z.go", true},
      {"{src/**,lib}/*.go", "lib/z.go", true},
      {"{src/**,lib}/*.go", "lib/x/z.go", false},
      {"a{,.bak}", "a", true},
      {"a{,.bak}", "a.bak", true},
      {"[{]x}", "{x}", true},
      {"a}b", "a}b", true},
      {"a,b", "a,b", true},
  });
}

TEST(Glob, DoubleStarSpansWholeSegments) {
  runTable({
      {"**/go.mod", "go.mod", true},
      {"**/go.mod", "a/b/go.mod", true},
      {"**/go.mod", "a/b/go.mod.txt", false},
      {"**", "", true},
      {"**", "a/b/c", true},
      {"src/**", "src", true},
      {"src/**", "src/a/b.go", true},
      {"src/**", "srcx/a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      {"a/**/b/c", "a/b/x/b/c", true},
      {"**/*.tf", "infra/main.tf", true},
      {"**/test/**/*.go", "x/test/a/b/c.go", true},
      {"**/test/**/*.go", "x/tests/a.go", false},
      {"**/**/x", "x", true},
      {"a**b", "aXYb", true},  // inside a segment it is a single star
      {"a**b", "aX/Yb", false},
      {"x/**.go", "x/main.go", true},
      {"x/**.go", "x/y/main.go", false},
  });
}

// Globs with "**" only in front, or nowhere, are matched segment by segment
// from the end or the start; the counts of segments are where they can go wrong.
TEST(Glob, SegmentCountsDecideLeadingAndAbsentDoubleStars) {
  runTable({
      {"**/a/b", "a/b", true},    {"**/a/b", "x/y/a/b", true}, {"**/a/b", "b", false},
      {"**/a/b", "a/b/c", false}, {"**/a/b", "xa/b", false},   {"**/x", "", false},
      {"**/", "a/", true},        {"**/", "a", false},         {"**/a", "/a", true},
      {"a/b", "a/b/", false},     {"a/b", "a", false},         {"a/b/", "a/b/", true},
      {"/a", "/a", true},         {"/a", "a", false},          {"a//b", "a//b", true},
      {"a//b", "a/b", false},     {"*/*", "a/b", true},        {"*/*", "a/b/c", false},
      {"**/*", "", true},         {"**/*", "a/b/", true},
  });
}

TEST(Glob, MalformedGlobsMatchNothing) {
  for (const char* bad : {"[abc", "*.go\\", "{a,b", "a/[x/y]", "[[:bogus:]]", "x{a,[b}"}) {
    SCOPED_TRACE(bad);
    Glob g = Glob::Compile(bad);
    EXPECT_FALSE(g.valid());
    // The glob's own text is tried too, so falling back to a literal comparison would fail here.
    EXPECT_FALSE(g.Match(bad));
    EXPECT_FALSE(g.Match(""));
    EXPECT_FALSE(g.Match("a"));
  }
}

TEST(Glob, ExplosiveBracesAreRejectedRatherThanExpanded) {
  std::string g;
  for (int i = 0; i < 13; ++i) g += "{a,b}";  // 8192 alternatives
  EXPECT_FALSE(Glob::Compile(g).valid());
  std::string ok;
  // Each group doubles the number of alternatives, so 4096 is still accepted while the next
  // doubling is refused. The path takes one letter from each of the twelve groups.
  for (int i = 0; i < 12; ++i) ok += "{a,b}";  // 4096
  EXPECT_TRUE(Glob::Compile(ok).Match("abababababab"));
}

TEST(Glob, SetMatchesWhenAnyGlobDoes) {
  // The malformed member does not spoil the set: the other two still match.
  GlobSet set({"**/*.go", "Makefile", "[bad"});
  EXPECT_TRUE(set.Match("x/y.go"));
  EXPECT_TRUE(set.Match("Makefile"));
  EXPECT_FALSE(set.Match("x/Makefile"));
  EXPECT_FALSE(GlobSet().Match("x"));
  EXPECT_FALSE(set.matchesEverything());
  // One member is enough, even when the double star is only one alternative of a brace group.
  EXPECT_TRUE(GlobSet({"*.go", "{x,**}"}).matchesEverything());
  EXPECT_TRUE(GlobSet({"**/*"}).matchesEverything());
  EXPECT_FALSE(GlobSet({"*", "**/*.go", "*/**"}).matchesEverything());
}

TEST(Glob, CompiledGlobIsSharedAcrossThreads) {
  Glob g = Glob::Compile("**/*.{c,h}");
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The bool adds 1 for each round in which both answers are right, so four threads of 1000
      // rounds give 4000 and a single wrong answer shows.
      for (int i = 0; i < 1000; ++i) hits += g.Match("a/b/c.h") && !g.Match("a/b/c.cc");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(hits.load(), 4000);
}

}  // namespace
}  // namespace quillmere::glob
