#pragma once
// Helpers of the fault and load tests (tests/e2e/fault_*_test.cpp and
// tests/long/): a repository whose tools are plain programs, the binary run
// in the background with a deadline, and checks on the cache directory.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.hpp"
#include "binmanager/hash.hpp"
#include "binmanager/syslist.hpp"
#include "cache/cache.hpp"
#include "state/cache_file.hpp"
#include "state/store.hpp"
#include "support/support.hpp"

namespace quillmere::fault {

// One tool of a test configuration: `program` started with `args`
// ("{file}", "{files}" expand as usual) over the files matching `globs`.
struct ToolSpec {
  ToolSpec(std::string n, std::string prog, std::vector<std::string> a, std::string m = "batch",
           std::vector<std::string> g = {"**/*.txt"})
      : name(std::move(n)),
        program(std::move(prog)),
        args(std::move(a)),
        mode(std::move(m)),
        globs(std::move(g)) {}
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string mode;
  std::vector<std::string> globs;
  std::vector<std::string> env;  // "KEY=value" for the app
};

// A tool that runs `script` with /bin/sh over the files as $1...
inline ToolSpec ShTool(const std::string& name, const std::string& script,
                       const std::string& glob = "**/*.txt") {
  return {name, "sh", {"-c", script, "sh", "{files}"}, "batch", {glob}};
}

// The last `n` bytes of a file.
inline std::string TailOf(const std::string& path, size_t n) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  auto size = static_cast<size_t>(f.tellg());
  size_t from = size > n ? size - n : 0;
  f.seekg(static_cast<std::streamoff>(from));
  std::string s(size - from, '\0');
  f.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

// For outputs too long to show in a failure message.
inline void ExpectHas(const std::string& text, const std::string& needle) {
  EXPECT_NE(text.find(needle), std::string::npos)
      << "missing \"" << needle << "\" in " << text.size() << " bytes ending with\n"
      << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}

// A configuration layer with only these tools (and their apps) and a project
// type detected by any .txt file. Built as JSON so that any path or quote
// in an argument reaches the script intact.
// `extraApps` adds apps of other kinds; a tool with an empty program uses
// the app of its own name from there.
inline std::string ToolConfig(const std::vector<ToolSpec>& tools,
                              nlohmann::json extraApps = nlohmann::json::object()) {
  nlohmann::json apps = std::move(extraApps), list = nlohmann::json::object();
  for (const auto& t : tools) {
    nlohmann::json env = nlohmann::json::object();
    for (const auto& e : t.env) env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    if (!t.program.empty())
      apps[t.name] = {
          {"shell", {{"name", t.program}, {"args", nlohmann::json::array()}, {"env", env}}}};
    list[t.name] = {
        {"name", t.name},
        {"operations",
         {{"lint",
           {{"command", t.name}, {"args", t.args}, {"mode", t.mode}, {"globs", t.globs}}}}}};
  }
  nlohmann::json extra = {
      {"apps", apps}, {"tools", list}, {"projectTypes", {{"faulty", {{"markers", {"**/*.txt"}}}}}}};
  return "function getConfig(config) {\n  const extra = " + extra.dump() +
         ";\n  return { ...config, apps: { ...config.apps, ...extra.apps },\n"
         "    projectTypes: { ...config.projectTypes, ...extra.projectTypes }, tools: extra.tools "
         "};\n"
         "}\n";
}

// A binary app pinned, for this machine only, to `url` with its SHA-256.
inline nlohmann::json BinaryApp(const std::string& url, const std::string& content,
                                const std::string& contentType = "binary") {
  nlohmann::json pin = {
      {"url", url}, {"hash", binmanager::Sha256Hex(content)}, {"contentType", contentType}};
  return {{"binary",
           {{"binaries", {{*binmanager::HostOsType(), {{*binmanager::HostArchType(), pin}}}}}}}};
}

// A git repository with a quillmere.ts and a private cache directory.
class Repo {
 public:
  explicit Repo(const std::string& configScript) {
    testing::InitGitRepo(repo.path());
    repo.Write("quillmere.ts", configScript);
  }
  std::string CacheDir() const { return home.path() + "/cache"; }
  std::string ProjectsDir() const { return CacheDir() + "/projects"; }
  std::string CacheFile() const { return state::ProjectFile(CacheDir(), repo.path()); }
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env{"HOME=" + home.path(), "QUILLMERE_CACHE_DIR=" + CacheDir()};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  testing::CmdResult Run(const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv = {}) const {
    return testing::RunQuillmere(args, repo.path(), Env(extraEnv));
  }

  testing::TempDir repo;
  testing::TempDir home;
};

inline int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1))
    ++n;
  return n;
}

// Decodes a cache file with the product's decoder; the error text on failure.
inline Result<state::CacheFile> DecodeFile(const std::string& path) {
  return state::DecodeCacheFile(testing::ReadFile(path));
}

// Files below `dir` that look like an unfinished atomic write.
inline std::vector<std::string> TempLeftovers(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

// The built binary started in the background, output into files.
struct Child {
  pid_t pid = -1;
  std::string outPath, errPath;
};

struct Finished {
  bool inTime = false;  // false: killed at the deadline
  int exitCode = -1;    // -1 for a signal
  int signal = 0;
  long maxRssKb = 0;  // peak resident set of the child alone
};

// Starts quillmere (or `argv` as given when `raw`) with the environment
// RunQuillmere would give it plus `extraEnv`.
inline Child Start(const std::vector<std::string>& args, const std::string& cwd,
                   const std::vector<std::string>& extraEnv, const std::string& outPath,
                   const std::string& errPath, bool raw = false) {
  std::vector<std::string> env = process::Environ();
  std::vector<std::string> overrides{"CI"};
  overrides.insert(overrides.end(), extraEnv.begin(), extraEnv.end());
  for (const auto& e : overrides) {
    std::string key = e.substr(0, e.find('='));
    std::erase_if(env, [&](const std::string& x) { return x.rfind(key + "=", 0) == 0; });
    if (e.find('=') != std::string::npos) env.push_back(e);
  }
  std::vector<std::string> argv;
  if (!raw) argv.push_back(testing::QuillmereBinary());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  Child c{-1, outPath, errPath};
  int rc = posix_spawnp(&c.pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << rc;
    c.pid = -1;
  }
  return c;
}

// Waits for the child; kills it (and reports a hang) after `limit`.
inline Finished Wait(const Child& c, std::chrono::milliseconds limit) {
  Finished f;
  if (c.pid < 0) return f;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  struct rusage ru {};
  while (true) {
    pid_t r = ::wait4(c.pid, &status, WNOHANG, &ru);
    if (r == c.pid) {
      f.inTime = true;
      break;
    }
    if (r < 0 && errno != EINTR) return f;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(c.pid, SIGKILL);
      while (::wait4(c.pid, &status, 0, &ru) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  f.maxRssKb = ru.ru_maxrss;
  if (WIFEXITED(status)) f.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) f.signal = WTERMSIG(status);
  return f;
}

}  // namespace quillmere::fault
