#include "cache/hashing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "support/support.hpp"
#include "traverser/walker.hpp"

namespace quillmere::cache {
namespace {

using quillmere::testing::TempDir;
using sha256::HexOf;

constexpr int64_t kSecond = 1'000'000'000;

int64_t nowNs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// Moves a file's mtime into the past (ctime becomes now).
void age(const std::string& path, int64_t seconds) {
  struct timespec times[2];
  int64_t t = nowNs() - seconds * kSecond;
  times[0].tv_sec = times[1].tv_sec = t / kSecond;
  times[0].tv_nsec = times[1].tv_nsec = t % kSecond;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return StampOf(st);
}

class PersistentMemo : public ::testing::Test {
 protected:
  // A second hasher reading what the first saved, as the next run would.
  // The racy window is closed so that files just written can be remembered
  // (utimensat moves ctime to now, so no test file is ever old).
  std::unique_ptr<FileHasher> reload() {
    auto h = std::make_unique<FileHasher>();
    h->SetRacyWindow(0);
    EXPECT_TRUE(h->LoadMemo(memoPath));
    return h;
  }

  TempDir dir;
  std::string memoPath = dir.path() + "/p.stat";
};

TEST_F(PersistentMemo, UnchangedFilesAreNotReadAgain) {
  std::string f = dir.Write("a.txt", "alpha");
  FileHasher first;
  first.SetRacyWindow(0);
  ASSERT_EQ(*first.Hash(f), HexOf("alpha"));
  ASSERT_TRUE(first.SaveMemo(memoPath));

  auto next = reload();
  EXPECT_EQ(*next->Hash(f), HexOf("alpha"));
  // Identities answered from the memo read from disk carry its hash too,
  // one file at a time or many, and so do those of files this run learnt.
  std::string g = dir.Write("b.txt", "beta");
  ASSERT_TRUE(next->Identify(f));
  EXPECT_EQ(next->Identify(f)->hexText(), HexOf("alpha"));
  EXPECT_EQ(next->Reads(), 0);
  std::vector<std::string> files = {f, g, g, dir.path() + "/missing"};
  for (int round = 0; round < 2; ++round) {
    std::vector<size_t> failed;
    auto ids =
        next->IdentifyAll(files, 2, false, [&](size_t i, const Error&) { failed.push_back(i); });
    ASSERT_EQ(ids.size(), files.size());
    ASSERT_TRUE(ids.at(0) && ids.at(1) && ids.at(2));
    EXPECT_EQ(ids.at(0)->hexText(), HexOf("alpha"));
    EXPECT_EQ(ids.at(1)->hexText(), HexOf("beta"));
    EXPECT_EQ(ids.at(2)->hexText(), HexOf("beta"));
    EXPECT_FALSE(ids.at(3));
    EXPECT_EQ(failed, std::vector<size_t>{3});
    std::vector<uint8_t> unchanged(files.size(), 0);
    next->UnchangedIn(files, ids, 0, files.size(), unchanged);
    EXPECT_EQ(unchanged, (std::vector<uint8_t>{1, 1, 1, 0}));
  }
  // b.txt was read once (or twice, by two slices at once); a.txt never.
  EXPECT_LE(next->Reads(), 4);
}

TEST_F(PersistentMemo, StampChangesCostARehash) {
  std::string f = dir.Write("a.txt", "alpha");
  age(f, 120);
  FileHasher first;
  first.SetRacyWindow(0);
  ASSERT_TRUE(first.Hash(f));
  ASSERT_TRUE(first.SaveMemo(memoPath));

  // touch: same content, new mtime.
  age(f, 60);
  auto touched = reload();
  EXPECT_EQ(*touched->Hash(f), HexOf("alpha"));
  EXPECT_EQ(touched->Reads(), 1);

  // Another file of the same size and mtime moved into place: new inode.
  FileStamp before = stampOf(f);
  std::string other = dir.Write("other.txt", "omega");
  struct timespec times[2] = {{before.mtimeNs / kSecond, before.mtimeNs % kSecond},
                              {before.mtimeNs / kSecond, before.mtimeNs % kSecond}};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  ASSERT_EQ(std::rename(other.c_str(), f.c_str()), 0);
  ASSERT_TRUE(touched->SaveMemo(memoPath));
  auto replaced = reload();
  EXPECT_EQ(*replaced->Hash(f), HexOf("omega"));
  EXPECT_EQ(replaced->Reads(), 1);
}

TEST_F(PersistentMemo, RacyEntryIsNeverTrusted) {
  // A memo written within the same second as the file's last change: the
  // stamp still matches, but the content may have changed since.
  std::string f = dir.Write("a.txt", "newer");
  FileStamp st = stampOf(f);
  const std::string older = HexOf("older");
  quillmere::testing::WriteFile(
      memoPath, state::EncodeStatMemoRecords({{f, st, older}}, st.mtimeNs + kSecond / 2));
  FileHasher h;  // default window
  ASSERT_TRUE(h.LoadMemo(memoPath));
  EXPECT_EQ(*h.Hash(f), HexOf("newer"));
  EXPECT_EQ(h.Reads(), 1);
}

TEST_F(PersistentMemo, DamagedMemoIsIgnoredAndRebuilt) {
  std::string f = dir.Write("a.txt", "alpha");
  quillmere::testing::WriteFile(memoPath, "QMSTAT1\ngarbage");
  FileHasher h;
  h.SetRacyWindow(0);
  EXPECT_FALSE(h.LoadMemo(memoPath));
  EXPECT_EQ(*h.Hash(f), HexOf("alpha"));
  ASSERT_TRUE(h.SaveMemo(memoPath));
  auto next = reload();
  EXPECT_EQ(*next->Hash(f), HexOf("alpha"));
  EXPECT_EQ(next->Reads(), 0);
}

TEST_F(PersistentMemo, IdentitiesKeepWhatFilesHeldWhenTaken) {
  // A list of identities refers to the memo's entries where it can; a file
  // relearnt later (a fix rewrote it) must not change what the list says
  // the tool saw, whether the entry was read from disk, learnt in this run
  // or never kept (racy).
  struct Case {
    const char* name;
    bool fromDisk;
    int64_t racyWindow;
  };
  for (const Case& c : {Case{"learnt", false, 0}, Case{"read from disk", true, 0},
                        Case{"racy", false, 3600 * kSecond}}) {
    SCOPED_TRACE(c.name);
    std::string a = dir.Write("a.txt", "alpha"), b = dir.Write("b.txt", "beta");
    if (c.fromDisk) {
      FileHasher first;
      first.SetRacyWindow(0);
      for (const auto& f : {a, b}) ASSERT_TRUE(first.Hash(f));
      ASSERT_TRUE(first.SaveMemo(memoPath));
    } else {
      std::remove(memoPath.c_str());
    }
    auto h = reload();
    h->SetRacyWindow(c.racyWindow);
    std::vector<std::string> files = {a, b};
    auto before = h->IdentifyAll(files, 1);
    quillmere::testing::WriteFile(a, "alpha, rewritten");
    EXPECT_EQ(*h->HashFresh(a), HexOf("alpha, rewritten"));
    auto after = h->IdentifyAll(files, 1);
    ASSERT_TRUE(before.at(0) && after.at(0) && before.at(1));
    EXPECT_EQ(before.at(0)->hexText(), HexOf("alpha"));
    EXPECT_EQ(after.at(0)->hexText(), HexOf("alpha, rewritten"));
    EXPECT_EQ(before.at(1)->hexText(), HexOf("beta"));
    for (const auto& [ids, want] : {std::pair{&before, std::vector<uint8_t>{0, 1}},
                                    std::pair{&after, std::vector<uint8_t>{1, 1}}}) {
      std::vector<uint8_t> unchanged(files.size(), 0);
      h->UnchangedIn(files, *ids, 0, files.size(), unchanged);
      EXPECT_EQ(unchanged, want);
    }
  }
}

TEST_F(PersistentMemo, ReloadedAndRelearntEntriesAreBothKept) {
  // Keys are relative to the base, so the memo reads the same wherever the
  // files are looked up from; an edit between runs replaces one entry and
  // keeps the rest.
  std::string a = dir.Write("src/a.txt", "alpha"), b = dir.Write("src/b.txt", "beta");
  std::string outside = dir.Write("../qm-memo-outside.txt", "gamma");
  auto withBase = [&] {
    auto h = std::make_unique<FileHasher>();
    h->SetBase(dir.path());
    h->SetRacyWindow(0);
    EXPECT_TRUE(h->LoadMemo(memoPath));
    return h;
  };
  auto first = withBase();
  for (const auto& f : {a, b, outside}) ASSERT_TRUE(first->Hash(f));
  ASSERT_TRUE(first->SaveMemo(memoPath));
  std::string firstMemo = quillmere::testing::ReadFile(memoPath);
  auto firstRecords = state::ParseStatMemo(firstMemo, 0);
  ASSERT_TRUE(firstRecords);
  std::vector<std::string_view> keys;
  for (const auto& r : *firstRecords) keys.push_back(r.key);
  EXPECT_THAT(keys, ::testing::Contains("src/a.txt"));
  EXPECT_THAT(keys, ::testing::Contains(outside));

  quillmere::testing::WriteFile(b, "beta, longer");
  auto second = withBase();
  EXPECT_TRUE(second->Matches(a, HexOf("alpha")));
  EXPECT_FALSE(second->Matches(b, HexOf("beta")));
  EXPECT_EQ(*second->Hash(b), HexOf("beta, longer"));
  EXPECT_EQ(second->Reads(), 1);
  ASSERT_TRUE(second->SaveMemo(memoPath));

  // Kept entries were copied from the old file, the relearnt one encoded:
  // together the file is what the encoder writes for its entries.
  std::string saved = quillmere::testing::ReadFile(memoPath);
  auto records = state::ParseStatMemo(saved, 0);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 3u);
  int64_t writtenAt = 0;
  std::memcpy(&writtenAt, saved.data() + saved.find('\n') + 1, 8);
  EXPECT_EQ(state::EncodeStatMemoRecords(*records, writtenAt), saved);

