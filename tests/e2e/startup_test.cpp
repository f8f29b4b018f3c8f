#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere::testing {
namespace {

// Every git hook pays for start-up: the libraries the program opens only when
// it needs them (the script engine, downloads, archives, digests) must not be
// linked, or the dynamic loader maps them on every start.
TEST(Startup, LazilyOpenedLibrariesAreNotLinked) {
  CmdResult r = RunCmd({"readelf", "-d", QuillmereBinary()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
  for (const char* lib :
       {"libjavascriptcoregtk", "libcurl", "libarchive", "libcrypto", "libssl", "libsodium"}) {
    SCOPED_TRACE(lib);
    EXPECT_EQ(r.out.find(lib), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace quillmere::testing
