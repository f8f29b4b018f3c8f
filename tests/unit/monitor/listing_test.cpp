// The listing with a file monitor against the plain walk, with a real
// watchman server of the test's own.
#include "monitor/listing.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "logger/logger.hpp"
#include "state/monitor_state.hpp"
#include "state/store.hpp"
#include "support/support.hpp"
#include "support/watchman_server.hpp"

namespace quillmere::monitor {
namespace {

using quillmere::testing::Sh;
using quillmere::testing::TempDir;
using quillmere::testing::WatchmanServer;

std::string realPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  std::string out = r ? r : p;
  ::free(r);
  return out;
}

// The stamps a walk result carries, file by file, as text to compare.
std::vector<std::string> withStats(const traverser::WalkResult& r, const std::string& root) {
  std::vector<std::string> out;
  for (const auto& f : r.files) {
    std::string rel = f.substr(root.size() + 1);
    auto slash = rel.rfind('/');
    std::string dir = slash == std::string::npos ? "." : rel.substr(0, slash);
    std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const auto* st = r.stats ? r.stats->Find(dir, name) : nullptr;
    out.push_back(rel + (st ? " " + std::to_string(st->size) + " " + std::to_string(st->mtimeNs) +
                                  " " + std::to_string(st->inode)
                            : " -"));
  }
  return out;
}

class MonitorListing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("MONITOR_TEST_DEBUG")) logger::Init(logger::Level::Debug);
    if (!WatchmanServer::Installed())
      GTEST_SKIP() << "watchman is not installed (scripts/bootstrap installs it)";
    server_ = std::make_unique<WatchmanServer>();
    ASSERT_TRUE(server_->ok()) << "the test's watchman server did not start";
    ::setenv("WATCHMAN_SOCK", server_->socket().c_str(), 1);
    root_ = realPath(repo_.path());
    quillmere::testing::InitGitRepo(root_);
    repo_.Write(".gitignore", "*.log\nbuild/\n");
    repo_.Write("a.txt", "a\n");
    repo_.Write("src/b.txt", "b\n");
    repo_.Write("src/deep/c.txt", "c\n");
    repo_.Write("-dash/d.txt", "d\n");  // sorts before the root's own files
    repo_.Write("build/tracked.o", "o\n");
    Sh("git add -A && git add -f build/tracked.o && git commit -qm init", root_);
    repo_.Write("untracked.txt", "u\n");
  }
  void TearDown() override {
    ::unsetenv("WATCHMAN_SOCK");
    if (server_) server_->Shutdown();
  }

  void watch() { ASSERT_EQ(server_->Run({"watch-project", root_}).exitCode, 0); }

  // Lists with the monitor and checks the result against the walk.
  Source list(Options opts = {}) {
    Source from;
    bool stats = false, told = false;
    auto got = ListFiles(
        {}, root_, cache_.path(), opts,
        [&](bool s) {
          EXPECT_FALSE(told) << "decided twice";
          told = true;
          stats = s;
        },
        &from);
    EXPECT_TRUE(told);
    EXPECT_TRUE(got.ok());
    EXPECT_EQ(stats, got.stats != nullptr);
    auto want = traverser::FindFilesFromPath({}, root_, root_, true);
    if (from == Source::Plain && !stats) {
      EXPECT_EQ(got.files, want.files);
    } else {
      EXPECT_EQ(withStats(got, root_), withStats(want, root_));
    }
    return from;
  }

  TempDir repo_, cache_;
  std::string root_;
  std::unique_ptr<WatchmanServer> server_;
};

TEST_F(MonitorListing, AnswersForAnUnchangedTreeAndForEachKindOfChange) {
  watch();
  EXPECT_EQ(list(), Source::Walk);  // no clock yet
  EXPECT_EQ(list(), Source::Monitor);
  // Each step changes the tree; the monitor answers, and the listing and
  // stats equal the walk's, in this run and in the next.
  const std::vector<std::pair<const char*, std::string>> steps = {
      {"edited file", "echo more >> src/b.txt"},
      {"new untracked file", "echo n > src/new.txt"},
      {"new ignored file", "echo l > src/x.log && echo o > build/new.o"},
      {"tracked file in an ignored directory", "rm build/tracked.o"},
      {"and back", "echo o > build/tracked.o"},
      {"ignored directory with a tracked file moved away and back",
       "mv build /tmp/qm-monitor-$$ && mv /tmp/qm-monitor-$$ build"},
      {"deleted file", "rm src/deep/c.txt"},
      {"new directory with files", "mkdir -p e/f && echo g > e/f/g.txt && echo h > e/h.log"},
      {"renamed directory", "mv src ren"},
      {"deleted directory", "rm -r e"},
      {"file became a directory", "rm a.txt && mkdir a.txt && echo i > a.txt/i.txt"},
      {"symbolic link", "ln -s ren/b.txt link"},
      {"new nested repository", "mkdir nested && git -C nested init -q && echo x > nested/x.txt"},
  };
  for (const auto& [what, script] : steps) {
    SCOPED_TRACE(what);
    Sh(script, root_);
    EXPECT_EQ(list(), Source::Monitor);
    EXPECT_EQ(list(), Source::Monitor);
  }
}

