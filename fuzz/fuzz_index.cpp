// git index files as they may be found on disk: reading never crashes, the
// tracked files and the visited entries agree, a cache tree that reads has
// whole object names and reads the same in the light pass, and an accepted file's entries written
// as a small index read back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "staging/index.hpp"
#include "traverser/git_index.hpp"

using quillmere::traverser::IndexEntry;

namespace {

struct Seen {
  std::vector<std::string> paths, ids;
  std::vector<uint32_t> modes;
};

bool visit(std::string_view bytes, Seen& s) {
  return quillmere::traverser::VisitIndex(bytes,
                                          [&](const IndexEntry& e) {
                                            if (e.path.empty()) {
                                              s = {};
                                              return;
                                            }
                                            s.paths.emplace_back(e.path);
                                            s.ids.emplace_back(e.id);
                                            s.modes.push_back(e.mode);
                                          })
      .has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz-index-XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<quillmere::traverser::CacheTreeNode> tree;
  Seen first;
  const bool ok = visit(in, first);
  auto tracked = quillmere::traverser::ParseIndex(in);
  if (ok != tracked.has_value()) std::abort();
  if (!ok) return 0;
  // A damaged cache tree fails the read only when the tree is asked for.
  auto none = [](const IndexEntry&) {};
  if (quillmere::traverser::VisitIndex(in, none, &tree)) {
    for (const auto& node : tree)
      if (node.valid && node.id.size() != 20 && node.id.size() != 32) std::abort();
    std::vector<quillmere::traverser::CacheTreeNode> light;
    quillmere::traverser::IndexSummary summary;
    if (!quillmere::traverser::SummarizeIndex(in, light, summary)) std::abort();
    // The light pass checks less, so it may settle on the other name length.
    if (first.ids.empty() || first.ids[0].size() == summary.hashLen) {
      if (light.size() != tree.size()) std::abort();
      for (size_t i = 0; i < tree.size(); ++i)
        if (light[i].path != tree[i].path || light[i].id != tree[i].id) std::abort();
    }
  }
  if (first.ids.empty() || first.ids[0].size() != 20) return 0;
  std::vector<IndexEntry> entries(first.paths.size());
  for (size_t i = 0; i < entries.size(); ++i)
    entries[i] = {first.paths[i], first.modes[i], first.ids[i]};
  const std::string out = dir + "/out";
  if (!quillmere::staging::WriteIndex(out, entries)) return 0;
  auto again = quillmere::fs::ReadFile(out);
  Seen second;
  if (!again || !visit(*again, second)) std::abort();
  if (second.paths != first.paths || second.ids != first.ids || second.modes != first.modes)
    std::abort();
  return 0;
}
