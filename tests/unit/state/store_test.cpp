/*
 * Covers two parts of the store: sealing a body under a format name, and the naming and removal of
 * a project's files. A sealed string opens only when it is complete, unchanged and asked for under
 * the format it was sealed with. The files of one project share a directory and are removed
 * together, without touching another project's.
 */
#include "state/store.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere::state {
namespace {

TEST(Store, SealedBodyComesBackOnlyWholeAndInItsOwnFormat) {
  // The length of 16 is given so that the NUL in the middle does not end the literal; the body
  // must survive as binary.
  const std::string body = std::string("line one\n\0binary", 16) + std::string(40, 'x');
  const std::string sealed = Seal("fmt 1", body);
  EXPECT_EQ(sealed.substr(0, SealLineSize("fmt 1")).back(), '\n');
  EXPECT_EQ(Unseal(sealed, "fmt 1"), std::optional<std::string_view>(body));
  // The seal line does not depend on how the body is split into pieces.
  EXPECT_EQ(SealLine("fmt 1", {body.substr(0, 5), body.substr(5)}), sealed.substr(0, 23));

  EXPECT_FALSE(Unseal(sealed, "fmt 2")) << "another version";
  EXPECT_FALSE(Unseal(sealed + "x", "fmt 1")) << "trailing byte";
  for (size_t n = 0; n < sealed.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(Unseal(sealed.substr(0, n), "fmt 1")) << "truncated";
    std::string flipped = sealed;
    flipped[n] = static_cast<char>(flipped[n] ^ 0x01);
    EXPECT_FALSE(Unseal(flipped, "fmt 1")) << "flipped";
  }
}

TEST(Store, ProjectFilesSitSideBySideAndGoTogether) {
  testing::TempDir cache;
  const std::string file = ProjectFile(cache.path(), "/repo");
  EXPECT_EQ(fs::Dir(file), ProjectsDir(cache.path()));
  EXPECT_EQ(SiblingFile(file, kStatMemoExt), ProjectFile(cache.path(), "/repo", kStatMemoExt));
  for (auto ext : {kCacheExt, kStatMemoExt, kSnapshotExt})
    ASSERT_TRUE(Write(ProjectFile(cache.path(), "/repo", ext), "x"));
  // A second project in the same directory shows that removal picks files by project and does not
  // clear the directory.
  ASSERT_TRUE(Write(ProjectFile(cache.path(), "/other"), "y"));

  ASSERT_TRUE(RemoveProjectFiles(cache.path(), "/repo"));
  for (auto ext : {kCacheExt, kStatMemoExt, kSnapshotExt})
    EXPECT_FALSE(std::filesystem::exists(ProjectFile(cache.path(), "/repo", ext))) << ext;
  EXPECT_TRUE(std::filesystem::exists(ProjectFile(cache.path(), "/other")));
  EXPECT_TRUE(RemoveProjectFiles(cache.path(), "/repo")) << "missing is fine";
}

}  // namespace
}  // namespace quillmere::state
