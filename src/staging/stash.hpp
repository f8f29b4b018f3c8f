#pragma once
// A commit-time run checks what is being committed. While the tools run, the
// staged files hold their staged content in the working tree: their unstaged
// changes are set aside (a binary patch in the cache directory, for the user
// to recover after a crash, and the exact bytes in memory) and put back
// afterwards. Files fixed by a fix run are staged again, so the commit holds
// the fixed content while unstaged work stays unstaged.
#include <sys/types.h>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/interrupt.hpp"
#include "base/result.hpp"
#include "staging/git.hpp"

namespace quillmere::staging {

// Where a repository's set-aside changes live while a run is under way: a
// folder of its own beside the result caches, so clearing the caches never
// deletes somebody's unstaged work.
std::string StashPatchFile(const std::string& cacheDir, const std::string& root);

// The shell command that puts the changes saved in `patch` back into the
// working tree at root and then removes the patch.
std::string RestoreCommand(const std::string& root, const std::string& patch);

// One file as it was in the working tree before its staged content replaced it.
struct SavedFile {
  enum class Kind { Regular, Symlink, Absent };
  std::string path;  // relative to the root
  Kind kind = Kind::Absent;
  std::string bytes;  // content, or the link's target
  mode_t mode = 0;
  timespec mtime{};
  // For an absent file: the directories above it that did not exist either,
  // deepest first; the staged content brings them back, the restore removes
  // them again.
  std::vector<std::string> missingDirs;
};

class StagedRun {
 public:
  // Starts a run over `staged` (as ListStagedFiles gives them). Refuses
  // when an earlier run left its patch behind. With `stash`, staged files
  // that also have unstaged changes get their staged content in the working
  // tree until End.
  [[nodiscard]] static Result<std::unique_ptr<StagedRun>> Begin(const std::string& root,
                                                                const std::string& patchFile,
                                                                std::vector<StagedFile> staged,
                                                                bool stash);
  // Ends without restaging when End was not called (an early return).
  ~StagedRun();
  StagedRun(const StagedRun&) = delete;
  StagedRun& operator=(const StagedRun&) = delete;

  // Whether the working tree was changed by Begin.
  bool Stashed() const { return !saved_.empty(); }
  // Stages again the staged files that the run changed (when `restage`) and
  // puts the unstaged changes back. Fails, naming the files, when a fix
  // cannot be combined with a file's unstaged changes: the fixes to those
  // files are dropped and the unstaged changes restored.
  [[nodiscard]] Status End(bool restage);

 private:
  StagedRun(std::string root, std::string patchFile, std::vector<StagedFile> staged);
  // The staged files whose working-tree bytes are not what the index holds:
  // the only ones git is asked about.
  std::vector<std::string> unsure() const;
  // Writes an index of the staged files alone, which the git commands about
  // them use instead of the whole index; empty when that is not possible.
  std::string writeSmallIndex() const;
  // The work of End, also run on an interrupt.
  void finish();
  Status finishSteps();
  Status restoreSaved(const std::vector<std::string>& except);

  std::string root_;
  std::string patch_;
  std::string index_;  // the small index, when there is one
  std::vector<StagedFile> files_;
  std::vector<std::string> staged_;  // their paths
  // Staged files that had unstaged changes when the run began.
  std::vector<std::string> unstaged_;
  std::vector<SavedFile> saved_;
  bool restage_ = false;
  bool ended_ = false;
  Status result_;
  std::unique_ptr<interrupt::Cleanup> cleanup_;
};

// Reads a working-tree file as it is now.
[[nodiscard]] Result<SavedFile> SaveFile(const std::string& root, const std::string& rel);
// Puts a saved file back exactly: bytes, mode and time, a link, or its absence.
[[nodiscard]] Status RestoreFile(const std::string& root, const SavedFile& f);

}  // namespace quillmere::staging
