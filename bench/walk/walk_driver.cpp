// Usage: walk_driver ROOT [SCAN_DIR]
// Prints every file the walker lists below SCAN_DIR (default ROOT), one per
// line, like the listers it is compared with. It stats what it lists, as the
// walk of a run does.
#include <cstdio>
#include <string>

#include "base/fs.hpp"
#include "traverser/walker.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: walk_driver ROOT [SCAN_DIR]\n");
    return 2;
  }
  std::string root = quillmere::fs::Abs(argv[1]);
  std::string scan = argc == 3 ? quillmere::fs::Abs(argv[2]) : root;
  auto result = quillmere::traverser::FindFilesFromPath({}, root, scan, true);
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
  return 0;
}
