#pragma once
// One way to start child processes: posix_spawnp with a working directory,
// an optional full environment, stdin from /dev/null, and output either
// captured (stdout and stderr into one buffer, or stdout alone) or inherited.
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::process {

enum class OutputMode {
  Combined,    // stdout and stderr interleaved into `output`
  StdoutOnly,  // stdout into `output`, stderr into `errorOutput`
  Inherit,     // the child writes to our terminal
};

struct Options {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  std::string cwd;                // empty: ours
  // Full environment ("KEY=value" entries); nullopt: inherit ours.
  std::optional<std::vector<std::string>> env;
  OutputMode output = OutputMode::Combined;
  // Give the child our standard input instead of /dev/null (interactive tools).
  bool inheritStdin = false;
  // Requesting a stop kills the child (SIGKILL), or, with ownGroup, sends
  // the signal received by the program (SIGTERM when none) to the child's
  // process group, waits up to stopGrace for the child to end, and then
  // kills whatever is left of the group.
  std::stop_token stop;
  // Start the child as the leader of a process group of its own, so that it
  // and everything it starts can be signalled, and killed, together.
  bool ownGroup = false;
  std::chrono::milliseconds stopGrace{3000};
  // With ownGroup: kill the group when the child runs longer (0: no limit).
  std::chrono::milliseconds timeLimit{0};
  // Called with the child's process id once it has started.
  std::function<void(int pid)> onStarted;
};

struct Outcome {
  // 0 on success, the exit status otherwise, -1 for a signal or a failed start.
  int exitCode = -1;
  std::string output;
  std::string errorOutput;
  // Empty when the program started; otherwise why it did not.
  std::string startError;
  int signal = 0;         // the terminating signal, if any
  bool timedOut = false;  // killed for running past Options::timeLimit
  bool stopped = false;   // ended early because a stop was requested
  bool started() const { return startError.empty(); }
};

Outcome Run(const Options& options);

// Where code that schedules tools starts them: process::Run in the program,
// a stand-in in tests of the scheduling itself. Implementations may be
// called from several threads at once.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Outcome Launch(const Options& options) = 0;
};

// The launcher that starts real processes through Run.
Launcher& SystemLauncher();

// Our environment as "KEY=value" entries.
std::vector<std::string> Environ();
// The first executable regular file named `program` in the directories of
// `path`, a PATH value (an empty entry is the working directory); nullopt
// when there is none.
std::optional<std::string> FindOnPath(const std::string& program, std::string_view path);
// Sets or replaces KEY in an environment list.
void SetEnv(std::vector<std::string>& env, const std::string& key, const std::string& value);

}  // namespace quillmere::process