  auto third = withBase();
  for (const auto& [f, want] : {std::pair{a, "alpha"}, {b, "beta, longer"}, {outside, "gamma"}})
    EXPECT_EQ(*third->Hash(f), HexOf(want)) << f;
  EXPECT_EQ(third->Reads(), 0);
  std::remove(outside.c_str());
}

TEST_F(PersistentMemo, EarlyStatsAreTrustedOnlyUntilFilesMayChange) {
  std::string a = dir.Write("src/a.txt", "alpha"), b = dir.Write("src/b.txt", "beta");
  std::string other = dir.Write("lib/c.txt", "gamma");
  FileHasher first;
  first.SetBase(dir.path());
  first.SetRacyWindow(0);
  for (const auto& f : {a, b, other}) ASSERT_TRUE(first.Hash(f));
  ASSERT_TRUE(first.SaveMemo(memoPath));

  // Checked early: a unchanged, b rewritten, lib/ not below the directory.
  quillmere::testing::WriteFile(b, "beta, longer");
  auto memo = state::ReadStatMemoIndex(memoPath, 0);
  ASSERT_TRUE(memo);
  auto verified = state::VerifyStatMemo(*memo, dir.path(), "src", 2);
  auto flagOf = [&](const std::string& rel) {
    return verified[static_cast<size_t>(memo->find(rel))];
  };
  EXPECT_EQ(flagOf("src/a.txt"), 1);
  EXPECT_EQ(flagOf("src/b.txt"), 0);
  EXPECT_EQ(flagOf("lib/c.txt"), 0);
  // The stats a walk of the tree took stand in for the memo's own.
  auto walk = traverser::FindFilesFromPath({}, dir.path(), dir.path(), true);
  ASSERT_TRUE(walk.stats);
  auto seen = [&](std::string_view d, std::string_view n) -> std::optional<FileStamp> {
    const auto* st = walk.stats->Find(d, n);
    if (!st) return std::nullopt;
    return FileStamp{st->size, st->mtimeNs, st->ctimeNs, st->inode, st->device};
  };
  EXPECT_EQ(VerifyStatMemo(*memo, dir.path(), "src", 2, seen), verified);

  FileHasher h;
  h.SetBase(dir.path());
  h.SetRacyWindow(0);
  ASSERT_TRUE(h.AdoptMemo(std::move(memo), std::move(verified)));
  // a changes after the early stat: until a tool may have run, the run
  // keeps what it saw at its start; afterwards it looks again.
  quillmere::testing::WriteFile(a, "alpha, longer");
  EXPECT_TRUE(h.Matches(a, HexOf("alpha")));
  EXPECT_FALSE(h.Matches(b, HexOf("beta")));
  h.DropVerified();
  EXPECT_FALSE(h.Matches(a, HexOf("alpha")));
  EXPECT_EQ(*h.Hash(a), HexOf("alpha, longer"));
}

TEST_F(PersistentMemo, FilesJustChangedAreNotWorthARewrite) {
  // A file edited right before the run is read, but too recent to keep: the
  // memo's old entry can never match it again, so the memo stays as it is.
  std::string a = dir.Write("a.txt", "alpha"), b = dir.Write("b.txt", "beta");
  FileHasher first;
  first.SetRacyWindow(0);
  for (const auto& f : {a, b}) ASSERT_TRUE(first.Hash(f));
  ASSERT_TRUE(first.SaveMemo(memoPath));
  std::string before = quillmere::testing::ReadFile(memoPath);

  quillmere::testing::WriteFile(b, "beta, edited");
  FileHasher next;  // the default window: b is too recent to remember
  ASSERT_TRUE(next.LoadMemo(memoPath));
  EXPECT_EQ(*next.Hash(b), HexOf("beta, edited"));
  ::unlink(memoPath.c_str());
  ASSERT_TRUE(next.SaveMemo(memoPath));
  struct stat st {};
  EXPECT_NE(::stat(memoPath.c_str(), &st), 0) << "nothing learnt, nothing written";
  quillmere::testing::WriteFile(memoPath, before);
  auto again = reload();
  EXPECT_EQ(*again->Hash(b), HexOf("beta, edited"));
  EXPECT_EQ(again->Reads(), 1);
}

}  // namespace
}  // namespace quillmere::cache
