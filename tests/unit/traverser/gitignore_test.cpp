/*
 * Checks which paths a set of ignore rules covers, and how the object holding the rules may be
 * used. The pattern tests work on text alone: `compiled` adds rule texts under the made-up root /r
 * and compiles them, and `expectCases` then asks about paths that need not exist. The order of
 * calls is fixed: add or collect files, compile, then query; a query before compiling or an
 * addition after it aborts the process. The collecting tests build a real directory tree instead,
 * because there the rules are read from disk.
 */
#include "traverser/gitignore.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere::traverser {
namespace {

using quillmere::testing::TempDir;

struct File {
  const char* dir;  // relative to the root; "" for the root
  std::string content;
};

// The caller states whether `path`, relative to /r, is a directory. Nothing is looked up on disk,
// so this flag alone decides if a rule such as `build/` can match the path itself.
struct Case {
  const char* path;
  bool isDir;
  bool ignored;
};

// Files are added in the order given, and a later rule wins over an earlier one, so a parent
// directory's file has to stand before its child's.
GitIgnore compiled(const std::vector<File>& files) {
  GitIgnore g = NewGitIgnore("/r");
  for (const auto& f : files) {
    std::string dir = std::string("/r/") + f.dir;
    // With dir "" the string already ends in a slash and gives /r/.gitignore; "sub" gives
    // /r/sub/.gitignore. The directory in this path is the one the rules are limited to.
    g.AddGitIgnoreFile(dir + (dir.back() == '/' ? "" : "/") + ".gitignore", f.content);
  }
  EXPECT_TRUE(g.Compile());
  return g;
}

void expectCases(const GitIgnore& g, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.isDir ? " (dir)" : " (file)"));
    EXPECT_EQ(g.IsIgnored(std::string("/r/") + c.path, c.isDir), c.ignored);
  }
}

struct Table {
  const char* name;
  std::string rules;
  std::vector<Case> cases;
};

TEST(GitignorePatterns, RootFileSemantics) {
  std::vector<Table> tables = {
      {"name pattern at any depth",
       "*.log",
       {{"a.log", false, true},
        {"x/y/a.log", false, true},
        {"a.txt", false, false},
        {"a.log", true, true}}},
      {"directory-only name",
       "build/",
       {{"build", true, true},
        {"build", false, false},
        {"x/build", true, true},
        {"x/build", false, false},
        {"build/out.o", false, true}}},
      {"leading slash anchors to the root",
       "/build",
       {{"build", false, true}, {"build", true, true}, {"x/build", false, false}}},
      {"middle slash anchors",
       "doc/*.txt",
       {{"doc/a.txt", false, true}, {"doc/x/a.txt", false, false}, {"x/doc/a.txt", false, false}}},
      {"anchored pattern covers what is below",
       "a/b",
       {{"a/b", true, true},
        {"a/b/c/d.txt", false, true},
        {"a", true, false},
        {"x/a/b", false, false}}},
      {"leading double star",
       "**/foo",
       {{"foo", false, true},
        {"a/b/foo", false, true},
        {"foo/x", false, true},
        {"a/foox", false, false}}},
      {"middle double star",
       "a/**/b",
       {{"a/b", false, true},
        {"a/x/y/b", false, true},
        {"a/x/b/c", false, true},
        {"a/x/c", false, false}}},
      {"middle double star backtracks",
       "a/**/b/c",
       {{"a/b/x/b/c", false, true}, {"a/b/c", false, true}, {"a/b/x", false, false}}},
      {"trailing double star matches inside only",
       "a/**",
       {{"a", true, false}, {"a/x", false, true}, {"a/x/y", false, true}}},
      {"trailing double star directory-only",
       "a/**/",
       {{"a/x", false, false}, {"a/x", true, true}, {"a/x/y", false, true}}},
      {"double star inside an anchored segment never matches",
       "a/b**c",
       {{"a/bxc", false, false}, {"a/b**c", false, false}}},
      {"double star inside a name acts as a star",
       "foo**bar",
       {{"fooXbar", false, true}, {"d/foobar", false, true}}},
      {"directory-only anchored",
       "out/gen/",
       {{"out/gen", true, true}, {"out/gen", false, false}, {"out/gen/x.c", false, true}}},
      {"re-include after exclude",
       "*.log\n!keep.log",
       {{"keep.log", false, false}, {"x/keep.log", false, false}, {"a.log", false, true}}},
      {"re-including a directory covers everything inside it",
       "*.log\nvendor/*/\n!vendor/pinned/",
       {{"vendor/pinned/app.log", false, false},
        {"vendor/other", true, true},
        {"vendor/app.log", false, true}}},
      {"last match wins", "!keep.log\n*.log", {{"keep.log", false, true}}},
      {"re-include narrower than exclude",
       "logs/*\n!logs/keep",
       {{"logs/keep", false, false}, {"logs/other", false, true}}},
      {"wildcards",
       "?.c\n[abc].txt\n[!x]y",
       {{"a.c", false, true},
        {"ab.c", false, false},
        {"b.txt", false, true},
        {"d.txt", false, false},
        {"zy", false, true},
        {"xy", false, false}}},
      {"escapes",
       "\\#hash\n\\!bang\ntrail\\ \n\\*star",
       {{"#hash", false, true},
        {"!bang", false, true},
        {"trail ", false, true},
        {"trail", false, false},
        {"*star", false, true},
        {"xstar", false, false}}},
      {"comments, blank lines and surrounding white space",
       "# *.c\n\n   \n  spaced.txt   \t\n",
       {{"x.c", false, false}, {"# *.c", false, false}, {"spaced.txt", false, true}}},
      {"CRLF line ends", "a.log\r\nb.log\r\n", {{"a.log", false, true}, {"b.log", false, true}}},
      {"malformed segments match nothing",
       "[abc\nfoo\\\nx/[y/z",
       {{"[abc", false, false},
        {"a", false, false},
        {"foo", false, false},
        {"foo\\", false, false},
        {"x/y/z", false, false}}},
      {"a bare star ignores everything", "*", {{"a", false, true}, {"a/b", true, true}}},
      {"slash alone matches nothing", "/\n//", {{"a", false, false}, {"a", true, false}}},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    // Each table's rules form one file at the root, compiled afresh so that no rule carries over
    // to the next table.
    expectCases(compiled({{"", t.rules}}), t.cases);
  }
}

