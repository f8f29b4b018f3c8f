// Completion in real interactive shells: each shell runs in a tmux session
// of its own with the generated script installed the way the help text
// says, gets a command line typed and a TAB pressed, and the screen is read
// until the completed text appears.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere {
namespace {

using testing::RunCmd;
using testing::TempDir;

bool onPath(const std::string& program) {
  return RunCmd({"sh", "-c", "command -v " + program}).exitCode == 0;
}

struct Shell {
  const char* name;
  // Installs the completion script below HOME and returns the command that
  // starts the interactive shell.
  std::function<std::string(const TempDir& home)> install;
};

std::string script(const std::string& shell) {
  auto r = testing::RunQuillmere({"completion", shell});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

const Shell kShells[] = {
    {"bash",
     [](const TempDir& home) {
       home.Write("completion.bash", script("bash"));
       std::string rc = home.Write("bashrc", "PS1='$ '\nsource ~/completion.bash\n");
       return "bash --noprofile --rcfile " + rc + " -i";
     }},
    {"zsh",
     [](const TempDir& home) {
       // Autoloaded from $fpath, so the first TAB is the function's first run.
       home.Write("zfunc/_quillmere", script("zsh"));
       home.Write(".zshrc",
                  "fpath=(~/zfunc $fpath)\nautoload -Uz compinit\ncompinit -u\nPS1='$ '\n");
       return std::string("zsh -i");
     }},
    {"fish",
     [](const TempDir& home) {
       home.Write(".config/fish/completions/quillmere.fish", script("fish"));
       home.Write(".config/fish/config.fish",
                  "function fish_prompt; echo -n '$ '; end\nfunction fish_greeting; end\n");
       return std::string("fish -i");
     }},
};

// One tmux server on a socket of its own, holding one shell.
class Terminal {
 public:
  Terminal(const std::string& socket, const std::string& cwd, const std::string& command)
      : socket_(socket) {
    auto r = tmux({"new-session", "-d", "-x", "160", "-y", "50", "-c", cwd, command});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  ~Terminal() { tmux({"kill-server"}); }

  void Keys(const std::string& text) { tmux({"send-keys", "-l", text}); }
  void Key(const std::string& name) { tmux({"send-keys", name}); }
  std::string Screen() { return tmux({"capture-pane", "-p"}).out; }

  // Polls the screen until `ok` holds; false after the timeout.
  bool WaitFor(const std::function<bool(const std::string&)>& ok) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ok(Screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForPrompt() {
    return WaitFor([](const std::string& screen) {
      std::string last;
      size_t start = 0;
      while (start < screen.size()) {
        size_t end = screen.find('\n', start);
        if (end == std::string::npos) end = screen.size();
        std::string line = screen.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) last = line;
        start = end + 1;
      }
      return last == "$";
    });
  }

 private:
  testing::CmdResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket_});
    return RunCmd(args, "", {"TERM=xterm-256color"});
  }
  std::string socket_;
};

class ShellCompletion : public ::testing::TestWithParam<Shell> {};

TEST_P(ShellCompletion, CompletesFilesAppsAndFlagValues) {
  const Shell& shell = GetParam();
  if (!onPath("tmux") || !onPath(shell.name)) GTEST_SKIP() << shell.name << " or tmux missing";

  TempDir home;
  std::string repo = home.Sub("repo");
  std::filesystem::create_directories(repo);
  testing::InitGitRepo(repo);
  home.Write("repo/alpha-file.txt", "x\n");
  home.Write("repo/layer-extra.ts", "export default defineConfig((config) => config);\n");
  // The app names come from the configuration, so a layer's own app shows.
  home.Write("repo/quillmere.ts",
             "export default defineConfig((config) => ({\n  ...config,\n  apps: { ...config.apps, "
             "'my-formatter': { shell: { name: 'true' } } },\n}));\n");
  std::filesystem::create_directories(home.Sub("bin"));
  std::filesystem::create_symlink(testing::QuillmereBinary(), home.Sub("bin/quillmere"));
  std::string start = shell.install(home);

  Terminal term(home.Sub("tmux.sock"), repo,
                "env -i HOME=" + home.path() + " PATH=" + home.Sub("bin") +
                    ":/usr/bin:/bin TERM=xterm-256color LANG=C.UTF-8 QUILLMERE_CACHE_DIR=" +
                    home.Sub("cache") + " " + start);
  ASSERT_TRUE(term.WaitForPrompt()) << term.Screen();

  struct Row {
    const char* typed;
    const char* want;  // on the screen after one TAB
  } rows[] = {
      {"quillmere exec my-f", "quillmere exec my-formatter"},
      {"quillmere lint alp", "quillmere lint alpha-file.txt"},
      {"quillmere fix --config layer-e", "quillmere fix --config layer-extra.ts"},
      {"quillmere lint --explain=de", "quillmere lint --explain=detailed"},
      {"quillmere fix --explain=j", "quillmere fix --explain=json"},
      {"quillmere con", "quillmere config"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    term.Keys(row.typed);
    term.Key("Tab");
    EXPECT_TRUE(term.WaitFor([&](const std::string& screen) {
      return screen.find(row.want) != std::string::npos;
    })) << term.Screen();
    term.Key("C-c");
    ASSERT_TRUE(term.WaitForPrompt()) << term.Screen();
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellCompletion, ::testing::ValuesIn(kShells),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quillmere
