#include "binmanager/extract.hpp"

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "fixture.hpp"

namespace quillmere::binmanager::test {
namespace {

using testing::Sh;

TEST(MatchPath, ExactSuffixOrSameLastElement) {
  struct Case {
    std::string entry, target;
    bool match;
  } cases[] = {
      {"tool", "tool", true},
      {"dist/bin/tool", "bin/tool", true},
      {"dist/tool", "tool-1.2.3/tool", true},  // last elements agree
      {"tool", "tool-1.2.3/tool", true},
      {"tool/", "tool", true},  // trailing slash dropped
      {"dist/mytool", "tool", false},
      {"tool.exe", "tool", false},
      {"bin/tool/extra", "tool", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry + " vs " + c.target);
    EXPECT_EQ(matchPath(c.entry, c.target), c.match);
  }
}

class ExtractTest : public ::testing::Test {
 protected:
  std::string dest() const { return tmp.Sub("work"); }
  // Files in the working directory after a call: only the result, if any.
  std::vector<std::string> leftovers() const { return ListDir(dest()); }
  void SetUp() override { Sh("mkdir -p work", tmp.path()); }

  testing::TempDir tmp;
};

TEST_F(ExtractTest, PicksTheFirstRegularMatchingEntry) {
  // Entries in archive order; links and directories never qualify.
  Sh("mkdir -p t/a t/b t/l t/h && printf first > t/a/tool && printf second > t/b/tool && "
     "printf target > t/l/real && ln -s real t/l/tool && printf hard > t/h/one && ln t/h/one "
     "t/h/two && "
     "tar czf order.tar.gz -C t a b && tar czf link.tar.gz -C t l/tool l/real && "
     "tar czf hard.tar.gz -C t h/one h/two && tar cJf order.tar.xz -C t a b && "
     "mkdir -p z/tool && printf in-dir > z/tool/tool && (cd z && zip -q ../dir.zip tool/ "
     "tool/tool) && "
     "(cd t/l && zip -qy ../../link.zip tool real)",
     tmp.path());
  struct Case {
    std::string archive, type, binaryPath, content, error;
  } cases[] = {
      {"order.tar.gz", "tar.gz", "tool", "first", ""},
      {"order.tar.xz", "tar.xz", "b/tool", "second", ""},   // the exact path beats a/tool
      {"order.tar.gz", "tar.gz", "x/b/tool", "first", ""},  // lenient: the first same file name
      {"order.tar.xz", "tar.xz", "tool", "first", ""},
      {"dir.zip", "zip", "tool", "in-dir", ""},
      {"link.tar.gz", "tar.gz", "tool", "", "file 'tool' not found in tar.gz archive"},
      {"link.zip", "zip", "tool", "", "file 'tool' not found in zip archive"},
      {"hard.tar.gz", "tar.gz", "two", "", "file 'two' not found in tar.gz archive"},
      {"order.tar.xz", "tar.xz", "c/nothing", "", "file 'c/nothing' not found in tar.xz archive"},
      {"order.tar.gz", "tar.gz", "", "", "binaryPath is required for tar.gz archives"},
      {"order.tar.xz", "tar.xz", "", "", "binaryPath is required for tar.xz archives"},
      {"dir.zip", "zip", "", "", "binaryPath is required for zip archives"},
      {"order.tar.gz", "tar.bz2", "tool", "", "unsupported content type: tar.bz2"},
      {"order.tar.gz", "TAR.GZ", "tool", "", "unsupported content type: TAR.GZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive + " " + c.type + " " + c.binaryPath);
    auto got = extractBinary(tmp.Sub(c.archive), c.type, c.binaryPath, dest());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(testing::ReadFile(*got), c.content);
      EXPECT_EQ(fs::Base(*got).rfind("extracted-", 0), 0u);
      EXPECT_EQ(leftovers().size(), 1u);
      ::unlink(got->c_str());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      EXPECT_TRUE(leftovers().empty());
    }
  }
}

// A decoy with the program's file name, ahead of the real one in the
// archive, never wins over the exact path or a path ending in it; among
// lenient matches the first in archive order is taken.
TEST_F(ExtractTest, ExactPathThenSuffixThenFileName) {
  Sh("mkdir -p d/a d/tool-9.9 d/x/tool-9.9 && printf decoy > d/a/tool && "
     "printf real > d/tool-9.9/tool && printf nested > d/x/tool-9.9/tool && "
     "tar czf decoy.tar.gz -C d a/tool x/tool-9.9/tool tool-9.9/tool && "
     "tar cJf decoy.tar.xz -C d a/tool x/tool-9.9/tool tool-9.9/tool && "
     "(cd d && zip -q ../decoy.zip a/tool x/tool-9.9/tool tool-9.9/tool) && "
     "tar czf suffix.tar.gz -C d a/tool x/tool-9.9/tool && "
     "(cd d && zip -q ../suffix.zip a/tool x/tool-9.9/tool)",
     tmp.path());
  struct Case {
    std::string archive, type, binaryPath, content;
  } cases[] = {
      {"decoy.tar.gz", "tar.gz", "tool-9.9/tool", "real"},
      {"decoy.tar.xz", "tar.xz", "tool-9.9/tool", "real"},
      {"decoy.zip", "zip", "tool-9.9/tool", "real"},
      {"suffix.tar.gz", "tar.gz", "tool-9.9/tool", "nested"},
      {"suffix.zip", "zip", "tool-9.9/tool", "nested"},
      {"decoy.tar.gz", "tar.gz", "other/tool", "decoy"},
      {"decoy.zip", "zip", "other/tool", "decoy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive + " " + c.binaryPath);
    auto got = extractBinary(tmp.Sub(c.archive), c.type, c.binaryPath, dest());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(testing::ReadFile(*got), c.content);
    EXPECT_EQ(leftovers().size(), 1u);
    ::unlink(got->c_str());
  }
  auto listed = listEntries(tmp.Sub("decoy.tar.gz"), "tar.gz");
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[2].name, "tool-9.9/tool");
}

TEST_F(ExtractTest, GzipReadsEveryMemberAndIgnoresBinaryPath) {
  Sh("printf 'part one,' | gzip -c > multi.gz && printf 'part two' | gzip -c >> multi.gz",
     tmp.path());
  auto got = extractBinary(tmp.Sub("multi.gz"), "gz", "some/path", dest());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(testing::ReadFile(*got), "part one,part two");
  EXPECT_EQ(fs::Base(*got).rfind("extracted-", 0), 0u);
}

TEST_F(ExtractTest, BinaryIsCopiedToANewFile) {
  std::string src = tmp.Write("download-1", "raw program bytes");
  auto got = extractBinary(src, "binary", "", dest());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(testing::ReadFile(*got), "raw program bytes");
  EXPECT_EQ(fs::Base(*got).rfind("binary-", 0), 0u);
  EXPECT_EQ(testing::ReadFile(src), "raw program bytes");

  auto missing = extractBinaryFile(tmp.Sub("nope"), dest());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("failed to open source file: ", 0), 0u);
  EXPECT_EQ(leftovers().size(), 1u);  // only the first result
}

TEST_F(ExtractTest, DamagedCompressionIsReportedByLayer) {
  // A tar.gz whose gzip header is wrong, one cut short inside the data, a
  // plain file given as gz and a gzip given as tar.xz.
  Sh("mkdir -p t && head -c 4000000 /dev/urandom > t/tool && tar czf good.tar.gz -C t tool && "
     "(printf 'XX'; tail -c +3 good.tar.gz) > badhead.tar.gz && head -c 2000000 good.tar.gz > "
     "short.tar.gz && "
     "printf 'not gzip at all' > plain.gz && gzip -c t/tool > empty-name.gz && head -c 2000000 "
     "empty-name.gz > cut.gz",
     tmp.path());
  struct Case {
    std::string archive, type, prefix;
  } cases[] = {
      {"badhead.tar.gz", "tar.gz", "failed to create gzip reader: gzip: invalid header"},
      {"good.tar.gz", "tar.xz", "failed to create xz reader: xz: invalid header"},
      {"plain.gz", "gz", "failed to create gzip reader: gzip: invalid header"},
      {"short.tar.gz", "tar.gz", "failed to extract file from tar: "},
      {"cut.gz", "gz", "failed to extract gz: "},
      {"missing.tar.gz", "tar.gz", "failed to open tar.gz file: open "},
      {"missing.zip", "zip", "failed to open zip file: open "},
      {"plain.gz", "zip", "failed to open zip file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive + " as " + c.type);
    auto got = extractBinary(tmp.Sub(c.archive), c.type, "tool", dest());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message().rfind(c.prefix, 0), 0u) << got.error().message();
    EXPECT_TRUE(leftovers().empty());
  }
}

}  // namespace
}  // namespace quillmere::binmanager::test