TEST(GitignorePatterns, DomainsLimitPatternsToTheirDirectory) {
  // The leading slash in `/only` and the middle slash in `nested/deep/` anchor to sub, not to the
  // root, so sub/x/nested/deep is not ignored. `!keep.bak` undoes the root's `*.bak` inside sub
  // alone.
  GitIgnore g = compiled({{"", "*.bak"}, {"sub", "*.tmp\n/only\n!keep.bak\nnested/deep/"}});
  expectCases(g, {
                     {"sub/x.tmp", false, true},
                     {"sub/a/x.tmp", false, true},
                     {"x.tmp", false, false},
                     {"other/sub/x.tmp", false, false},
                     {"sub", true, false},
                     {"sub/only", false, true},
                     {"sub/a/only", false, false},
                     {"only", false, false},
                     {"a.bak", false, true},
                     {"sub/keep.bak", false, false},
                     {"keep.bak", false, true},
                     {"sub/nested/deep", true, true},
                     {"sub/x/nested/deep", true, false},
                 });
}

TEST(GitignorePatterns, RelativeQueriesAndPathsOutsideTheRoot) {
  GitIgnore g = compiled({{"", "*.log"}});
  // A relative path is taken as lying under the root.
  EXPECT_TRUE(g.IsIgnored("x/a.log", false));
  EXPECT_TRUE(g.IsIgnored("/r/x/../a.log", false));
  EXPECT_FALSE(g.IsIgnored("/elsewhere/a.txt", false));
  // Compiling with no files succeeds and gives a matcher that ignores nothing.
  GitIgnore empty = compiled({});
  EXPECT_FALSE(empty.IsIgnored("/r/a.log", false));
}

TEST(GitignorePatterns, OverlongLineEndsTheFileSilently) {
  std::string fits(kMaxIgnoreLine - 1, 'x');  // with its "\n": exactly 64 KiB
  std::string tooLong(kMaxIgnoreLine, 'y');   // with its "\n": one byte more
  // The line of `y` ends the reading of its own file: a.log and b.log before it stay rules, c.log
  // after it is lost. The file in sub is not affected, and Compile still reports success.
  GitIgnore g =
      compiled({{"", "a.log\n" + fits + "\nb.log\n" + tooLong + "\nc.log\n"}, {"sub", "d.log"}});
  expectCases(g, {{"a.log", false, true},
                  {"b.log", false, true},
                  {"c.log", false, false},
                  {"sub/d.log", false, true}});
  // The carriage return counts towards the length: kMaxIgnoreLine - 1 characters plus "\r\n" is
  // one byte over the limit, so b.log never becomes a rule.
  GitIgnore crlf = compiled({{"", "a.log\n" + std::string(kMaxIgnoreLine - 1, 'z') + "\r\nb.log"}});
  expectCases(crlf, {{"a.log", false, true}, {"b.log", false, false}});
}

TEST(GitignoreLifecycle, CloneCopiesFilesButNotTheCompiledState) {
  GitIgnore parent = compiled({{"", "*.log"}});
  // The copy starts uncompiled, which is what lets it take a further file; adding one to the
  // compiled parent would abort.
  GitIgnore child = parent.Clone();
  EXPECT_FALSE(child.isCompiled());
  EXPECT_EQ(child.fileCount(), 1u);
  child.AddGitIgnoreFile("/r/sub/.gitignore", "*.txt");
  ASSERT_TRUE(child.Compile());
  EXPECT_TRUE(child.IsIgnored("/r/sub/a.txt", false));
  EXPECT_TRUE(child.IsIgnored("/r/sub/a.log", false));
  // The two objects share no rules after the copy: what the child adds must not change the
  // parent's answers or its file count.
  EXPECT_FALSE(parent.IsIgnored("/r/sub/a.txt", false));
  EXPECT_EQ(parent.fileCount(), 1u);
}

