// The pre-commit hook that `init` writes, run by real `git commit`s: the
// tools see exactly the staged names and the staged content, fixes go into
// the commit, unstaged work comes back byte for byte, and every failure
// blocks the commit.
#include <sys/stat.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere {
namespace {

namespace stdfs = std::filesystem;
using testing::ReadFile;
using testing::RunCmd;
using testing::TempDir;

// A repository whose pre-commit hook runs `fix` then `lint` over the staged
// *.txt files (`lint` first with QM_ORDER=lint-first at init time). The
// fixer turns "fixme" into "FIXED"; the guard records every name it gets,
// fails on "BAD", kills its caller on "KILL" and takes its time on "SLOW".
class Repo {
 public:
  // An empty `dir` puts the repository in `own_`. Otherwise the caller supplies the directory and
  // keeps it alive. Scripts, guard log and cache go into `aside`, outside the repository, so `git
  // add -A` cannot stage them and `git status` stays empty where a test expects that.
  explicit Repo(const TempDir& aside, const std::string& dir = "") : aside_(aside) {
    path_ = dir.empty() ? own_.path() : dir;
    testing::InitGitRepo(path_);
    log_ = aside_.path() + "/guard.log";
    // The name is logged before its content is looked at, so even a run that ends in KILL has
    // recorded it. BAD sets `status` instead of exiting, so the names after it are logged too.
    // SLOW touches its marker before it sleeps, which lets a test wait for the moment the tool is
    // running.
    tool("guard.sh", "status=0\nfor f; do\n  printf '%s\\n' \"$f\" >> '" + log_ +
                         "'\n  grep -q -e KILL -- \"$f\" && kill -9 $PPID\n"
                         "  grep -q -e SLOW -- \"$f\" && touch '" +
                         aside_.path() +
                         "/slow.marker' && sleep 2\n"
                         "  grep -q -e BAD -- \"$f\" && status=1\ndone\nexit $status\n");
    tool("fixer.sh", "for f; do sed -i 's/fixme/FIXED/' -- \"$f\"; done\n");
    testing::WriteFile(path_ + "/quillmere.ts", R"(
function getConfig(config: any) {
  const env = facts().env;
  return {
    ...config,
    projectTypes: {any: {markers: ["quillmere.ts"]}},
    initCommands: {},
    apps: {guard: {shell: {name: ")" + aside_.path() +
                                                    R"(/guard.sh"}},
           fixer: {shell: {name: ")" + aside_.path() +
                                                    R"(/fixer.sh"}}},
    tools: {
      guard: {name: "guard", operations: {lint: {command: "guard", args: ["{files}"], mode: "batch", globs: ["**/*.txt"]}}},
      fixer: {name: "fixer", operations: {fix: {command: "fixer", args: ["{files}"], mode: "batch", globs: ["**/*.txt"]}}},
    },
    gitHooks: {enabled: true, hooks: {"pre-commit": {
      run: env.QM_ORDER === "lint-first" ? ["lint", "fix"] : ["fix", "lint"], fileScoped: true}}},
  };
}
)");
  }