// The listing is made in pieces of some thousands of files: a directory
// that straddles two pieces, listed from the records and after a change.
TEST_F(MonitorListing, AListingOfManyPiecesIsTheWalks) {
  Sh("mkdir many && cd many && seq -f 'f%05g.txt' 9000 | xargs touch && cd .. && "
     "mkdir -p zz && echo z > zz/z.txt",
     root_);
  watch();
  EXPECT_EQ(list(), Source::Walk);
  EXPECT_EQ(list(), Source::Monitor);
  // Edits alone, in either piece and in the last directory; then files
  // that come and go.
  Sh("echo more >> many/f00002.txt && echo more >> many/f08500.txt && echo z >> zz/z.txt", root_);
  EXPECT_EQ(list(), Source::Monitor);
  EXPECT_EQ(list(), Source::Monitor);
  Sh("echo more >> many/f08200.txt && rm many/f08191.txt && echo n > many/f08192a.txt", root_);
  EXPECT_EQ(list(), Source::Monitor);
  EXPECT_EQ(list(), Source::Monitor);
}

TEST_F(MonitorListing, RuleChangesWalkTheTree) {
  watch();
  list();
  const std::vector<std::pair<const char*, std::string>> steps = {
      {".gitignore edit", "echo '*.txt' >> .gitignore"},
      {"nested .gitignore", "echo 'b.txt' > src/.gitignore"},
      {"info/exclude", "echo 'a.txt' >> .git/info/exclude"},
      {"git's configuration", "git config core.excludesFile '" + cache_.path() + "/excludes'"},
      {"core.excludesFile", "echo '*.md' > '" + cache_.path() + "/excludes' && echo m > m.md"},
  };
  for (const auto& [what, script] : steps) {
    SCOPED_TRACE(what);
    Sh(script, root_);
    EXPECT_EQ(list(), Source::Walk);
    EXPECT_EQ(list(), Source::Monitor);
  }
}

TEST_F(MonitorListing, IndexChangesAreFollowedWithoutAWalk) {
  watch();
  EXPECT_EQ(list(), Source::Walk);
  // Each step rewrites git's index (some also the tree); the listing is
  // the walk's, from the monitor, in this run and the next.
  const std::vector<std::pair<const char*, std::string>> steps = {
      {"commit of an edited file", "echo more >> src/b.txt && git commit -qam edit"},
      {"commit with nothing else changed", "git commit -q --allow-empty -m empty"},
      {"an ignored file appears", "echo l > old.log && echo p > build/p.o"},
      {"add -f of ignored files already there", "git add -f old.log build/p.o"},
      {"add of an untracked file", "git add untracked.txt && git commit -qm add"},
      {"rm --cached of ignored files", "git rm -q --cached build/tracked.o old.log"},
      {"rm --cached of a file no rule matches", "git rm -q --cached src/deep/c.txt"},
      {"add -f of a new ignored file", "echo q > q.log && git add -f q.log"},
      {"tracked file deleted, then added to the index", "rm a.txt && git add -A src"},
      {"staged deletion", "git rm -q --cached a.txt && git commit -qm rm"},
      {"rm of an ignored file tracked in an ignored directory",
       "git rm -q build/p.o && git commit -qm rm-o"},
  };
  for (const auto& [what, script] : steps) {
    SCOPED_TRACE(what);
    Sh(script, root_);
    EXPECT_EQ(list(), Source::Monitor);
    EXPECT_EQ(list(), Source::Monitor);
  }
}

TEST_F(MonitorListing, AnIndexThatCannotBeReadIsNotFollowed) {
  watch();
  list();
  // Taken as tracking nothing, the index would drop build/tracked.o.
  quillmere::testing::WriteFile(root_ + "/.git/index", "DIRC damaged");
  Source from;
  (void)ListFiles(
      {}, root_, cache_.path(), {}, [](bool) {}, &from);
  EXPECT_EQ(from, Source::Walk);
}

TEST_F(MonitorListing, ANewOrRemovedSubmoduleWalksTheTree) {
  TempDir other;
  quillmere::testing::InitGitRepo(other.path());
  other.Write("inside.txt", "i\n");
  Sh("git add -A && git commit -qm sub", other.path());
  watch();
  list();
  // A listed directory becomes a gitlink in the index alone: what it holds
  // is no longer listed.
  repo_.Write("vendor/v.txt", "v\n");
  EXPECT_EQ(list(), Source::Monitor);
  Sh("git update-index --add --cacheinfo 160000,$(git -C '" + other.path() +
         "' rev-parse HEAD),vendor",
     root_);
  EXPECT_EQ(list(), Source::Walk);
  EXPECT_EQ(list(), Source::Monitor);
  Sh("git -c protocol.file.allow=always submodule --quiet add '" + other.path() + "' mod", root_);
  EXPECT_EQ(list(), Source::Walk);
  EXPECT_EQ(list(), Source::Monitor);
  Sh("git commit -qm mod", root_);
  EXPECT_EQ(list(), Source::Monitor);
  // The directory stays, no longer a submodule, without a repository of its
  // own: what it holds is listed again.
  Sh("git rm -q --cached mod && rm mod/.git", root_);
  EXPECT_EQ(list(), Source::Walk);
  EXPECT_EQ(list(), Source::Monitor);
}

