#include <malloc.h>

#include <csignal>

#include "base/interrupt.hpp"
#include "cli/root.hpp"

int main(int argc, char** argv) {
  // Buffers of a megabyte or more (the index read by the walk, tables that
  // grow by doubling, a run's memo and records) get mappings of their own,
  // so memory they held goes back to the system when they are dropped
  // instead of staying behind in an arena where the next large table does
  // not fit: a cold run over many files peaks a fifth lower. A fixed
  // threshold also stops glibc from raising it after the first large free.
  // Free memory at the top of a heap is kept, and heaps grow in large
  // steps: shrinking and growing them again and again costs a cold run
  // several thousand mprotect calls for a few megabytes.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  // One arena per thread (glibc's default, up to eight per core) keeps what
  // each hashing or walking thread freed out of the others' reach, so a
  // cold run over many files peaks well above what it holds at once. Four
  // arenas hold that back at no cost in time; two made the threads wait for
  // each other.
  mallopt(M_ARENA_MAX, 4);
  // A reader that goes away (`quillmere lint | head -1`) must not end a run
  // that has set work aside: writes to it just fail. Tools still start with
  // the default disposition.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts: every thread inherits the blocked signals.
  quillmere::interrupt::Install();
  int status = quillmere::cli::Execute(argc, argv);
  return quillmere::interrupt::ExitStatus(status);
}
