#pragma once
// Shared test helpers: temporary directories, files, git repositories and
// running the built quillmere binary.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::testing {

// Sets (or with nullopt removes) environment variables while it lives and
// puts back what they were, the latest first.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const std::string& name, std::optional<std::string> value) {
    Set(name, std::move(value));
  }
  // Pairs of name and value; a null value removes the variable.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();
  void Set(const std::string& name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh directory under the system temp dir, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Path of a child; parent directories of `rel` are created.
  std::string Write(const std::string& rel, const std::string& content) const;
  std::string Sub(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// For loading configurations in the test process: moves the working
// directory into a fresh directory outside any repository, with a private
// cache directory ($QUILLMERE_CACHE_DIR), and back on destruction.
class OutsideRepoCwd {
 public:
  OutsideRepoCwd();
  ~OutsideRepoCwd();
  OutsideRepoCwd(const OutsideRepoCwd&) = delete;
  OutsideRepoCwd& operator=(const OutsideRepoCwd&) = delete;
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string oldCwd_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

struct CmdResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a command (argv[0] looked up on PATH) in cwd with extra environment
// entries ("KEY=value"; "KEY" alone removes it). Captures stdout and stderr.
CmdResult RunCmd(const std::vector<std::string>& argv, const std::string& cwd = "",
                 const std::vector<std::string>& extraEnv = {});

// Runs the built quillmere binary. HOME and the cache directory point into
// a private temp directory unless extraEnv says otherwise.
CmdResult RunQuillmere(const std::vector<std::string>& args, const std::string& cwd = "",
                       const std::vector<std::string>& extraEnv = {});

// Runs a shell command line with /bin/sh -c; fails the test when it fails.
std::string Sh(const std::string& script, const std::string& cwd = "");

// git init with a fixed identity, in an existing directory.
void InitGitRepo(const std::string& dir);

std::string QuillmereBinary();
std::string SourceDir();

}  // namespace quillmere::testing