TEST_F(MonitorListing, AFreshInstanceOrDamagedStateWalksTheTree) {
  watch();
  list();
  ASSERT_EQ(server_->Run({"watch-del", root_}).exitCode, 0);
  watch();
  EXPECT_EQ(list(), Source::Walk);
  EXPECT_EQ(list(), Source::Monitor);
  std::string file = state::ProjectFile(cache_.path(), root_, state::kMonitorExt);
  // Damage only the checksum can tell, with nothing changed and with a
  // change to look at.
  for (const char* script : {"true", "echo more >> a.txt"}) {
    SCOPED_TRACE(script);
    auto bytes = quillmere::testing::ReadFile(file);
    ASSERT_GT(bytes.size(), 100u);
    bytes[bytes.size() - 3] ^= 1;
    quillmere::testing::WriteFile(file, bytes);
    Sh(script, root_);
    EXPECT_EQ(list(), Source::Walk);
    EXPECT_EQ(list(), Source::Monitor);
  }
}

TEST_F(MonitorListing, StartsNothingUnlessAllowed) {
  // A running server that does not watch the root: it is not watched.
  EXPECT_EQ(list(), Source::Plain);
  EXPECT_TRUE(server_->Roots().empty());
  // With stats asked for anyway, they come from the walk.
  EXPECT_EQ(list({false, true}), Source::Plain);
  // Allowed to watch: the root is watched and used from the next run on.
  EXPECT_EQ(list({true, false}), Source::Walk);
  EXPECT_EQ(server_->Roots(), std::vector<std::string>{root_});
  EXPECT_EQ(list(), Source::Monitor);
  // No server at all: nothing is started on the socket.
  server_->Shutdown();
  EXPECT_EQ(list(), Source::Plain);
  EXPECT_NE(server_->Run({"version"}).exitCode, 0);
}

TEST_F(MonitorListing, AWatchAboveTheRootIsUsed) {
  std::string parent = fs::Dir(root_);
  // A watch of the directory above covers the repository.
  TempDir outer;
  std::string outerRoot = realPath(outer.path());
  Sh("mkdir repo && cp -a '" + root_ + "/.' repo/", outerRoot);
  root_ = outerRoot + "/repo";
  ASSERT_EQ(server_->Run({"watch", outerRoot}).exitCode, 0);
  EXPECT_EQ(list(), Source::Walk);
  EXPECT_EQ(list(), Source::Monitor);
  Sh("echo y > y.txt && echo z > ../outside.txt", root_);
  EXPECT_EQ(list(), Source::Monitor);
  (void)parent;
}

TEST(MonitorState, RoundTripsAndRefusesDamage) {
  state::MonitorState s;
  s.clock = "c:1:2:3:4";
  s.socket = "/tmp/sock";
  s.watchRoot = "/w";
  s.relativeRoot = "repo";
  s.rules.push_back({"/w/repo/.git/index", true, {1, 2, 3, 4, 5}});
  s.rules.push_back({"/nowhere", false, {}});
  s.gitlinks = {"mod", "third/party"};
  s.files.push_back({"a.txt", true, {10, 20, 30, 40, 50}});
  s.files.push_back({"dir/link", false, {}});
  std::string bytes = state::EncodeMonitorState(s);
  auto back = state::DecodeMonitorState(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->clock, s.clock);
  EXPECT_EQ(back->socket, s.socket);
  EXPECT_EQ(back->watchRoot, s.watchRoot);
  EXPECT_EQ(back->relativeRoot, s.relativeRoot);
  EXPECT_EQ(back->rules, s.rules);
  EXPECT_EQ(back->gitlinks, s.gitlinks);
  ASSERT_EQ(back->files.size(), 2u);
  EXPECT_EQ(back->files[0].rel, "a.txt");
  EXPECT_EQ(back->files[0].stamp, s.files[0].stamp);
  EXPECT_FALSE(back->files[1].hasStamp);
  // Every cut and every flipped byte is refused.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(state::DecodeMonitorState(std::string_view(bytes).substr(0, n))) << n;
    std::string flipped = bytes;
    flipped[n] ^= 0x10;
    EXPECT_FALSE(state::DecodeMonitorState(flipped)) << n;
  }
}

}  // namespace
}  // namespace quillmere::monitor