using GitignoreLifecycleDeathTest = ::testing::Test;

TEST_F(GitignoreLifecycleDeathTest, MisuseAbortsWithItsMessage) {
  // The threadsafe style runs the test binary again for each death statement instead of only
  // forking, so threads already running in this process cannot upset the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        GitIgnore g = NewGitIgnore("/r");
        (void)g.IsIgnored("/r/a", false);
      },
      "is not compiled");
  EXPECT_DEATH(
      {
        GitIgnore g = NewGitIgnore("/r");
        (void)g.Compile();
        g.AddGitIgnoreFile("/r/.gitignore", "x");
      },
      "already compiled");
  // Nothing here creates /r, so the abort must not depend on an ignore file being found there.
  EXPECT_DEATH(
      {
        GitIgnore g = NewGitIgnore("/r");
        (void)g.Compile();
        (void)g.CollectRules({}, "/r");
      },
      "already compiled");
}

TEST(GitignoreCollect, ReadsTheChainFromTheRootDownInOrder) {
  TempDir t;
  t.Write(".gitignore", "*.a\n");
  t.Write("x/.gitignore", "!keep.a\n*.b\n");
  t.Write("x/y/z/.gitignore", "!keep.b\n");
  t.Write("x/y/z/w/.gitignore", "never\n");    // below the target
  t.Write("x/y/other/.gitignore", "never\n");  // beside the path
  std::string root = t.path();

  // x/y has no ignore file and is left out, so the four directories on the way give three paths.
  EXPECT_EQ(collectGitignorePaths(root, root + "/x/y/z"),
            (std::vector<std::string>{root + "/.gitignore", root + "/x/.gitignore",
                                      root + "/x/y/z/.gitignore"}));

  GitIgnore g = NewGitIgnore(root);
  // The trailing slash on the target must make no difference.
  ASSERT_TRUE(g.CollectRules({}, root + "/x/y/z/"));
  EXPECT_EQ(g.fileCount(), 3u);
  ASSERT_TRUE(g.Compile());
  // The order decides: the deeper file's re-include comes last.
  EXPECT_TRUE(g.IsIgnored(root + "/x/y/z/k.a", false));
  // The root's `*.a` matches first, then `!keep.a` from x overrides it.
  EXPECT_FALSE(g.IsIgnored(root + "/x/keep.a", false));
  EXPECT_FALSE(g.IsIgnored(root + "/x/y/z/keep.b", false));
  // `!keep.b` stands in x/y/z and does not reach up to x/y, so `*.b` from x still holds.
  EXPECT_TRUE(g.IsIgnored(root + "/x/y/keep.b", false));
  EXPECT_FALSE(g.IsIgnored(root + "/x/y/z/w/never", false));
}

TEST(GitignoreCollect, TargetsOutsideTheRootAddNothing) {
  TempDir t;
  t.Write("repo/.gitignore", "*.a\n");
  t.Write(".gitignore", "*.b\n");
  t.Write("repository/.gitignore", "*.c\n");
  std::string root = t.path() + "/repo";
  // One target lies above the root, one shares only the text prefix `repo` with it, and one is
  // relative. The ignore files written above and beside the root would show in the count if either
  // were picked up.
  for (const std::string& target :
       {t.path(), t.path() + "/repository", std::string("relative/path")}) {
    SCOPED_TRACE(target);
    GitIgnore g = NewGitIgnore(root);
    ASSERT_TRUE(g.CollectRules({}, target));
    EXPECT_EQ(g.fileCount(), 0u);
  }
}

TEST(GitignoreCollect, UnreadableIgnoreFileIsSkipped) {
  TempDir t;
  t.Write(".gitignore", "*.a\n");
  ::mkdir((t.path() + "/sub").c_str(), 0755);
  ::mkdir((t.path() + "/sub/.gitignore").c_str(), 0755);  // stat succeeds, reading fails
  GitIgnore g = NewGitIgnore(t.path());
  ASSERT_TRUE(g.CollectRules({}, t.path() + "/sub"));
  // Only the root's file is counted: the failed read neither adds an empty entry nor fails the
  // call.
  EXPECT_EQ(g.fileCount(), 1u);
}

TEST(GitignoreCollect, CancelledContextFailsAndAddsNothing) {
  TempDir t;
  t.Write(".gitignore", "*.a\n");
  std::stop_source src;
  // Stop is requested before the call, so the ignore file at the root must not be added, and the
  // error kind must tell cancellation from a failed read.
  src.request_stop();
  GitIgnore g = NewGitIgnore(t.path());
  auto st = g.CollectRules(src.get_token(), t.path());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrorKind::Canceled));
  EXPECT_EQ(g.fileCount(), 0u);
}

}  // namespace
}  // namespace quillmere::traverser
