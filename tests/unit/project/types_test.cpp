/*
 * Writes small directory trees and checks which project types a Detector reports and in which
 * directories. Most tests go the same way: fill a TempDir, call NewDetector with a root and a map
 * of types, then compare plain type names or (type, directory) pairs. The result of a walk can
 * also be an error, so it is asserted before it is read. The last test skips the walk and hands
 * LocationsFromFiles a made-up list of paths.
 */
#include "project/types.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere::project {
namespace {

using quillmere::testing::TempDir;

// Sets the flag along with the list. A default ProjectType, which sets neither, serves further
// down as the type without markers.
config::ProjectType markers(std::vector<std::string> m) {
  config::ProjectType t;
  t.Markers = std::move(m);
  t.HasMarkers = true;
  return t;
}

config::MapOfProjectTypes defaultTypes() {
  return {
      {"golang-package", markers({"**/go.mod"})},
      {"pnpm-package", markers({"pnpm-lock.yaml"})},
      {"terraform", markers({"**/*.tf"})},
      {"npm-package", markers({"**/package.json"})},
      {"broken", markers({"[oops"})},
  };
}

// Orders by type, then path, so the comparison does not depend on the order in which the walk
// meets the files.
std::vector<ProjectLocation> sorted(std::vector<ProjectLocation> v) {
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    return std::tie(a.Type, a.Path) < std::tie(b.Type, b.Path);
  });
  return v;
}

TEST(Detector, FindsEachTypeOncePerDirectory) {
  TempDir t;
  t.Write("go.mod", "");
  t.Write("tools/go.mod", "");
  t.Write("infra/main.tf", "");
  t.Write("infra/vars.tf", "");  // same type, same directory: one location
  t.Write("web/package.json", "");
  t.Write("web/go.mod", "");          // one directory, two types
  t.Write("web/pnpm-lock.yaml", "");  // not at the root: no pnpm project
  // This rule must hide ignored/go.mod from the walk, so no location is expected for it.
  t.Write(".gitignore", "ignored/\n");
  t.Write("ignored/go.mod", "");
  // Bears the exact text of the broken pattern, so a fallback to plain name comparison would show
  // up as a "broken" location.
  t.Write("[oops", "");

  Detector d = NewDetector(t.path(), defaultTypes());
  auto locations = d.DetectAllWithLocations({});
  ASSERT_TRUE(locations) << locations.error().message();
  EXPECT_EQ(sorted(*locations), (std::vector<ProjectLocation>{
                                    {"golang-package", t.path()},
                                    {"golang-package", t.Sub("tools")},
                                    {"golang-package", t.Sub("web")},
                                    {"npm-package", t.Sub("web")},
                                    {"terraform", t.Sub("infra")},
                                }));

  // golang-package was found in three directories but its name comes back once.
  auto names = d.DetectAll({});
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"golang-package", "npm-package", "terraform"}));

  // The last pattern spells out a file that exists, so only the ignore rule can make it fail.
  EXPECT_TRUE(d.matchesType({}, markers({"**/go.mod"})));
  EXPECT_FALSE(d.matchesType({}, markers({"pnpm-lock.yaml"})));
  EXPECT_FALSE(d.matchesType({}, markers({"ignored/go.mod"})));
}

TEST(Detector, RootMarkerIsFoundAtTheRootOnly) {
  TempDir t;
  t.Write("pnpm-lock.yaml", "");
  auto locations = NewDetector(t.path(), defaultTypes()).DetectAllWithLocations({});
  ASSERT_TRUE(locations);
  EXPECT_EQ(*locations, (std::vector<ProjectLocation>{{"pnpm-package", t.path()}}));
}

TEST(Detector, NoTypesOrNoMarkersFindNothing) {
  TempDir t;
  t.Write("go.mod", "");
  auto none = NewDetector(t.path(), {}).DetectAllWithLocations({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto names = NewDetector(t.path(), {}).DetectAll({});
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
  // The tree does hold a file, so this shows that a type without markers matches nothing rather
  // than everything.
  auto noMarkers = NewDetector(t.path(), {{"empty", config::ProjectType{}}}).DetectAll({});
  ASSERT_TRUE(noMarkers);
  EXPECT_TRUE(noMarkers->empty());
}

TEST(Detector, FailedWalkIsAnErrorOnlyForLocations) {
  TempDir t;
  // Never created, so the walk fails as soon as it opens its root.
  std::string missing = t.Sub("missing");
  Detector d = NewDetector(missing, defaultTypes());
  auto locations = d.DetectAllWithLocations({});
  ASSERT_FALSE(locations);
  EXPECT_EQ(locations.error().message(),
            "failed to traverse files: open " + missing + ": no such file or directory");
  // The same failure on the same detector gives an empty success here, and plain false from
  // matchesType, even for a pattern as wide as **.
  auto names = d.DetectAll({});
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
  EXPECT_FALSE(d.matchesType({}, markers({"**"})));
}

// A large listing is matched in slices side by side; the result must be what
// one pass in listing order gives: each (type, directory) once, first seen
// first, also when a directory's files straddle slices or come back later.
TEST(Detector, LargeListingsGiveTheOrderOfOnePass) {
  std::vector<std::string> files;
  std::vector<ProjectLocation> want;
  auto add = [&](const std::string& rel) { files.push_back("/r/" + rel); };
  // 9000 files, yet just three terraform locations may come of them.
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < 3000; ++i) add("d" + std::to_string(d) + "/f" + std::to_string(i) + ".tf");
  add("d0/go.mod");   // a directory seen again, with a new type
  add("d1/late.tf");  // and again with a type already found there
  add("go.mod");      // the root
  // In order of first sight: the terraform directories start at positions 0, 3000 and 6000, go.mod
  // in d0 is at 9000 and the root's at 9002. d1/late.tf at 9001 adds nothing. The root comes out
  // as "/r", without a slash at the end.
  for (auto [type, dir] :
       std::vector<std::pair<std::string, std::string>>{{"terraform", "/r/d0"},
                                                        {"terraform", "/r/d1"},
                                                        {"terraform", "/r/d2"},
                                                        {"golang-package", "/r/d0"},
                                                        {"golang-package", "/r"}})
    want.push_back({type, dir});
  EXPECT_EQ(NewDetector("/r", defaultTypes()).LocationsFromFiles(files), want);
}

}  // namespace
}  // namespace quillmere::project
