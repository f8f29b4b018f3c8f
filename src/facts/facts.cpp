#include "facts/facts.hpp"

#include "base/json_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "facts/git_root.hpp"

extern char** environ;

namespace quillmere::facts {

const char* BuildOS() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

const char* BuildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

Result<std::string> ExecutablePath() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Fail("readlink /proc/self/exe: " + fs::ErrnoText(errno));
  buf.resize(static_cast<size_t>(n));
  return buf;
}

namespace {

Result<std::string> workingDir() {
  // $PWD keeps the path the shell used (through symbolic links) when it
  // still names the current directory, as the platform's getwd does.
  const char* pwd = ::getenv("PWD");
  if (pwd && pwd[0] == '/') {
    struct stat a {
    }, b{};
    if (::stat(pwd, &a) == 0 && ::stat(".", &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
      return std::string(pwd);
  }
  std::string buf(PATH_MAX, '\0');
  if (!::getcwd(buf.data(), buf.size())) return Fail("getwd: " + fs::ErrnoText(errno));
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

}  // namespace

std::map<std::string, std::string> collectAllEnv() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  return env;
}

Result<Facts> Collect(std::stop_token stop, const std::string& binaryCommandOverride) {
  Facts f;
  f.PackageName = "quillmere";
  f.OS = BuildOS();
  f.Arch = BuildArch();
  f.BinaryPath = TRY(ExecutablePath());
  const char* envCommand = ::getenv("QUILLMERE_BINARY_COMMAND");
  if (!binaryCommandOverride.empty()) {
    f.BinaryCommand = binaryCommandOverride;
  } else if (envCommand && *envCommand) {
    f.BinaryCommand = envCommand;
  } else {
    f.BinaryCommand = f.BinaryPath;
  }
  f.CWD = TRY(workingDir());
  auto root = GetGitRoot(std::move(stop));
  if (!root || root->empty()) {
    f.ProjectRoot = f.CWD;
  } else {
    f.GitRoot = *root;
    f.ProjectRoot = *root;
    f.IsInGitRepo = true;
    auto rel = fs::Rel(*root, f.CWD);
    f.IsMonorepo = rel && !rel->empty() && *rel != ".";
  }
  f.Env = collectAllEnv();
  return f;
}

nlohmann::ordered_json ToJSON(const Facts& f, bool omitEmpty) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["packageName"] = f.PackageName;
  j["binaryCommand"] = f.BinaryCommand;
  j["binaryPath"] = f.BinaryPath;
  j["cwd"] = f.CWD;
  if (!omitEmpty || !f.GitRoot.empty()) j["gitRoot"] = f.GitRoot;
  j["projectRoot"] = f.ProjectRoot;
  j["os"] = f.OS;
  j["arch"] = f.Arch;
  j["isInGitRepo"] = f.IsInGitRepo;
  j["isMonorepo"] = f.IsMonorepo;
  nlohmann::ordered_json env = nlohmann::ordered_json::object();
  for (const auto& [k, v] : f.Env) env[k] = v;
  j["env"] = std::move(env);
  return j;
}

std::string ScriptJSON(const Facts& f) {
  return json::Write(ToJSON(f), {.indent = 0, .sortKeys = false, .escapeHtml = false});
}

}  // namespace quillmere::facts
