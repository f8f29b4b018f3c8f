#pragma once
// How the program ends when it is asked to stop (SIGINT, SIGTERM, SIGHUP).
//
// The signals are taken by one watcher thread, never by a handler, so the
// code that reacts to them is ordinary code. A signal requests the stop token
// below: long operations (tool processes, downloads, waits) pass it on and
// end early, the command unwinds as it does after an error, and main exits
// 128 + the signal. If the command has not ended after a grace period, or a
// second signal arrives, the registered cleanups run and the process exits
// at once. Cleanups put back what the user must not lose (a stash of
// unstaged changes, a half-downloaded file).
#include <functional>
#include <memory>
#include <stop_token>

namespace quillmere::interrupt {

// Blocks the signals in the calling thread and starts the watcher. Call it
// first in main, before any other thread exists, so every thread inherits
// the mask. Child processes start with an empty mask (see process::Run).
// Calling it again does nothing.
void Install();

// Blocks the watched signals in the calling thread only: for threads that
// live on and may have been started before Install (shared helpers), so a
// signal never ends the process through one of them.
void BlockInThisThread();

// The signal received so far, 0 when none.
int Received();

// Requested when a signal arrives.
std::stop_token Token();

// 128 + the signal received, or `status` when none arrived.
int ExitStatus(int status);

// Seconds the watcher waits, after the first signal, for the command to end
// by itself before it runs the cleanups and exits.
inline constexpr int kGraceSeconds = 10;

// A cleanup that runs at most once: explicitly through Run(), or by the
// watcher when the process is about to exit on a signal. Destroying it
// without Run() drops it unrun.
class Cleanup {
 public:
  explicit Cleanup(std::function<void()> fn);
  ~Cleanup();
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

  // Runs the cleanup now unless it already ran (blocks while another
  // thread runs it).
  void Run();
  // Forgets the cleanup without running it.
  void Dismiss();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// While one lives, a child that runs in the foreground of our process group
// owns the signals. A signal from the terminal (Ctrl-C) reaches the child by
// itself and is left to it; one sent to this process alone (kill) is passed
// on to the child. Neither requests the stop token nor ends this process, so
// the caller waits for the child and exits with the child's own status.
// SIGQUIT is ignored meanwhile, as a shell's system() does.
class ForegroundChild {
 public:
  ForegroundChild();
  ~ForegroundChild();
  ForegroundChild(const ForegroundChild&) = delete;
  ForegroundChild& operator=(const ForegroundChild&) = delete;
  // The child's process id; passes on a signal that came in before it.
  void Started(int pid);
};

namespace testing {
// Forgets a signal that arrived and makes a fresh stop token.
void Reset();
}  // namespace testing

}  // namespace quillmere::interrupt