  const std::string& path() const { return path_; }
  // "CI" without "=" removes that variable from the child's environment. HOME points into `aside`,
  // so a `.gitconfig` in the developer's home directory cannot change what git does here.
  std::vector<std::string> env() const {
    return {"QUILLMERE_CACHE_DIR=" + aside_.path() + "/cache", "HOME=" + aside_.path(), "CI"};
  }
  // An empty `cwd` means the repository root. `extra` holds settings for this one call, placed
  // after those of env().
  testing::CmdResult qm(const std::vector<std::string>& args, const std::string& cwd = "",
                        std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv{testing::QuillmereBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto e = env();
    e.insert(e.end(), extra.begin(), extra.end());
    return RunCmd(argv, cwd.empty() ? path_ : cwd, e);
  }
  // Runs a shell script in the repository; the test fails when it fails.
  std::string sh(const std::string& script) const { return testing::Sh(script, path_); }
  // Unlike sh(), this hands a failing exit code back to the caller, which tests of a blocked
  // commit need. The hook is a child of this git, so it inherits env() and uses the same cache
  // directory as qm().
  testing::CmdResult git(const std::vector<std::string>& args, const std::string& cwd = "") const {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCmd(argv, cwd.empty() ? path_ : cwd, env());
  }
  // A missing log reads as empty, so "the guard did not run" can be compared with "". The guard
  // appends, so a test that compares the whole log after several runs has to call clearLog()
  // before each one.
  std::string guardLog() const { return stdfs::exists(log_) ? ReadFile(log_) : std::string(); }
  void clearLog() const { stdfs::remove(log_); }

 private:
  // The configuration names the script as the program to run, so it needs both the `#!` line and
  // the executable bit.
  void tool(const std::string& name, const std::string& body) {
    std::string p = aside_.Write(name, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }
  // Held by reference: the caller's TempDir has to outlive the Repo, because the tools, log and
  // cache are used through it on later calls.
  const TempDir& aside_;
  TempDir own_;
  std::string path_, log_;
};

// A repository with its hook installed and one commit, made without hooks.
std::unique_ptr<Repo> hookedRepo(const TempDir& aside, const std::string& files_script = "") {
  auto repo = std::make_unique<Repo>(aside);
  auto init = repo->qm({"init"});
  EXPECT_EQ(init.exitCode, 0) << init.out << init.err;
  repo->sh(files_script + "\ngit add -A && git commit -q --no-verify -m base");
  return repo;
}

// A working-tree file as bytes and mode, or "absent".
std::string snapshot(const std::string& path) {
  // lstat looks at a symbolic link itself, so a dangling link does not count as "absent".
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  // The mask drops the file type and keeps the permission bits, which are printed in decimal: 0644
  // gives "mode 420: " and 0755 gives "mode 493: ". A changed executable bit therefore makes two
  // snapshots differ even when the bytes are equal.
  return "mode " + std::to_string(st.st_mode & 07777) + ": " + ReadFile(path);
}

TEST(HookCommit, StagedNamesReachTheToolsByteForByte) {
  TempDir aside;
  auto repo = hookedRepo(aside, "mkdir sub && echo x > sub/keep");
  // By default git prints names with non-ASCII bytes, tabs, quotes or backslashes in quoted,
  // escaped form, and careless splitting would lose a leading space. Each of these names breaks a
  // hook that reads such output line by line without undoing the quoting.
  const std::string names[] = {"ünïcødé.txt", "tab\there.txt", " leading space.txt",
                               "-leading-dash.txt", "quote\"and\\backslash.txt"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const std::string file = repo->path() + "/" + name;
    testing::WriteFile(file, "BAD\n");
    repo->git({"add", "--", name});
    repo->clearLog();
    auto bad = repo->git({"commit", "-q", "-m", "bad"});
    EXPECT_NE(bad.exitCode, 0) << bad.out << bad.err;
    // Batch tools get the names relative to the root; a name that begins
    // with "-" arrives as "./-…" so that no tool reads it as an option.
    EXPECT_EQ(repo->guardLog(), (name[0] == '-' ? "./" + name : name) + "\n");

    // The blocked commit leaves the BAD version staged. Replacing and committing it here empties
    // the index of pending changes, so the next round's log holds just that round's name.
    testing::WriteFile(file, "good\n");
    repo->git({"add", "--", name});
    auto good = repo->git({"commit", "-q", "-m", "good " + name});
    EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
    EXPECT_EQ(repo->git({"show", "HEAD:" + name}).out, "good\n");
  }
  // From a subdirectory the same staged files are meant.
  testing::WriteFile(repo->path() + "/top.txt", "BAD\n");
  // `top.txt` lies above the directory the next command starts in. The guard must still get
  // "top.txt", relative to the root, and not "../top.txt" or nothing. `sub/keep` was created so
  // that this directory exists.
  repo->sh("git add top.txt");
  repo->clearLog();
  auto fromSub = repo->qm({"lint", "--file-scoped"}, repo->path() + "/sub");
  EXPECT_EQ(fromSub.exitCode, 1) << fromSub.out << fromSub.err;
  EXPECT_EQ(repo->guardLog(), "top.txt\n");
}

TEST(HookCommit, CommitsThatStageNothingTouchNoFile) {
  TempDir aside;
  auto repo = hookedRepo(aside, "printf 'fixme\\n' > a.txt && printf 'b\\n' > b.txt");
  struct Row {
    const char* name;
    std::string setup;
    std::vector<std::string> commit;
  } rows[] = {
      {"delete-only commit", "git rm -q b.txt", {"commit", "-q", "-m", "delete"}},
      {"amend rewording", "", {"commit", "-q", "--amend", "-m", "reworded"}},
      {"empty commit", "", {"commit", "-q", "--allow-empty", "-m", "empty"}},
  };
  // The rows share one repository and build on each other: the amend rewords the delete commit,
  // and the empty commit follows it.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.setup.empty()) repo->sh(row.setup);
    repo->clearLog();
    auto r = repo->git(row.commit);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // git shows a hook's output on its standard error.
    EXPECT_NE(r.err.find("ℹ️  No staged files match, nothing to check\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(repo->path() + "/a.txt"), "fixme\n");
    EXPECT_EQ(repo->guardLog(), "");
    EXPECT_EQ(repo->sh("git status --porcelain"), "");
  }
}

// `git commit -a` and `git commit <paths>` hand the hook another index
// (GIT_INDEX_FILE): the hook checks and fixes what that index holds, and
// the fix lands in the commit. (For a commit of paths git then writes its
// own staged copy into the main index, so only `-a` leaves a clean status.)
TEST(HookCommit, CommitAllAndCommitOfPathsUseTheIndexGitGives) {
  TempDir aside;
  auto repo = hookedRepo(aside, "printf 'one\\n' > a.txt && printf 'two\\n' > b.txt");
  struct Row {
    const char* name;
    std::vector<std::string> commit;
  } rows[] = {
      {"commit -a", {"commit", "-q", "-a", "-m", "all"}},
      {"commit of a path", {"commit", "-q", "-m", "path", "--", "a.txt"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    repo->sh("printf 'fixme\\n' >> a.txt && printf 'BAD\\n' > c.txt");
    repo->clearLog();
    auto r = repo->git(row.commit);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(repo->guardLog(), "a.txt\n");
    // Comparing HEAD with the working tree shows that the fix reached both.
    EXPECT_EQ(repo->git({"show", "HEAD:a.txt"}).out, ReadFile(repo->path() + "/a.txt"));
    EXPECT_NE(ReadFile(repo->path() + "/a.txt").find("FIXED"), std::string::npos);
    if (row.commit[2] == "-a") {
      EXPECT_EQ(repo->sh("git status --porcelain"), "?? c.txt\n");
    }
    // After the commit of a path the main index can differ from HEAD, so it is reset before the
    // next row starts.
    repo->sh("rm c.txt && git reset -q");
  }
}

// Ten lines, so that an edit at the end is far from a fix at the start.
const std::string kLines = "l2\\nl3\\nl4\\nl5\\nl6\\nl7\\nl8\\nl9\\n";

// Each row prepares a repository, commits with the hook, and checks that
// the commit holds the staged content (fixed), that the listed files are
// exactly as they were in the working tree, and what the index holds.
TEST(HookCommit, TheStagedContentIsCheckedAndUnstagedWorkComesBack) {
  struct Row {
    const char* name;
    std::string base;   // committed without hooks
    std::string setup;  // stages and edits
    bool commits;
    // Left empty in rows where the fixer changes the file, since a snapshot could not match there.
    // `committed` and `check` cover those rows instead.
    std::vector<std::string> kept;                 // working-tree files that must not change
    std::map<std::string, std::string> committed;  // HEAD content after the commit
    std::string check;                             // a shell test that must pass afterwards
  } rows[] = {
      {"staged BAD, good in the working tree",
       "printf 'ok\\n' > p.txt",
       "printf 'BAD\\n' > p.txt && git add p.txt && printf 'good\\n' > p.txt",
       false,
       {"p.txt"},
       {{"p.txt", "ok\n"}},
       "test \"$(git show :p.txt)\" = BAD"},
      {"staged good, BAD only in the working tree",
       "printf 'ok\\n' > p.txt",
       "printf 'good\\n' > p.txt && git add p.txt && printf 'good\\nBAD\\n' > p.txt",
       true,
       {"p.txt"},
       {{"p.txt", "good\n"}},
       ""},
      {"a fix is committed and the unstaged edit stays unstaged",
       "printf 'l1\\n" + kLines + "l10\\n' > p.txt",
       "printf 'fixme\\n" + kLines +
           "l10\\n' > p.txt && git add p.txt && "
           "printf 'fixme\\n" +
           kLines + "l10 edited\\n' > p.txt",
       true,
       {},
       {{"p.txt", "FIXED\n" + std::string("l2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\n") + "l10\n"}},
       "test \"$(cat p.txt)\" = \"$(printf 'FIXED\\n" + kLines +
           "l10 edited')\" && "
           "git diff --cached --quiet && test \"$(git diff --numstat)\" = \"$(printf "
           "'1\\t1\\tp.txt')\""},
      {"a fixed file without unstaged changes is staged again",
       "printf 'ok\\n' > f.txt",
       "printf 'fixme\\n' > f.txt && git add f.txt",
       true,
       {},
       {{"f.txt", "FIXED\n"}},
       "git diff --quiet && git diff --cached --quiet"},
      {"CRLF content",
       "printf 'a\\r\\nb\\r\\n' > c.txt",
       "printf 'a\\r\\nb\\r\\nc\\r\\n' > c.txt && git add c.txt && printf "
       "'a\\r\\nb\\r\\nc\\r\\nd\\r\\n' > c.txt",
       true,
       {"c.txt"},
       {{"c.txt", "a\r\nb\r\nc\r\n"}},
       ""},
      {"autocrlf with LF in the working tree",
       "git config core.autocrlf true && printf 'a\\r\\n' > c.txt",
       "printf 'a\\r\\nb\\r\\n' > c.txt && git add c.txt && printf 'a\\nb\\nc\\n' > c.txt",
       true,
       {"c.txt"},
       {{"c.txt", "a\nb\n"}},
       ""},
      {"an unstaged executable bit",
       "printf 'ok\\n' > x.txt",
       "printf 'new\\n' > x.txt && git add x.txt && chmod +x x.txt",
       true,
       {"x.txt"},
       {{"x.txt", "new\n"}},
       ""},
      {"an unstaged deletion",
       "printf 'ok\\n' > d.txt",
       "printf 'new\\n' > d.txt && git add d.txt && rm d.txt",
       true,
       {"d.txt"},
       {{"d.txt", "new\n"}},
       ""},
      {"binary content",
       "printf 'a\\000b\\n' > bin.txt",
       "printf 'a\\000c\\n' > bin.txt && git add bin.txt && printf 'a\\000d\\001\\n' > bin.txt",
       true,
       {"bin.txt"},
       {{"bin.txt", std::string("a\0c\n", 4)}},
       ""},
      {"a renamed file",
       "printf 'r\\n' > r.txt",
       "git mv r.txt moved.txt && printf 'r\\nmore\\n' > moved.txt",
       true,
       {"moved.txt", "r.txt"},
       {{"moved.txt", "r\n"}},
       ""},
      {"an intent-to-add file beside a partly staged one",
       "printf 'ok\\n' > p.txt",
       "printf 'new\\n' > ita.txt && git add -N ita.txt && printf 'good\\n' > p.txt && "
       "git add p.txt && printf 'good\\nmore\\n' > p.txt",
       true,
       {"ita.txt", "p.txt"},
       {{"p.txt", "good\n"}},
       "git ls-files ita.txt | grep -q ita && ! git cat-file -e HEAD:ita.txt"},
      {"a merge in progress",
       "printf 'base\\n' > m.txt",
       "git checkout -q -b side && printf 'side\\n' > m.txt && git commit -q --no-verify -am side "
       "&& "
       "git checkout -q main && printf 'main\\n' > m.txt && git commit -q --no-verify -am main && "
       "(git merge -q side >/dev/null 2>&1 || true) && printf 'merged\\n' > m.txt && git add m.txt "
       "&& "
       "printf 'merged\\nunstaged\\n' > m.txt",
       true,
       {"m.txt"},
       {{"m.txt", "merged\n"}},
       "test \"$(git rev-list --parents -1 HEAD | wc -w)\" = 3"},
  };
  TempDir aside;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new repository, while `aside` with its cache and guard log is shared. The
    // log therefore grows over the rows and is not compared here.
    auto repo = hookedRepo(aside, row.base);
    repo->sh(row.setup);
    std::map<std::string, std::string> before;
    // Taken after the setup and before the commit. A file that is already gone is recorded as
    // "absent", so the deletion row and the old name of the rename row also check that the hook
    // does not bring a file back.
    for (const auto& f : row.kept) before[f] = snapshot(repo->path() + "/" + f);
    const std::string head = repo->sh("git rev-parse HEAD");

    auto r = repo->git({"commit", "-q", "-m", "c"});
    if (row.commits) {
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_NE(repo->sh("git rev-parse HEAD"), head);
    } else {
      EXPECT_NE(r.exitCode, 0) << r.out << r.err;
      // A blocked commit must leave HEAD where it was, so `committed` in that row names the base
      // content "ok" and not the staged "BAD".
      EXPECT_EQ(repo->sh("git rev-parse HEAD"), head);
    }
    for (const auto& [f, was] : before) EXPECT_EQ(snapshot(repo->path() + "/" + f), was) << f;
    for (const auto& [f, content] : row.committed)
      EXPECT_EQ(repo->git({"show", "HEAD:" + f}).out, content) << f;
    // For example, the merge row counts the words `git rev-list --parents` prints for HEAD: the
    // commit and two parents make 3, while a commit that lost its merge state would give 2. The
    // row with the distant edit expects a numstat of 1 and 1, so just the last line is still
    // unstaged.
    if (!row.check.empty()) {
      auto c = RunCmd({"/bin/sh", "-c", row.check}, repo->path());
      EXPECT_EQ(c.exitCode, 0) << row.check << "\n" << c.out << c.err;
    }
  }
}

TEST(HookCommit, AFixThatConflictsWithUnstagedWorkFailsAndLosesNothing) {
  TempDir aside;
  auto repo = hookedRepo(aside, "printf 'a\\nb\\n' > c.txt && printf 'ok\\n' > o.txt");
  repo->sh(
      "printf 'fixme\\nb\\n' > c.txt && printf 'fixme too\\n' > o.txt && git add c.txt o.txt && "
      "printf 'fixme\\nb edited\\n' > c.txt");
  const std::string worktree = snapshot(repo->path() + "/c.txt");
  // `ls-files -s` lists mode, blob id and stage for each entry, so one comparison covers the
  // staged content of both files.
  const std::string index = repo->sh("git ls-files -s");
  auto r = repo->git({"commit", "-q", "-m", "c"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE((r.out + r.err).find("the fixes to [c.txt] conflict with their unstaged changes"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(snapshot(repo->path() + "/c.txt"), worktree);
  EXPECT_EQ(repo->sh("git ls-files -s"), index);
  EXPECT_EQ(repo->sh("git log --format=%s"), "base\n");
}

TEST(HookCommit, AKilledRunLeavesAPatchThatTheNextRunReports) {
  TempDir aside;
  auto repo = hookedRepo(aside, "printf 'ok\\n' > k.txt");
  repo->sh(
      "printf 'KILL staged\\n' > k.txt && git add k.txt && printf 'KILL staged\\nmine\\n' > k.txt");
  const std::string worktree = snapshot(repo->path() + "/k.txt");
  auto killed = repo->git({"commit", "-q", "-m", "c"});
  EXPECT_NE(killed.exitCode, 0);
  EXPECT_EQ(ReadFile(repo->path() + "/k.txt"), "KILL staged\n");  // set aside when killed

  auto next = repo->qm({"lint", "--file-scoped"});
  EXPECT_EQ(next.exitCode, 1);
  const std::string said = next.out + next.err;
  const std::string marker = "Restore them with: ";
  auto at = said.find(marker);
  // This has to be an ASSERT: with `npos`, adding the marker's 19 characters would wrap round to
  // 18 and cut a meaningless command out of the text, which is then run in a shell.
  ASSERT_NE(at, std::string::npos) << said;
  std::string command = said.substr(at + marker.size());
  command = command.substr(0, command.find('\n'));
  EXPECT_EQ(ReadFile(repo->path() + "/k.txt"), "KILL staged\n");  // never applied by itself

  // Run from `aside` and not from the repository, so the printed command has to work from whatever
  // directory the user pastes it in.
  testing::Sh(command, aside.path());
  EXPECT_EQ(snapshot(repo->path() + "/k.txt"), worktree);
  EXPECT_EQ(repo->git({"show", ":k.txt"}).out, "KILL staged\n");
  // The new content has no trigger word and no unstaged part. A success here shows that, once
  // restored, the old patch no longer stops a run.
  repo->sh("printf 'fine\\n' > k.txt && git add k.txt");
  auto after = repo->git({"commit", "-q", "-m", "fine"});
  EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
}

// SIGTERM while the tools run: the unstaged changes are back before the
// process ends, and nothing is left for the next run to report.
TEST(HookCommit, AnInterruptedRunPutsTheUnstagedChangesBack) {
  TempDir aside;
  auto repo = hookedRepo(aside, "printf 'ok\\n' > s.txt");
  repo->sh(
      "printf 'SLOW staged\\n' > s.txt && git add s.txt && printf 'SLOW staged\\nmine\\n' > s.txt");
  const std::string worktree = snapshot(repo->path() + "/s.txt");
  // The loop polls for the guard's marker for up to 400 × 0.05 s, about 20 seconds, and only then
  // sends the signal. By that time the guard is in its 2-second sleep and the unstaged line is set
  // aside. The program's own output is discarded so that the status line is all that remains.
  const std::string script = "'" + testing::QuillmereBinary() +
                             "' lint --file-scoped >/dev/null 2>&1 & pid=$!\n"
                             "n=0; while [ ! -f '" +
                             aside.path() +
                             "/slow.marker' ] && [ $n -lt 400 ]; "
                             "do sleep 0.05; n=$((n+1)); done\n"
                             "kill -TERM $pid; wait $pid; echo \"status $?\"\n";
  auto r = RunCmd({"/bin/sh", "-c", script}, repo->path(), repo->env());
  // A shell reports a process ended by a signal as 128 plus the signal number, and SIGTERM is 15,
  // which gives 143.
  EXPECT_EQ(r.out, "status 143\n") << r.err;
  EXPECT_EQ(snapshot(repo->path() + "/s.txt"), worktree);
  EXPECT_EQ(repo->git({"show", ":s.txt"}).out, "SLOW staged\n");
  repo->sh("printf 'fine\\n' > s.txt && git add s.txt");
  auto next = repo->git({"commit", "-q", "-m", "fine"});
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
}

// A reader that goes away early (`… | head -1`) must not end the run
// between setting the unstaged changes aside and putting them back.
TEST(HookCommit, AClosedOutputPipeStillPutsTheUnstagedChangesBack) {
  TempDir aside;
  auto repo = hookedRepo(aside, "printf 'ok\\n' > s.txt");
  repo->sh("printf 'staged\\n' > s.txt && git add s.txt && printf 'staged\\nmine\\n' > s.txt");
  const std::string worktree = snapshot(repo->path() + "/s.txt");
  // Needs bash, because PIPESTATUS is not part of plain sh. Element 0 is the exit status of the
  // program under test; `$?` would give that of `head`. A process killed by SIGPIPE would show 141
  // here, not 0.
  auto r = RunCmd({"/bin/bash", "-c",
                   "'" + testing::QuillmereBinary() +
                       "' fix --file-scoped | head -n 1 >/dev/null; echo ${PIPESTATUS[0]}"},
                  repo->path(), repo->env());
  EXPECT_EQ(r.out, "0\n") << r.err;
  EXPECT_EQ(snapshot(repo->path() + "/s.txt"), worktree);
  auto next = repo->qm({"lint", "--file-scoped"});
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
}

TEST(HookCommit, StashOffChecksTheWorkingTreeAndStagesOnlyWhatWasStaged) {
  TempDir aside;
  auto repo = hookedRepo(aside, "printf 'ok\\n' > p.txt");
  repo->sh("printf 'fixme\\n' > p.txt && git add p.txt && printf 'fixme\\nmore\\n' > p.txt");
  auto r = repo->qm({"fix", "--file-scoped"}, "", {"QUILLMERE_STASH_UNSTAGED=0"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(repo->path() + "/p.txt"), "FIXED\nmore\n");
  EXPECT_EQ(repo->git({"show", ":p.txt"}).out, "fixme\n");
}

// Hooks land where git looks for them, and git runs them there.
TEST(HookCommit, HooksInLinkedWorktreesAndHooksPathRun) {
  struct Row {
    const char* name;
    std::function<std::string(Repo&)> prepare;  // returns the directory to commit in
    std::string hookFile;                       // relative to the main repository
  } rows[] = {
      {"linked worktree",
       [](Repo& r) {
         // The new worktree lands beside `main` inside `holder`, and so is removed together with
         // it.
         r.sh("git worktree add -q ../linked-wt 2>/dev/null");
         return r.path() + "/../linked-wt";
       },
       ".git/hooks/pre-commit"},
      {"core.hooksPath",
       [](Repo& r) {
         r.sh("git config core.hooksPath .githooks");
         return r.path();
       },
       ".githooks/pre-commit"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir aside, holder;
    stdfs::create_directories(holder.path() + "/main");
    Repo repo(aside, holder.path() + "/main");
    // hookedRepo() does not fit here, because init has to run after `prepare`. The commit comes
    // first so that the linked worktree has something to check out, `quillmere.ts` included.
    repo.sh("git add -A && git commit -q --no-verify -m base");
    std::string dir = row.prepare(repo);
    auto init = repo.qm({"init"}, dir);
    EXPECT_EQ(init.exitCode, 0) << init.out << init.err;
    EXPECT_TRUE(stdfs::exists(repo.path() + "/" + row.hookFile));
    testing::WriteFile(dir + "/bad.txt", "BAD\n");
    testing::Sh("git add bad.txt", dir);
    auto r = repo.git({"commit", "-q", "-m", "bad"}, dir);
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    // A commit can fail for other reasons, so the log is what proves that the hook ran and that
    // the guard got the file.
    EXPECT_NE(repo.guardLog().find("bad.txt"), std::string::npos);
  }
}

TEST(HookCommit, AFailingFirstEntryBlocksTheCommit) {
  TempDir aside;
  Repo repo(aside);
  // QM_ORDER is passed to init and not to the commit below, so the order has to be carried by the
  // hook that init writes.
  auto init = repo.qm({"init"}, "", {"QM_ORDER=lint-first"});
  ASSERT_EQ(init.exitCode, 0) << init.out << init.err;
  repo.sh(
      "git add -A && git commit -q --no-verify -m base && printf 'BAD\\n' > b.txt && git add "
      "b.txt");
  auto r = repo.git({"commit", "-q", "-m", "bad"});
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(repo.sh("git log --format=%s"), "base\n");
}

TEST(HookCommit, AUsersHookIsKeptAndInitFailsWhenAHookCannotBeWritten) {
  TempDir aside;
  Repo repo(aside);
  const std::string hook = repo.path() + "/.git/hooks/pre-commit";
  const std::string mine = "#!/bin/sh\necho mine\n";
  // Each round puts a user's hook in place again, the second time over the one init wrote. Since
  // ".old" is then taken, the second copy must go to ".old.1" and leave the first alone.
  for (const char* kept : {".old", ".old.1"}) {
    SCOPED_TRACE(kept);
    testing::WriteFile(hook, mine);
    auto r = repo.qm({"init"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("✨ Created git hook: pre-commit\n   💾 Kept the existing hook as " + hook +
                         kept + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFile(hook + kept), mine);
    EXPECT_EQ(ReadFile(hook + ".old"), mine);
  }
  // Our own hook is updated in place, and made executable again.
  ::chmod(hook.c_str(), 0644);
  auto again = repo.qm({"init"});
  EXPECT_NE(again.out.find("🔄 Updated git hook: pre-commit\n"), std::string::npos) << again.out;
  struct stat st {};
  ASSERT_EQ(::stat(hook.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // ".old.2" would be the next free backup name, so its absence shows that init recognised its own
  // hook and did not back it up.
  EXPECT_FALSE(stdfs::exists(hook + ".old.2"));

  // `blocked` is a regular file, so no hook can be created beneath it. This fails even for root,
  // which removing write permission would not ensure.
  repo.sh("git config core.hooksPath blocked && printf x > blocked");
  auto failed = repo.qm({"init"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.out.find("❌ Could not write git hook: pre-commit\n"), std::string::npos)
      << failed.out;
  // The run must not announce success next to the error, neither for the single hook nor for init
  // as a whole.
  EXPECT_EQ(failed.out.find("Created git hook"), std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("Initialization complete"), std::string::npos) << failed.out;
  EXPECT_NE(failed.err.find("failed to setup git hooks: could not write git hooks: [pre-commit]"),
            std::string::npos)
      << failed.err;
}

}  // namespace
}  // namespace quillmere
