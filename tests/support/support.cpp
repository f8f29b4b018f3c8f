/*
 * Gives tests throwaway directories, environment changes that undo themselves, and child processes
 * whose results come back as values. The classes act in their constructors and undo it in their
 * destructors, so an object's scope bounds the change. Shell scripts and runs of the quillmere
 * binary both become an argument vector for RunCmd, which builds the child's environment and calls
 * process::Run. Working directory and environment belong to the whole process, so tests sharing it
 * must not change them concurrently.
 */
#include "support/support.hpp"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/process.hpp"

namespace quillmere::testing {

namespace stdfs = std::filesystem;

// Every program the tests start writes our lines with their emoji, as at a
// terminal, so expectations read like what a user sees. Tests of the plain
// form take the variable away.
const bool kEmojiEverywhere = ::setenv("QUILLMERE_EMOJI", "always", 1) == 0;

TempDir::TempDir() {
  std::string tmpl = (stdfs::temp_directory_path() / "qm-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) std::abort();
  // Resolve symlinks (e.g. /tmp on some systems) so paths compare equal.
  path_ = stdfs::canonical(buf.data()).string();
}

OutsideRepoCwd::OutsideRepoCwd() : oldCwd_(stdfs::current_path().string()) {
  if (::chdir(dir_.path().c_str()) != 0) std::abort();
  ::setenv("QUILLMERE_CACHE_DIR", dir_.Sub("cache").c_str(), 1);
}

// This body runs before dir_ is destroyed, so the process has left the directory by the time
// TempDir removes it.
OutsideRepoCwd::~OutsideRepoCwd() {
  ::unsetenv("QUILLMERE_CACHE_DIR");
  if (::chdir(oldCwd_.c_str()) != 0) std::abort();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions that tests may have taken away before removing.
  for (auto it = stdfs::recursive_directory_iterator(
           path_, stdfs::directory_options::skip_permission_denied, ec);
       it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    // Access is added before the iterator advances into the directory, so one with mode 0000 can
    // still be listed. Symlinks are passed over because the change would land on their target,
    // perhaps outside path_.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
  }
  stdfs::remove_all(path_, ec);
}

namespace {
void applyEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}
}  // namespace

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
  for (const auto& [name, value] : vars)
    Set(name, value ? std::optional<std::string>(value) : std::nullopt);
}

ScopedEnv::~ScopedEnv() {
  // Setting one name twice saves the original first and the intermediate value second; undoing
  // from the back leaves the original in place.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) applyEnv(it->first, it->second);
}

void ScopedEnv::Set(const std::string& name, std::optional<std::string> value) {
  const char* old = std::getenv(name.c_str());
  // The old value is copied before applyEnv runs, since setenv may invalidate the pointer getenv
  // returned.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  applyEnv(name, value);
}

std::string TempDir::Write(const std::string& rel, const std::string& content) const {
  std::string p = path_ + "/" + rel;
  WriteFile(p, content);
  return p;
}

void WriteFile(const std::string& path, const std::string& content) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

CmdResult RunCmd(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env = process::Environ();
  for (const auto& e : extraEnv) {
    auto eq = e.find('=');
    std::string key = e.substr(0, eq);
    // The '=' is part of the match, so "CI" does not remove "CI_JOB=1". An entry without '=' is
    // its own key and is only erased.
    std::erase_if(env, [&](const std::string& x) { return x.rfind(key + "=", 0) == 0; });
    if (eq != std::string::npos) env.push_back(e);
  }
  process::Options o;
  o.argv = argv;
  o.cwd = cwd;
  o.env = env;
  o.output = process::OutputMode::StdoutOnly;
  auto r = process::Run(o);
  CmdResult res;
  res.exitCode = r.exitCode;
  res.out = r.output;
  res.err = r.errorOutput + r.startError;
  return res;
}

CmdResult RunQuillmere(const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::string>& extraEnv) {
  static TempDir* home = new TempDir();  // shared by the test process
  std::vector<std::string> argv{QuillmereBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env{"HOME=" + home->path(),
                               "QUILLMERE_CACHE_DIR=" + home->path() + "/cache", "CI"};
  // Caller entries come last, and RunCmd replaces earlier entries of the same key, so "HOME=/x"
  // wins over the private one.
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return RunCmd(argv, cwd, env);
}

std::string Sh(const std::string& script, const std::string& cwd) {
  auto r = RunCmd({"/bin/sh", "-c", script}, cwd);
  EXPECT_EQ(r.exitCode, 0) << "command failed: " << script << "\n" << r.out << r.err;
  return r.out;
}

void InitGitRepo(const std::string& dir) {
  // Signing is off so that commits work without a key, whatever the user's global git
  // configuration asks.
  Sh("git init -q -b main . && git config user.email t@example.com && git config user.name Test && "
     "git config "
     "commit.gpgsign false",
     dir);
}

std::string QuillmereBinary() { return QUILLMERE_BIN; }
std::string SourceDir() { return QUILLMERE_SOURCE_DIR; }

}  // namespace quillmere::testing
