// Usage: walk_driver [--remember CACHE_DIR] ROOT [SCAN_DIR]
// Prints every file the walker lists below SCAN_DIR (default ROOT), one per
// line, like the listers it is compared with. It stats what it lists, as the
// walk of a run does. With --remember, the directory listings are kept under
// CACHE_DIR as a run keeps them, and a directory unchanged since the last
// walk is not read again.
#include <cstdio>
#include <string>

#include "base/fs.hpp"
#include "cache/hashing.hpp"
#include "runner/walk_state.hpp"
#include "traverser/walker.hpp"

int main(int argc, char** argv) {
  using namespace quillmere;
  std::string cache;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--remember") {
    cache = fs::Abs(argv[2]);
    first = 3;
  }
  if (argc - first < 1 || argc - first > 2) {
    std::fprintf(stderr, "usage: walk_driver [--remember CACHE_DIR] ROOT [SCAN_DIR]\n");
    return 2;
  }
  std::string root = fs::Abs(argv[first]);
  std::string scan = argc - first == 2 ? fs::Abs(argv[first + 1]) : root;
  traverser::WalkOptions options;
  options.stats = true;
  int64_t started = fs::WallClockNs();
  if (!cache.empty()) {
    options.record = scan == root;
    options.recall = runner::RecallListings(cache, root, cache::FileHasher::kRacyWindowNs);
  }
  auto result = traverser::FindFilesFromPath({}, root, scan, options);
  static char buf[1 << 16];
  std::setvbuf(stdout, buf, _IOFBF, sizeof buf);
  for (const auto& f : result.files) {
    std::fwrite(f.data(), 1, f.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  if (!result.ok()) {
    std::fprintf(stderr, "walk_driver: %s\n", result.status.error().message().c_str());
    return 1;
  }
  if (result.listings) {
    if (auto st = runner::RememberListings(cache, root, *result.listings, started); !st) {
      std::fprintf(stderr, "walk_driver: %s\n", st.error().message().c_str());
      return 1;
    }
  }
  return 0;
}
