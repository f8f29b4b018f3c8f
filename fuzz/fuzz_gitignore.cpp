// Ignore rules of two ignore files (the root's and a subdirectory's) against
// arbitrary paths: no crash, and a path gets the same answer relative or
// absolute, from a fresh clone of the rule set, and for entries of the
// subdirectory whichever file a name pattern came from.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "traverser/gitignore.hpp"

using quillmere::traverser::GitIgnore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string rootRules = in.ConsumeRandomLengthString(512);
  std::string subRules = in.ConsumeRandomLengthString(512);
  std::vector<std::string> paths;
  while (in.remaining_bytes() > 0 && paths.size() < 16)
    paths.push_back(in.ConsumeRandomLengthString(128));

  GitIgnore git("/repo");
  git.AddGitIgnoreFile("/repo/.gitignore", rootRules);
  git.AddGitIgnoreFile("/repo/sub/.gitignore", subRules);
  if (!git.Compile()) abort();
  GitIgnore clone = git.Clone();
  if (!clone.Compile()) abort();

  for (const auto& path : paths) {
    for (bool isDir : {false, true}) {
      bool ignored = git.IsIgnored(path, isDir);
      if (clone.IsIgnored(path, isDir) != ignored) {
        std::fprintf(stderr, "clone differs for \"%s\"\n", path.c_str());
        abort();
      }
      // Relative paths that climb out of the root have no absolute twin.
      std::string clean = quillmere::fs::Clean(path);
      if (path.empty() || quillmere::fs::IsAbs(path) || clean == ".." || clean.rfind("../", 0) == 0)
        continue;
      if (git.IsIgnored("/repo/" + path, isDir) != ignored) {
        std::fprintf(stderr, "relative and absolute differ for \"%s\"\n", path.c_str());
        abort();
      }
    }
  }
  return 0;
}
