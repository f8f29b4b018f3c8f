#pragma once
// The ignore rules in force for one directory: the chain of .gitignore
// files from the repository root down to it, compiled into patterns.
// A rule set is filled, compiled once and from then on only queried, so one
// compiled instance is shared read-only by all walkers below its directory.
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "traverser/pattern.hpp"

namespace quillmere::traverser {

// One ignore file. Its patterns are relative to its own directory, or to
// the root for the exclude files kept outside the tree (`atRoot`).
struct gitIgnoreFile {
  std::string content;
  std::string absPath;
  bool atRoot = false;
};

// Lines longer than this, line end included, end the reading of their file.
inline constexpr size_t kMaxIgnoreLine = 64 * 1024;

class GitIgnore {
 public:
  explicit GitIgnore(std::string_view root);

  // Appends the ignore files of the root and of every directory between the
  // root and `target` (both included), read concurrently. A target outside
  // the root adds nothing; an unreadable file is skipped. Fails only when
  // `ctx` is cancelled. Aborts with "already compiled" after Compile.
  [[nodiscard]] Status CollectRules(std::stop_token ctx, std::string_view target);

  // Appends one file. Aborts with "already compiled" after Compile.
  void AddGitIgnoreFile(std::string absPath, std::string content);
  // Appends a file whose patterns are relative to the root wherever it is
  // (info/exclude, core.excludesFile). Aborts like AddGitIgnoreFile.
  void AddRootExcludeFile(std::string absPath, std::string content);

  // Turns the files into patterns. Reports no error of its own.
  [[nodiscard]] Status Compile();

  // Whether `path` (absolute, or relative to the root) is ignored. Aborts
  // with "is not compiled" before Compile.
  bool IsIgnored(std::string_view path, bool isDir) const;

  // A new, uncompiled rule set with the same root and its own copy of the
  // file list. Files already compiled keep their parsed patterns.
  GitIgnore Clone() const;

  const std::string& root() const { return root_; }
  bool isCompiled() const { return isCompiled_; }
  size_t fileCount() const { return list_.size(); }
  // Path of the last file of the list; empty when there is none.
  std::string_view lastFile() const;
  // All patterns, in list order and line order. Only valid once compiled.
  std::span<const Pattern* const> patterns() const { return patterns_; }

 private:
  struct Entry {
    std::shared_ptr<const gitIgnoreFile> file;
    std::shared_ptr<const std::vector<Pattern>> compiled;  // null until compiled
  };

  std::vector<Pattern> compileFile(const gitIgnoreFile& file) const;

  std::string root_;
  std::vector<Entry> list_;
  std::vector<const Pattern*> patterns_;
  bool isCompiled_ = false;
};

// An empty, uncompiled rule set for the repository root `root`.
GitIgnore NewGitIgnore(std::string_view root);

// The ignore files on the way from `root` down to `target`, shallowest
// first, at most one per level, `target`'s own included.
std::vector<std::string> collectGitignorePaths(const std::string& root, const std::string& target);

}  // namespace quillmere::traverser
