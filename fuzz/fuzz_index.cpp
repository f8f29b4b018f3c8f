// git index files as they may be found on disk: reading never crashes,
// visiting the entries of an accepted file never fails, and an accepted
// file's entries written as a small index read back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "staging/index.hpp"

using quillmere::staging::IndexEntry;

namespace {

struct Seen {
  std::vector<std::string> paths, ids;
  std::vector<uint32_t> modes;
};

Seen visit(const quillmere::staging::Index& index) {
  Seen s;
  index.ForEach([&](const IndexEntry& e) {
    s.paths.emplace_back(e.path);
    s.ids.emplace_back(e.id);
    s.modes.push_back(e.mode);
  });
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz-index-XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  const std::string in = dir + "/in", out = dir + "/out";
  if (!quillmere::fs::WriteFileAtomic(in, std::string(reinterpret_cast<const char*>(data), size)))
    std::abort();
  auto index = quillmere::staging::ReadIndex(in);
  if (!index) return 0;
  for (const auto& node : index->Tree())
    if (node.valid && node.id.size() != 20) std::abort();
  Seen first = visit(*index);
  std::vector<IndexEntry> entries;
  for (size_t i = 0; i < first.paths.size(); ++i)
    entries.push_back({first.paths[i], first.modes[i], first.ids[i]});
  if (!quillmere::staging::WriteIndex(out, entries)) return 0;
  auto again = quillmere::staging::ReadIndex(out);
  if (!again) std::abort();
  Seen second = visit(*again);
  if (second.paths != first.paths || second.ids != first.ids || second.modes != first.modes)
    std::abort();
  return 0;
}
