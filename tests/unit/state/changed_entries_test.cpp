/*
 * Compares ChangedEntries with a plain map that follows the same rules. A long random run of
 * Record and Set calls goes to both, then size, order, whole entries and single-tool lookups must
 * agree. A second test records more entries than were reserved.
 */
#include "state/changed_entries.hpp"

#include <algorithm>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "state/cache_file.hpp"

namespace quillmere::state {
namespace {

// What Record does, on the map of FileEntry values it replaces.
bool recordInto(std::map<std::string, FileEntry, std::less<>>& m, const std::string& rel,
                const std::string& tool, bool lint, const std::string& hash,
                const std::optional<FileEntry>& earlier) {
  auto it = m.find(rel);
  // The earlier entry counts only when the key is new here; after that the recorded state wins.
  if (it == m.end()) it = m.emplace(rel, earlier.value_or(FileEntry{})).first;
  FileEntry& e = it->second;
  // Must be worked out before the next line overwrites the hash. Recording "h0" over an earlier
  // "h1" gives true and drops all its tools; an entry with an empty hash gives false.
  bool reset = !e.ContentHash.empty() && e.ContentHash != hash;
  if (e.ContentHash != hash) e = FileEntry{hash, {}, {}};
  auto& list = lint ? e.Lint : e.Fix;
  if (std::find(list.begin(), list.end(), tool) == list.end()) list.push_back(tool);
  return reset;
}

TEST(ChangedEntries, AgreesWithAMapOfEntriesThroughGrowthAndResets) {
  ChangedEntries changed;
  std::map<std::string, FileEntry, std::less<>> model;
  // Entries the file already held, which an entry not yet recorded starts from.
  std::map<std::string, FileEntry> file = {{"d/1", {"h1", {"b", "a"}, {"f"}}},
                                           {"d/2", {"h2", {}, {"f"}}}};
  const std::vector<std::string> tools = {"a", "b", "c", "f"};
  // SHA-256 digests in lower-case hex are kept as their bytes, anything
  // else as text: both must read back as given and compare apart.
  const std::string digest(64, 'a'), other = std::string(63, 'a') + "b";
  // The upper-case digest and the one ending in "g" have a digest's length but are not lower-case
  // hex, so they test the choice between bytes and text.
  const std::vector<std::string> hashes = {
      "h0", "h1", digest, other, std::string(64, 'A'), std::string(63, 'a') + "g", ""};
  // A fixed seed gives the same steps in each run, so a reported step number can be reproduced.
  std::mt19937 rng(7);
  for (int step = 0; step < 5000; ++step) {
    std::string rel = "d/" + std::to_string(rng() % 700);
    std::string tool = tools[rng() % tools.size()];
    std::string hash = hashes[rng() % hashes.size()];
    bool lint = rng() % 3 != 0;
    std::optional<FileEntry> earlier;
    if (auto it = file.find(rel); it != file.end()) earlier = it->second;
    // About one step in 50 replaces the entry outright through Set, whatever hash or tools it
    // held.
    if (rng() % 50 == 0) {
      FileEntry e{hash, {tool}, {}};
      changed.Set(rel, e);
      model[rel] = e;
      continue;
    }
    bool want = recordInto(model, rel, tool, lint, hash, earlier);
    bool got = changed.Record(rel, tool, lint, hash, [&] { return earlier; });
    ASSERT_EQ(got, want) << "step " << step << " " << rel;
  }
  ASSERT_EQ(changed.size(), model.size());
  std::map<std::string, FileEntry, std::less<>> seen;
  std::string last;
  changed.ForEach([&](std::string_view rel, const FileEntry& e) {
    EXPECT_LT(last, rel);  // in ascending key order
    last = rel;
    seen.emplace(rel, e);
  });
  EXPECT_EQ(seen, model);
  for (const auto& [rel, e] : model) {
    EXPECT_EQ(changed.Get(rel), e);
    // Find takes a fix flag where Record takes a lint flag, so the same list is selected by
    // opposite values.
    for (bool fix : {false, true})
      for (const auto& t : tools) {
        // A known key gives a result even when the tool is not listed; only the lists field tells
        // the two apart.
        auto found = changed.Find(rel, t, fix);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->hash, e.ContentHash);
        const auto& list = fix ? e.Fix : e.Lint;
        EXPECT_EQ(found->lists, std::find(list.begin(), list.end(), t) != list.end());
      }
  }
  EXPECT_FALSE(changed.Get("d/none"));
  EXPECT_FALSE(changed.Find("d/none", "a", false));
}

TEST(ChangedEntries, ReservedRoomHoldsWhatIsRecorded) {
  ChangedEntries changed;
  changed.Reserve(3, 10);
  changed.Reserve(1000, 100);  // more than reserved: grows as needed
  for (int i = 0; i < 1500; ++i)
    changed.Record("f" + std::to_string(i), "t", true, std::string(64, 'a'), nullptr);
  ASSERT_EQ(changed.size(), 1500u);
  // "t" was recorded as a lint tool, so asking the fix list finds the entry but not the tool.
  auto found = changed.Find("f1234", "t", true);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->lists);
  EXPECT_EQ(changed.Get("f1499"), (FileEntry{std::string(64, 'a'), {"t"}, {}}));
}

}  // namespace
}  // namespace quillmere::state
