#include <malloc.h>

#include <csignal>

#include "base/interrupt.hpp"
#include "cli/root.hpp"

int main(int argc, char** argv) {
  // A run builds and drops a few large buffers (the cache file, the stat
  // memo, file lists). Keeping them on the heap instead of fresh mappings
  // spares the page faults of touching new memory again and again.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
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
