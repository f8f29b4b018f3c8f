#include "base/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/support.hpp"

namespace quillmere::fs {
namespace {

TEST(AtomicWrite, CreatesReplacesAndKeepsMode) {
  testing::TempDir dir;
  std::string p = dir.Sub("a.txt");
  ASSERT_TRUE(WriteFileAtomic(p, "one"));
  EXPECT_EQ(testing::ReadFile(p), "one");
  ::chmod(p.c_str(), 0751);
  ASSERT_TRUE(WriteFileAtomic(p, "two"));
  EXPECT_EQ(testing::ReadFile(p), "two");
  struct stat st {};
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // No temporary file left behind.
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
  EXPECT_EQ(n, 1u);
}

TEST(AtomicWrite, WritesThroughASymlink) {
  testing::TempDir dir;
  std::string target = dir.Write("real.txt", "old");
  std::string link = dir.Sub("link.txt");
  ASSERT_EQ(::symlink("real.txt", link.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(link, "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testing::ReadFile(target), "new");
}

TEST(AtomicWrite, FailsCleanlyOnDirectoryOrMissingParent) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.Sub("d"));
  auto r = WriteFileAtomic(dir.Sub("d"), "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("is a directory"), std::string::npos);
  EXPECT_FALSE(WriteFileAtomic(dir.Sub("missing/x.txt"), "x"));
}

// Pieces smaller and larger than the writer's buffer come out in order; a
// failing fill leaves the old file and no temporary file.
TEST(AtomicWrite, PiecesThroughTheWriterAndFailedFills) {
  testing::TempDir dir;
  std::string p = dir.Sub("a.bin");
  std::string big(200 * 1024, 'b'), want;
  ASSERT_TRUE(WriteFileAtomicWith(p, [&](FdWriter& w) {
    for (int i = 0; i < 3; ++i) {
      std::string small(static_cast<size_t>(7000 * (i + 1)), static_cast<char>('0' + i));
      w.write(small);
      w.write(big);
      want += small + big;
    }
    w.write("end");
    want += "end";
    return Ok();
  }));
  EXPECT_EQ(testing::ReadFile(p), want);

  auto failed = WriteFileAtomicWith(p, [](FdWriter& w) -> Status {
    w.write("partial");
    return Fail("no more");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no more");
  EXPECT_EQ(testing::ReadFile(p), want);
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
  EXPECT_EQ(n, 1u);
}

// New files get the asked mode less the umask; a replaced file keeps its
// mode; forceMode gives the new mode again.
TEST(AtomicWrite, NewFilesFollowTheUmask) {
  struct Row {
    mode_t umask, asked;
    bool force;
    mode_t existing;  // 0: no file before
    mode_t want;
  } rows[] = {
      {022, 0666, false, 0, 0644}, {077, 0666, false, 0, 0600},    {002, 0666, false, 0, 0664},
      {077, 0777, false, 0, 0700}, {077, 0666, false, 0644, 0644}, {077, 0777, true, 0644, 0700},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << std::oct << row.umask << " " << row.asked << " " << row.existing);
    testing::TempDir dir;
    std::string p = dir.Sub("f");
    if (row.existing) {
      testing::WriteFile(p, "old");
      ::chmod(p.c_str(), row.existing);
    }
    mode_t old = ::umask(row.umask);
    auto st = WriteFileAtomic(p, "new", {.mode = row.asked, .forceMode = row.force});
    ::umask(old);
    ASSERT_TRUE(st) << st.error().message();
    struct stat info {};
    ::stat(p.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, row.want);
  }
}

TEST(TempNames, OnlyNamesOfTemporaryFilesMatch) {
  auto made = CreateTempBeside("/tmp/quillmere-fs-test-name");
  ASSERT_TRUE(made);
  ::close(made->fd);
  ::unlink(made->path.c_str());
  EXPECT_TRUE(IsTempName(Base(made->path))) << made->path;
  for (const char* yes : {"x.msgpack.tmp-0a1b2c3d", "a.tmp-ABCDEF"}) EXPECT_TRUE(IsTempName(yes));
  for (const char* no : {".tmp-abc", "x.tmp-", "notes.tmp", "tmp-abc", "x.msgpack"})
    EXPECT_FALSE(IsTempName(no)) << no;
}

// The file is read once: truncating it afterwards changes nothing for the
// holder, where a mapping would fault on the missing pages.
TEST(FileBytes, ReadsTheWholeFileAndOutlivesTruncation) {
  testing::TempDir dir;
  // Large enough to be read in pieces, each byte telling where it belongs.
  std::string big(3 * 1024 * 1024 + 17, 'q');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  std::string p = dir.Write("cache.bin", big);
  auto f = FileBytes::Open(p);
  ASSERT_TRUE(f);
  ASSERT_EQ(::truncate(p.c_str(), 0), 0);
  EXPECT_EQ(f->bytes(), big);
  auto empty = FileBytes::Open(p);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes(), "");
  auto missing = FileBytes::Open(dir.Sub("nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::NotFound));
}

TEST(ReadFile, MissingFileIsNotFound) {
  auto r = ReadFile("/nonexistent/quillmere/file");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::NotFound));
  EXPECT_EQ(r.error().message(), "open /nonexistent/quillmere/file: no such file or directory");
}

TEST(Paths, CleanJoinDirBase) {
  struct Row {
    std::string in, clean;
  } rows[] = {{"", "."},          {"a/b/../c", "a/c"}, {"/../x", "/x"}, {"../../a", "../../a"},
              {"a//b/./", "a/b"}, {"/", "/"}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(Clean(r.in), r.clean);
  }
  EXPECT_EQ(Join("relcache", ".bin"), "relcache/.bin");
  EXPECT_EQ(Join("/a/b", "../c"), "/a/c");
  EXPECT_EQ(Dir("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(Dir("c.txt"), ".");
  EXPECT_EQ(Base("/a/b/c.txt"), "c.txt");
}

TEST(Paths, Rel) {
  struct Row {
    std::string base, target, want;
  } rows[] = {{"/r", "/r/a/b.go", "a/b.go"},
              {"/r/sub", "/r/a.go", "../a.go"},
              {"/r", "/r", "."},
              {"/", "/x/y", "x/y"},
              {"a", "a/b", "b"},
              {"a/b", "c", "../../c"}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.base + " -> " + r.target);
    auto got = Rel(r.base, r.target);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, r.want);
  }
  auto bad = Rel("/r", "rel.go");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Rel: can't make rel.go relative to /r");
  EXPECT_FALSE(Rel("../a", "b"));
}

}  // namespace
}  // namespace quillmere::fs
