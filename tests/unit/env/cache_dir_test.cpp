/*
 * Checks which permission bits and owners CheckPrivateDir accepts and which files CollectLeftovers
 * deletes. Both run on real temporary directories whose mode, owner or file times are changed
 * first. The cleanup test depends on its order of calls, because the first CollectLeftovers run
 * decides what the second one does.
 */
#include "env/cache_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere::env {
namespace {

namespace stdfs = std::filesystem;

TEST(CheckPrivateDir, OnlyADirectoryOfOurOwnThatOthersCannotWrite) {
  struct Row {
    mode_t mode;
    std::string why;  // empty: accepted
  } rows[] = {
      {0700, ""},
      {0755, ""},
      {0775, "it is writable by others (mode 0775)"},
      {0777, "it is writable by others (mode 0777)"},
      {01777, "it is writable by others (mode 1777)"},
  };
  for (const auto& row : rows) {
    // The trace prints the mode in decimal, so 0775 shows up as 509.
    SCOPED_TRACE(row.mode);
    testing::TempDir dir;
    ::chmod(dir.path().c_str(), row.mode);
    auto st = CheckPrivateDir(dir.path());
    EXPECT_EQ(st.has_value(), row.why.empty());
    if (!st) {
      EXPECT_EQ(st.error().message(),
                "refusing to use cache directory " + dir.path() + ": " + row.why +
                    "; set QUILLMERE_CACHE_DIR to a directory only you can write to");
    }
  }
  testing::TempDir dir;
  // A plain file and a missing path are refused too, so being accepted implies an existing
  // directory.
  EXPECT_FALSE(CheckPrivateDir(dir.Write("file", "x")));
  EXPECT_FALSE(CheckPrivateDir(dir.Sub("missing")));
}

TEST(CheckPrivateDir, DirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  testing::TempDir dir;
  // chown takes bare numbers, so no account with id 65534 has to exist.
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  auto st = CheckPrivateDir(dir.path());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("it is owned by user 65534, not by you (user 0)"),
            std::string::npos);
  ASSERT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
}

TEST(CollectLeftovers, RemovesOnlyOldTemporaryFilesAndThenRestsAnHour) {
  testing::TempDir dir;
  struct Row {
    // The last two rows are old yet stay: age alone is not enough, the path must also look
    // temporary, by a ".tmp-" suffix or a place under tmp/.
    const char* rel;
    bool old;
    bool removed;
  } rows[] = {
      {"projects/a.msgpack.tmp-0123abcd", true, true},
      {"transforms/k.js.tmp-00ff00ff", true, true},
      {"tmp/download-77", true, true},
      {"projects/b.msgpack.tmp-89abcdef", false, false},
      {"tmp/download-78", false, false},
      {"projects/a.msgpack", true, false},
      {".bin/tool/hash/tool", true, false},
  };
  for (const auto& row : rows) {
    std::string p = dir.Write(row.rel, "x");
    if (row.old) testing::Sh("touch -d '2 hours ago' '" + p + "'");
  }
  CollectLeftovers(dir.path());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rel);
    EXPECT_EQ(stdfs::exists(dir.Sub(row.rel)), !row.removed);
  }
  // Within the hour a second call does not walk again.
  std::string late = dir.Write("projects/c.tmp-11111111", "x");
  // This file is old and named like a leftover, so only the rest period can keep it.
  testing::Sh("touch -d '2 hours ago' '" + late + "'");
  CollectLeftovers(dir.path());
  EXPECT_TRUE(stdfs::exists(late));
}

}  // namespace
}  // namespace quillmere::env
