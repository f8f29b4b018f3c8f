/*
 * Checks joining paths, making them absolute and expressing one relative to another. These work on
 * the text of the paths, which need not exist on disk. Two base directories are in play: Abs uses
 * the current directory of the process, while Rel without a base uses the directory given to the
 * constructor.
 */
#include "formats/path_tools.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "base/fs.hpp"

namespace quillmere::formats::tools {
namespace {

// Empty parts are skipped and the rest is cleaned as text, so "a", "./b/", "..", "c" gives a/c. A
// ".." with nothing before it stays, but at the root it is dropped.
TEST(PathTools, Join) {
  struct Row {
    std::vector<std::string> in;
    std::string want;
  } rows[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"a", "", "b/"}, "a/b"},
      {{"/home/", "user", "../x"}, "/home/x"},
      {{"a", "./b/", "..", "c"}, "a/c"},
      {{"..", "a"}, "../a"},
      {{"/", ".."}, "/"},
      {{"undefined"}, "undefined"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.in));
    EXPECT_EQ(PathTools("/cwd").Join(row.in), row.want);
  }
}

TEST(PathTools, Abs) {
  PathTools p("/ignored");
  EXPECT_EQ(*p.Abs("/x/./y"), "/x/y");
  EXPECT_EQ(*p.Abs("file.txt"), fs::Join(fs::Getwd(), "file.txt"));
  EXPECT_EQ(*p.Abs(""), fs::Getwd());
}

TEST(PathTools, Rel) {
  struct Row {
    std::string target;
    // Without a value the constructor's /home/user is the base, which turns
    // /home/user/project/file.txt into project/file.txt.
    std::optional<std::string> base;
    std::string want;
  } rows[] = {
      {"/home/user/project/file.txt", "/home", "user/project/file.txt"},
      {"/home/user/project/file.txt", std::nullopt, "project/file.txt"},
      {"/a/b", "/a/b/", "."},
      {"/a", "/a/b/c", "../.."},
      {"/a/x/y", "/a/b/c", "../../x/y"},
      {"/", "/a", ".."},
      {"a/b", ".", "a/b"},
      {"a", "b", "../a"},
      {"../x", "..", "x"},
  };
  PathTools p("/home/user");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target + " from " + row.base.value_or("<cwd>"));
    auto r = p.Rel(row.target, row.base);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, row.want);
  }
}

// An absolute and a relative path share no known starting point. A base that climbs higher than
// the target fails too: getting from ../b to a would need the name of the current directory, which
// the text does not give.
TEST(PathTools, RelFailures) {
  struct Row {
    std::string target, base;
  } rows[] = {
      {"/abs", "rel"},
      {"rel", "/abs"},
      {"x", "../.."},
      {"a", "../b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target + " from " + row.base);
    auto r = PathTools("/cwd").Rel(row.target, row.base);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Rel: can't make " + row.target + " relative to " + row.base);
  }
}

TEST(PathTools, RelBaseIsFixedAtRegistration) {
  PathTools p("/srv/app");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir("/"), 0);
  auto r = p.Rel("/srv/app/x");
  // The directory is restored before the result is checked, as later tests in this process rely on
  // it.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(*r, "x");
}

}  // namespace
}  // namespace quillmere::formats::tools
