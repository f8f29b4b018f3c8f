#include "staging/stash.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_set>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "base/strings.hpp"
#include "logger/logger.hpp"
#include "staging/git.hpp"
#include "staging/index.hpp"
#include "state/store.hpp"

namespace quillmere::staging {

namespace {

void say(const std::string& s) { output::Say(s); }

// The patch is for git apply: binary-safe, full object names, fixed
// prefixes, and nothing that a user's diff settings could change.
const std::vector<std::string>& patchArgs() {
  static const std::vector<std::string> kArgs = {"-c",
                                                 "diff.suppressBlankEmpty=false",
                                                 "diff",
                                                 "--binary",
                                                 "--full-index",
                                                 "--no-color",
                                                 "--no-renames",
                                                 "--no-ext-diff",
                                                 "--no-textconv",
                                                 "--ignore-submodules=all",
                                                 "--src-prefix=a/",
                                                 "--dst-prefix=b/"};
  return kArgs;
}

// git apply for the working tree only, limited to `only`. --include takes a
// pattern, so the names' pattern characters are escaped.
std::vector<std::string> applyArgs(const std::string& patch, const std::vector<std::string>& only,
                                   bool check) {
  std::vector<std::string> args = {"apply", "--whitespace=nowarn"};
  if (check) args.push_back("--check");
  for (const auto& name : only) {
    std::string pattern;
    for (char c : name) {
      if (c == '*' || c == '?' || c == '[' || c == '\\') pattern.push_back('\\');
      pattern.push_back(c);
    }
    args.push_back("--include=" + pattern);
  }
  args.push_back(patch);
  return args;
}

std::vector<std::string> intersect(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  std::unordered_set<std::string> in(b.begin(), b.end());
  std::vector<std::string> out;
  for (const auto& x : a)
    if (in.count(x)) out.push_back(x);
  return out;
}

std::vector<std::string> without(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
  std::unordered_set<std::string> out(b.begin(), b.end());
  std::vector<std::string> kept;
  for (const auto& x : a)
    if (!out.count(x)) kept.push_back(x);
  return kept;
}

}  // namespace

std::string StashPatchFile(const std::string& cacheDir, const std::string& root) {
  std::string name = fs::Base(state::ProjectFile(cacheDir, root, ".patch"));
  return fs::Join(fs::Join(cacheDir, "stash"), name);
}

std::string RestoreCommand(const std::string& root, const std::string& patch) {
  const std::string p = strings::ShellQuote(patch);
  return "git -C " + strings::ShellQuote(root) + " apply --whitespace=nowarn " + p + " && rm " + p;
}

StagedRun::StagedRun(std::string root, std::string patchFile, std::vector<StagedFile> staged)
    : root_(std::move(root)),
      patch_(std::move(patchFile)),
      files_(std::move(staged)),
      staged_(Paths(files_)) {}

std::vector<std::string> StagedRun::unsure() const {
  // A file that is what the index holds cannot differ from it; in a big
  // repository every git process costs a read of the whole index.
  std::vector<std::string> out;
  for (const auto& f : files_)
    if (!MatchesIndex(root_, f)) out.push_back(f.path);
  return out;
}

std::string StagedRun::writeSmallIndex() const {
  std::vector<std::string> ids;
  std::vector<traverser::IndexEntry> entries;
  ids.reserve(files_.size());
  for (const auto& f : files_) {
    auto raw = strings::Unhex(f.id);
    if (!raw || raw->size() != 20) return {};  // another object format
    ids.push_back(std::move(*raw));
    traverser::IndexEntry e;
    e.path = f.path;
    e.mode = static_cast<uint32_t>(std::stoul(f.mode, nullptr, 8));
    e.id = ids.back();
    entries.push_back(e);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  const std::string file = patch_ + ".index";
  if (!fs::MakeDirs(fs::Dir(file), 0700) || !WriteIndex(file, entries)) return {};
  return file;
}

StagedRun::~StagedRun() {
  if (!ended_) (void)End(false);
}

Result<std::unique_ptr<StagedRun>> StagedRun::Begin(const std::string& root,
                                                    const std::string& patchFile,
                                                    std::vector<StagedFile> staged, bool stash) {
  // A patch left behind holds somebody's unstaged work that was never put
  // back; applying it over newer work could do harm, so the user decides.
  if (struct stat st{}; ::stat(patchFile.c_str(), &st) == 0)
    return Fail(fmt::format(
        "an earlier run was stopped before it put back the unstaged changes it had set aside; "
        "they are saved in {}. Restore them with: {}",
        patchFile, RestoreCommand(root, patchFile)));

  std::unique_ptr<StagedRun> run(new StagedRun(root, patchFile, std::move(staged)));
  const std::vector<std::string> unsure = run->unsure();
  // Every git command below is about the staged files only: given an index
  // of just those, git does not read the whole index each time.
  if (!unsure.empty()) run->index_ = run->writeSmallIndex();
  if (!stash || unsure.empty()) {
    run->unstaged_ = TRY_WRAP(ChangedInWorktree(root, unsure, run->index_),
                              "failed to find unstaged changes of staged files");
    return run;
  }

  // The exact copies are taken before git is asked, so that the patch never
  // holds an older state than they do.
  std::vector<SavedFile> saved;
  for (const auto& rel : unsure) {
    auto f = SaveFile(root, rel);
    if (!f) return FailWrap(f.error(), "failed to set aside unstaged changes");
    saved.push_back(std::move(*f));
  }
  // One git diff names the files with unstaged changes and makes their
  // patch; with too many paths for one command, two steps do it.
  std::string patch;
  auto named = DiffWithNames(root, patchArgs(), unsure, run->index_);
  if (!named) return FailWrap(named.error(), "failed to set aside unstaged changes");
  if (*named) {
    run->unstaged_ = intersect(unsure, (*named)->names);
    patch = std::move((*named)->patch);
  } else {
    run->unstaged_ = TRY_WRAP(ChangedInWorktree(root, unsure, run->index_),
                              "failed to find unstaged changes of staged files");
    if (!run->unstaged_.empty()) {
      auto made = GitOverPaths(root, patchArgs(), run->unstaged_, run->index_);
      if (!made) return FailWrap(made.error(), "failed to set aside unstaged changes");
      patch = std::move(*made);
    }
  }
  if (run->unstaged_.empty()) return run;
  std::erase_if(saved, [&](const SavedFile& f) {
    return std::find(run->unstaged_.begin(), run->unstaged_.end(), f.path) == run->unstaged_.end();
  });
  if (auto made = fs::MakeDirs(fs::Dir(patchFile), 0700); !made)
    return FailWrap(made.error(), "failed to set aside unstaged changes");
  fs::WriteOptions opts;
  opts.mode = 0600;
  if (auto written = fs::WriteFileAtomic(patchFile, patch, opts); !written)
    return FailWrap(written.error(), "failed to set aside unstaged changes");

  // From here on the working tree differs from what the user left: a signal
  // must not end the process before it is put back.
  run->saved_ = std::move(saved);
  StagedRun* self = run.get();
  run->cleanup_ = std::make_unique<interrupt::Cleanup>([self] { self->finish(); });
  // The index keeps the stat it had: the files get their own bytes back
  // afterwards, and until then they match the index byte for byte, so that
  // no git diff is asked about them (one that found them stat-dirty would
  // refresh the whole index).
  auto checkedOut = GitOverPaths(root, {"checkout-index", "-f"}, run->unstaged_, run->index_);
  if (!checkedOut) {
    (void)run->End(false);
    return FailWrap(checkedOut.error(), "failed to check out the staged content");
  }
  say(fmt::format("📌 Checking the staged content: unstaged changes of {} {} set aside\n",
                  run->unstaged_.size(), run->unstaged_.size() == 1 ? "file" : "files"));
  return run;
}

Status StagedRun::End(bool restage) {
  if (ended_) return result_;
  ended_ = true;
  restage_ = restage;
  if (cleanup_) {
    cleanup_->Run();
  } else {
    finish();
  }
  return result_;
}

void StagedRun::finish() {
  result_ = finishSteps();
  if (!index_.empty()) ::unlink(index_.c_str());
}

Status StagedRun::finishSteps() {
  const bool stashed = !saved_.empty();
  // Files that still match the index byte for byte cannot have changed.
  const std::vector<std::string> maybeChanged = unsure();
  if (index_.empty() && !maybeChanged.empty()) index_ = writeSmallIndex();
  auto changed = ChangedInWorktree(root_, maybeChanged, index_);
  if (!changed) {
    // Without knowing what the tools changed, the exact copies are put back.
    if (stashed) TRY(restoreSaved({}));
    ::unlink(patch_.c_str());
    return FailWrap(changed.error(), "failed to find the files the run changed");
  }
  // Without a stash, a file with unstaged changes differs from the index
  // anyway; it is never staged, so that only what the user staged is committed.
  if (!stashed) *changed = without(*changed, unstaged_);
  const std::vector<std::string> fixedAside =
      stashed ? intersect(*changed, unstaged_) : std::vector<std::string>{};

  if (!fixedAside.empty()) {
    auto check = Git(root_, applyArgs(patch_, fixedAside, true));
    if (!check) {
      logger::Runner().Debug("unstaged changes do not apply over the fixes",
                             {{"error", check.error().message()}});
      TRY(restoreSaved({}));
      ::unlink(patch_.c_str());
      say(fmt::format("❌ Fixes conflict with unstaged changes in: {}\n",
                      strings::BracketList(fixedAside)));
      return Fail(fmt::format(
          "the fixes to {} conflict with their unstaged changes: those fixes were undone and the "
          "unstaged changes put back; stage the whole file or fix it by hand, then commit again",
          strings::BracketList(fixedAside)));
    }
  }
  if (restage_ && !changed->empty()) {
    if (auto added = GitOverPaths(root_, {"add"}, *changed); !added) {
      if (stashed) TRY(restoreSaved({}));
      ::unlink(patch_.c_str());
      return FailWrap(added.error(), "failed to stage the fixed files");
    }
    say(fmt::format("📥 Staged the fixes to {}\n", strings::BracketList(*changed)));
  }
  if (!stashed) return Ok();
  if (!fixedAside.empty()) {
    if (auto applied = Git(root_, applyArgs(patch_, fixedAside, false)); !applied) {
      // The check passed, so this is unexpected: the patch stays for the user.
      return FailWrap(applied.error(), "failed to put back unstaged changes; restore them with: " +
                                           RestoreCommand(root_, patch_));
    }
  }
  TRY(restoreSaved(fixedAside));
  ::unlink(patch_.c_str());
  return Ok();
}

// Puts back the exact copies of the set-aside files, except `except`; a
// failure keeps the patch and tells the user how to apply it.
Status StagedRun::restoreSaved(const std::vector<std::string>& except) {
  std::unordered_set<std::string> skip(except.begin(), except.end());
  std::vector<std::string> failed;
  std::string firstError;
  for (const auto& f : saved_) {
    if (skip.count(f.path)) continue;
    if (auto st = RestoreFile(root_, f); !st) {
      failed.push_back(f.path);
      if (firstError.empty()) firstError = st.error().message();
    }
  }
  if (failed.empty()) return Ok();
  return Fail(fmt::format(
      "failed to put back the unstaged changes of {} ({}); they are saved in {}, restore them "
      "with: {}",
      strings::BracketList(failed), firstError, patch_, RestoreCommand(root_, patch_)));
}

}  // namespace quillmere::staging
