// Glob matcher on arbitrary patterns and paths: no crash, a malformed glob
// matches nothing, the shaped matchers agree with the backtracking one, and a path always matches
// its own escaped form, that form followed by "*" (when the path continues within its last segment)
// and
// "**/" before it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "glob/glob.hpp"

using quillmere::glob::Glob;

// Every character a glob treats specially, escaped; "/" stays a separator.
static std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '*':
      case '?':
      case '[':
      case ']':
      case '{':
      case '}':
      case ',':
      case '\\':
      case '!':
      case '^':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

static void expect(bool ok, const char* what, const std::string& pattern, const std::string& path) {
  if (ok) return;
  std::fprintf(stderr, "%s: pattern \"%s\" path \"%s\"\n", what, pattern.c_str(), path.c_str());
  abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string pattern = in.ConsumeRandomLengthString(256);
  std::string path = in.ConsumeRandomLengthString(256);
  std::string tail = in.ConsumeRemainingBytesAsString();

  Glob g = Glob::Compile(pattern);
  bool m = g.Match(path);
  expect(g.valid() || !m, "malformed glob matched", pattern, path);
  expect(m == g.MatchByBacktracking(path), "shaped matcher disagrees with backtracking", pattern,
         path);
  quillmere::glob::GlobSet set({pattern, escape(path)});
  expect(set.Match(path), "glob set missed its literal member", pattern, path);

  Glob self = Glob::Compile(escape(path));
  expect(self.valid(), "escaped path is malformed", escape(path), path);
  expect(self.Match(path), "escaped path does not match itself", escape(path), path);
  // A literal glob names exactly one path.
  if (tail != path) expect(!self.Match(tail), "escaped path matches another", escape(path), tail);

  if (tail.find('/') == std::string::npos) {
    std::string longer = path + tail;
    expect(Glob::Compile(escape(path) + "*").Match(longer), "trailing star", escape(path) + "*",
           longer);
  }
  std::string deep = "**/" + escape(path);
  expect(Glob::Compile(deep).Match(path), "globstar prefix, no directory", deep, path);
  expect(Glob::Compile(deep).Match("x/y/" + path), "globstar prefix", deep, "x/y/" + path);
  return 0;
}
