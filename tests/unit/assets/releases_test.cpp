// Detection over the asset lists of real releases of the pinned apps, checked
// against the pins chosen for them in the pin file.
#include <map>

#include <gtest/gtest.h>

#include "appstate/appstate.hpp"
#include "assets/binarypath.hpp"
#include "assets/detect.hpp"
#include "support/support.hpp"

namespace quillmere::assets {
namespace {

// Each release is tried against all eight pairs, including those it has no build for. lefthook's
// Openbsd assets match none of these pairs and serve as extra names that must not be picked.
const char* const kPairs[][2] = {{"darwin", "amd64"},  {"darwin", "arm64"},  {"linux", "amd64"},
                                 {"linux", "arm64"},   {"windows", "amd64"}, {"windows", "arm64"},
                                 {"freebsd", "amd64"}, {"freebsd", "arm64"}};

// The expected result for one pair. The fields are filled by position and all three are strings,
// so a swapped pair of values compiles and shows up only as a failing comparison.
struct Pick {
  // Has to equal a name in the release's asset list letter for letter, since it is compared with
  // the name of the asset that was chosen.
  std::string asset;
  // Compared both with what DetectContentType makes of the chosen name and with the type stored in
  // the pin file.
  std::string contentType;
  // Where the program sits in the archive; empty for a bare binary or gz.
  std::string binaryPath;
};

// One app with its published asset names and the choice expected for each platform. The picks are
// looked up by a key built as os, "/" and arch from kPairs. A misspelled key is never found, so
// its pair is then treated as one that must find nothing.
struct RealRelease {
  // Serves as the key into both the app and the pin tables of the state, and as the program name
  // from which the inner path is guessed, so it must be spelled as in the pin file.
  std::string app;
  // The order matters where two assets fit equally well. For utpm on linux/amd64 both the gnu and
  // the musl archive are tar.gz files, and the gnu one is expected because it comes first.
  std::vector<std::string> assets;
  // "os/arch" -> expected asset; pairs not listed must find nothing.
  std::map<std::string, Pick> picks;
};

// Asset lists as published (some expanded from the projects' release
// configurations, in upload order where known).
std::vector<RealRelease> realReleases() {
  // A new release here needs its app in the pin file too, as the two are compared in number and by
  // name. Several lists hold near misses on purpose worth keeping: dotenv-linter starts with
  // alpine archives that do not name linux, tflint has windows builds for 386 and amd64 but none
  // for arm64, shfmt has linux_arm beside linux_arm64, and protolint ships a tar.gz even for
  // windows, so the format cannot be inferred from the OS. Only lefthook has freebsd picks; for
  // the other apps both freebsd pairs must fail.
  return {
      {"shellcheck",
       {"shellcheck-v0.11.0.darwin.aarch64.tar.xz", "shellcheck-v0.11.0.darwin.x86_64.tar.xz",
        "shellcheck-v0.11.0.linux.aarch64.tar.xz", "shellcheck-v0.11.0.linux.armv6hf.tar.xz",
        "shellcheck-v0.11.0.linux.riscv64.tar.xz", "shellcheck-v0.11.0.linux.x86_64.tar.xz",
        "shellcheck-v0.11.0.zip"},
       {
           {"darwin/amd64",
            {"shellcheck-v0.11.0.darwin.x86_64.tar.xz", "tar.xz", "shellcheck-v0.11.0/shellcheck"}},
           {"darwin/arm64",
            {"shellcheck-v0.11.0.darwin.aarch64.tar.xz", "tar.xz",
             "shellcheck-v0.11.0/shellcheck"}},
           {"linux/amd64",
            {"shellcheck-v0.11.0.linux.x86_64.tar.xz", "tar.xz", "shellcheck-v0.11.0/shellcheck"}},
           {"linux/arm64",
            {"shellcheck-v0.11.0.linux.aarch64.tar.xz", "tar.xz", "shellcheck-v0.11.0/shellcheck"}},
           // The Windows zip names no OS, so windows finds nothing.
       }},
      {"typst",
       {"typst-aarch64-apple-darwin.tar.xz", "typst-aarch64-pc-windows-msvc.zip",
        "typst-aarch64-unknown-linux-musl.tar.xz", "typst-armv7-unknown-linux-musleabi.tar.xz",
        "typst-riscv64gc-unknown-linux-gnu.tar.xz", "typst-x86_64-apple-darwin.tar.xz",
        "typst-x86_64-pc-windows-msvc.zip", "typst-x86_64-unknown-linux-musl.tar.xz"},
       {
           {"darwin/amd64",
            {"typst-x86_64-apple-darwin.tar.xz", "tar.xz", "typst-x86_64-apple-darwin/typst"}},
           {"darwin/arm64",
            {"typst-aarch64-apple-darwin.tar.xz", "tar.xz", "typst-aarch64-apple-darwin/typst"}},
           {"linux/amd64",
            {"typst-x86_64-unknown-linux-musl.tar.xz", "tar.xz",
             "typst-x86_64-unknown-linux-musl/typst"}},
           {"linux/arm64",
            {"typst-aarch64-unknown-linux-musl.tar.xz", "tar.xz",
             "typst-aarch64-unknown-linux-musl/typst"}},
           {"windows/amd64",
            {"typst-x86_64-pc-windows-msvc.zip", "zip", "typst-x86_64-pc-windows-msvc/typst.exe"}},
           {"windows/arm64",
            {"typst-aarch64-pc-windows-msvc.zip", "zip",
             "typst-aarch64-pc-windows-msvc/typst.exe"}},
       }},
      {"hadolint",
       {"hadolint-linux-x86_64", "hadolint-linux-x86_64.sha256", "hadolint-linux-arm64",
        "hadolint-linux-arm64.sha256", "hadolint-macos-x86_64", "hadolint-macos-x86_64.sha256",
        "hadolint-macos-arm64", "hadolint-macos-arm64.sha256", "hadolint-windows-x86_64.exe",
        "hadolint-windows-x86_64.exe.sha256", "checksums.sha256"},
       {
           {"darwin/amd64", {"hadolint-macos-x86_64", "binary", ""}},
           {"darwin/arm64", {"hadolint-macos-arm64", "binary", ""}},
           {"linux/amd64", {"hadolint-linux-x86_64", "binary", ""}},
           {"linux/arm64", {"hadolint-linux-arm64", "binary", ""}},
           {"windows/amd64", {"hadolint-windows-x86_64.exe", "binary", ""}},
           // The only Windows asset is an x86-64 build: arm64 gets none.
       }},
      {"shfmt",
       {"shfmt_v3.12.0_linux_amd64", "shfmt_v3.12.0_linux_arm64", "shfmt_v3.12.0_linux_arm",
        "shfmt_v3.12.0_darwin_amd64", "shfmt_v3.12.0_darwin_arm64",
        "shfmt_v3.12.0_windows_amd64.exe", "shfmt_v3.12.0_windows_386.exe", "sha256sums.txt"},
       {
           {"darwin/amd64", {"shfmt_v3.12.0_darwin_amd64", "binary", ""}},
           {"darwin/arm64", {"shfmt_v3.12.0_darwin_arm64", "binary", ""}},
           {"linux/amd64", {"shfmt_v3.12.0_linux_amd64", "binary", ""}},
           {"linux/arm64", {"shfmt_v3.12.0_linux_arm64", "binary", ""}},
           {"windows/amd64", {"shfmt_v3.12.0_windows_amd64.exe", "binary", ""}},
       }},
      {"golangci-lint",
       {"golangci-lint-2.7.2-linux-amd64.tar.gz", "golangci-lint-2.7.2-linux-arm64.tar.gz",
        "golangci-lint-2.7.2-darwin-amd64.tar.gz", "golangci-lint-2.7.2-darwin-arm64.tar.gz",
        "golangci-lint-2.7.2-windows-386.zip", "golangci-lint-2.7.2-windows-amd64.zip",
        "golangci-lint-2.7.2-windows-arm64.zip", "golangci-lint-2.7.2-checksums.txt"},
       {
           {"darwin/amd64",
            {"golangci-lint-2.7.2-darwin-amd64.tar.gz", "tar.gz",
             "golangci-lint-2.7.2-darwin-amd64/golangci-lint"}},
           {"darwin/arm64",
            {"golangci-lint-2.7.2-darwin-arm64.tar.gz", "tar.gz",
             "golangci-lint-2.7.2-darwin-arm64/golangci-lint"}},
           {"linux/amd64",
            {"golangci-lint-2.7.2-linux-amd64.tar.gz", "tar.gz",
             "golangci-lint-2.7.2-linux-amd64/golangci-lint"}},
           {"linux/arm64",
            {"golangci-lint-2.7.2-linux-arm64.tar.gz", "tar.gz",
             "golangci-lint-2.7.2-linux-arm64/golangci-lint"}},
           {"windows/amd64",
            {"golangci-lint-2.7.2-windows-amd64.zip", "zip",
             "golangci-lint-2.7.2-windows-amd64/golangci-lint.exe"}},
           {"windows/arm64",
            {"golangci-lint-2.7.2-windows-arm64.zip", "zip",
             "golangci-lint-2.7.2-windows-arm64/golangci-lint.exe"}},
       }},
      {"tflint",
       {"tflint_darwin_amd64.zip", "tflint_darwin_arm64.zip", "tflint_linux_386.zip",
        "tflint_linux_amd64.zip", "tflint_linux_arm.zip", "tflint_linux_arm64.zip",
        "tflint_windows_386.zip", "tflint_windows_amd64.zip", "checksums.txt",
        "checksums.txt.keyless.sig", "checksums.txt.pem"},
       {
           {"darwin/amd64", {"tflint_darwin_amd64.zip", "zip", "tflint"}},
           {"darwin/arm64", {"tflint_darwin_arm64.zip", "zip", "tflint"}},
           {"linux/amd64", {"tflint_linux_amd64.zip", "zip", "tflint"}},
           {"linux/arm64", {"tflint_linux_arm64.zip", "zip", "tflint"}},
           {"windows/amd64", {"tflint_windows_amd64.zip", "zip", "tflint.exe"}},
       }},
      {"editorconfig-checker",
       {"ec-windows-386.zip", "ec-windows-amd64.zip", "ec-windows-armv6.zip",
        "ec-windows-arm64.zip", "ec-linux-amd64.tar.gz", "ec-linux-arm64.tar.gz",
        "ec-darwin-amd64.tar.gz", "ec-darwin-arm64.tar.gz", "checksums.txt"},
       {
           {"darwin/amd64", {"ec-darwin-amd64.tar.gz", "tar.gz", "bin/ec-darwin-amd64"}},
           {"darwin/arm64", {"ec-darwin-arm64.tar.gz", "tar.gz", "bin/ec-darwin-arm64"}},
           {"linux/amd64", {"ec-linux-amd64.tar.gz", "tar.gz", "bin/ec-linux-amd64"}},
           {"linux/arm64", {"ec-linux-arm64.tar.gz", "tar.gz", "bin/ec-linux-arm64"}},
           {"windows/amd64", {"ec-windows-amd64.zip", "zip", "bin/ec-windows-amd64.exe"}},
           {"windows/arm64", {"ec-windows-arm64.zip", "zip", "bin/ec-windows-arm64.exe"}},
       }},
      {"lefthook",
       {"lefthook_2.0.12_Linux_x86_64",
        "lefthook_2.0.12_Linux_arm64",
        "lefthook_2.0.12_MacOS_x86_64",
        "lefthook_2.0.12_MacOS_arm64",
        "lefthook_2.0.12_Windows_x86_64.exe",
        "lefthook_2.0.12_Windows_arm64.exe",
        "lefthook_2.0.12_Freebsd_x86_64",
        "lefthook_2.0.12_Freebsd_arm64",
        "lefthook_2.0.12_Openbsd_x86_64",
        "lefthook_2.0.12_Openbsd_arm64",
        "lefthook_2.0.12_Windows_i386.exe",
        "lefthook_2.0.12_Linux_aarch64",
        "lefthook_2.0.12_Linux_x86_64.gz",
        "lefthook_2.0.12_Linux_arm64.gz",
        "lefthook_2.0.12_MacOS_x86_64.gz",
        "lefthook_2.0.12_MacOS_arm64.gz",
        "lefthook_2.0.12_Windows_x86_64.exe.gz",
        "lefthook_2.0.12_Windows_arm64.exe.gz",
        "lefthook_2.0.12_Freebsd_x86_64.gz",
        "lefthook_2.0.12_Freebsd_arm64.gz",
        "lefthook_2.0.12_Openbsd_x86_64.gz",
        "lefthook_2.0.12_Openbsd_arm64.gz",
        "lefthook_2.0.12_Windows_i386.exe.gz",
        "lefthook_2.0.12_Linux_aarch64.gz",
        "lefthook_checksums.txt",
        "lefthook_source.tar.gz",
        "lefthook_2.0.12_amd64.deb",
        "lefthook_2.0.12_arm64.rpm"},
       {
           // Bare binaries win over their .gz copies.
           {"darwin/amd64", {"lefthook_2.0.12_MacOS_x86_64", "binary", ""}},
           {"darwin/arm64", {"lefthook_2.0.12_MacOS_arm64", "binary", ""}},
           {"linux/amd64", {"lefthook_2.0.12_Linux_x86_64", "binary", ""}},
           // Release order decides between Linux_arm64 and Linux_aarch64.
           {"linux/arm64", {"lefthook_2.0.12_Linux_arm64", "binary", ""}},
           {"windows/amd64", {"lefthook_2.0.12_Windows_x86_64.exe", "binary", ""}},
           {"windows/arm64", {"lefthook_2.0.12_Windows_arm64.exe", "binary", ""}},
           {"freebsd/amd64", {"lefthook_2.0.12_Freebsd_x86_64", "binary", ""}},
           {"freebsd/arm64", {"lefthook_2.0.12_Freebsd_arm64", "binary", ""}},
       }},
      {"dotenv-linter",
       {"dotenv-linter-alpine-aarch64.tar.gz", "dotenv-linter-alpine-x86_64.tar.gz",
        "dotenv-linter-darwin-arm64.tar.gz", "dotenv-linter-darwin-x86_64.tar.gz",
        "dotenv-linter-linux-aarch64.tar.gz", "dotenv-linter-linux-x86_64.tar.gz",
        "dotenv-linter-win-aarch64.zip", "dotenv-linter-win-x64.zip"},
       {
           {"darwin/amd64", {"dotenv-linter-darwin-x86_64.tar.gz", "tar.gz", "dotenv-linter"}},
           {"darwin/arm64", {"dotenv-linter-darwin-arm64.tar.gz", "tar.gz", "dotenv-linter"}},
           {"linux/amd64", {"dotenv-linter-linux-x86_64.tar.gz", "tar.gz", "dotenv-linter"}},
           {"linux/arm64", {"dotenv-linter-linux-aarch64.tar.gz", "tar.gz", "dotenv-linter"}},
           // "win" alone does not name windows.
       }},
      {"typstyle",
       {"typstyle-x86_64-unknown-linux-gnu", "typstyle-x86_64-unknown-linux-gnu.debug",
        "typstyle-aarch64-unknown-linux-gnu", "typstyle-aarch64-unknown-linux-gnu.debug",
        "typstyle-arm-unknown-linux-gnueabihf", "typstyle-x86_64-unknown-linux-musl",
        "typstyle-x86_64-apple-darwin", "typstyle-x86_64-apple-darwin.dwarf",
        "typstyle-aarch64-apple-darwin", "typstyle-aarch64-apple-darwin.dwarf",
        "typstyle-x86_64-pc-windows-msvc.exe", "typstyle-x86_64-pc-windows-msvc.pdb",
        "typstyle-aarch64-pc-windows-msvc.exe", "typstyle-aarch64-pc-windows-msvc.pdb"},
       {
           {"darwin/amd64", {"typstyle-x86_64-apple-darwin", "binary", ""}},
           {"darwin/arm64", {"typstyle-aarch64-apple-darwin", "binary", ""}},
           {"linux/amd64", {"typstyle-x86_64-unknown-linux-gnu", "binary", ""}},
           {"linux/arm64", {"typstyle-aarch64-unknown-linux-gnu", "binary", ""}},
           {"windows/amd64", {"typstyle-x86_64-pc-windows-msvc.exe", "binary", ""}},
           {"windows/arm64", {"typstyle-aarch64-pc-windows-msvc.exe", "binary", ""}},
       }},
      {"protolint",
       {"protolint_0.56.4_linux_amd64.tar.gz", "protolint_0.56.4_linux_arm64.tar.gz",
        "protolint_0.56.4_darwin_amd64.tar.gz", "protolint_0.56.4_darwin_arm64.tar.gz",
        "protolint_0.56.4_windows_amd64.tar.gz", "protolint_0.56.4_windows_arm64.tar.gz",
        "checksums.txt"},
       {
           {"darwin/amd64",
            {"protolint_0.56.4_darwin_amd64.tar.gz", "tar.gz", "protolint-0.56.4/protolint"}},
           {"darwin/arm64",
            {"protolint_0.56.4_darwin_arm64.tar.gz", "tar.gz", "protolint-0.56.4/protolint"}},
           {"linux/amd64",
            {"protolint_0.56.4_linux_amd64.tar.gz", "tar.gz", "protolint-0.56.4/protolint"}},
           {"linux/arm64",
            {"protolint_0.56.4_linux_arm64.tar.gz", "tar.gz", "protolint-0.56.4/protolint"}},
           {"windows/amd64",
            {"protolint_0.56.4_windows_amd64.tar.gz", "tar.gz", "protolint-0.56.4/protolint.exe"}},
           {"windows/arm64",
            {"protolint_0.56.4_windows_arm64.tar.gz", "tar.gz", "protolint-0.56.4/protolint.exe"}},
       }},
      {"unfuck-ai-comments",
       {"unfuck-ai-comments_v0.9.3_linux_x86_64.tar.gz",
        "unfuck-ai-comments_v0.9.3_linux_arm64.tar.gz",
        "unfuck-ai-comments_v0.9.3_linux_arm.tar.gz",
        "unfuck-ai-comments_v0.9.3_macos_x86_64.tar.gz",
        "unfuck-ai-comments_v0.9.3_macos_arm64.tar.gz",
        "unfuck-ai-comments_v0.9.3_macos_arm.tar.gz", "unfuck-ai-comments_v0.9.3_win_x86_64.zip",
        "checksums.txt"},
       {
           {"darwin/amd64",
            {"unfuck-ai-comments_v0.9.3_macos_x86_64.tar.gz", "tar.gz",
             "unfuck-ai-comments-v0.9.3/unfuck-ai-comments"}},
           {"darwin/arm64",
            {"unfuck-ai-comments_v0.9.3_macos_arm64.tar.gz", "tar.gz",
             "unfuck-ai-comments-v0.9.3/unfuck-ai-comments"}},
           {"linux/amd64",
            {"unfuck-ai-comments_v0.9.3_linux_x86_64.tar.gz", "tar.gz",
             "unfuck-ai-comments-v0.9.3/unfuck-ai-comments"}},
           {"linux/arm64",
            {"unfuck-ai-comments_v0.9.3_linux_arm64.tar.gz", "tar.gz",
             "unfuck-ai-comments-v0.9.3/unfuck-ai-comments"}},
       }},
      {"utpm",
       {"utpm-x86_64-unknown-linux-gnu.tar.gz", "utpm-aarch64-unknown-linux-gnu.tar.gz",
        "utpm-x86_64-unknown-linux-musl.tar.gz", "utpm-x86_64-apple-darwin.tar.gz",
        "utpm-aarch64-apple-darwin.tar.gz", "utpm-x86_64-pc-windows-msvc.tar.gz",
        "utpm-aarch64-pc-windows-msvc.tar.gz"},
       {
           {"darwin/amd64", {"utpm-x86_64-apple-darwin.tar.gz", "tar.gz", "utpm"}},
           {"darwin/arm64", {"utpm-aarch64-apple-darwin.tar.gz", "tar.gz", "utpm"}},
           {"linux/amd64", {"utpm-x86_64-unknown-linux-gnu.tar.gz", "tar.gz", "utpm"}},
           {"linux/arm64", {"utpm-aarch64-unknown-linux-gnu.tar.gz", "tar.gz", "utpm"}},
           {"windows/amd64", {"utpm-x86_64-pc-windows-msvc.tar.gz", "tar.gz", "utpm.exe"}},
           {"windows/arm64", {"utpm-aarch64-pc-windows-msvc.tar.gz", "tar.gz", "utpm.exe"}},
       }},
  };
}

// Builds the assets as the release would offer them, taking owner, repository and tag from the pin
// file's own metadata. The address of a chosen asset can therefore be compared with the pinned
// one, and a tag that does not fit the pins shows up as a difference there.
std::vector<Asset> releaseAssets(const appstate::AppMetadata& meta,
                                 const std::vector<std::string>& names) {
  std::vector<Asset> out;
  for (const auto& n : names) {
    // All assets get the same media type, so nothing but the name, which also ends the URL, can
    // tell them apart. The values are positional and must follow the field order of Asset.
    out.push_back({n,
                   "https://github.com/" + meta.Owner + "/" + meta.Repo + "/releases/download/" +
                       meta.Tag + "/" + n,
                   1, "application/octet-stream", ""});
  }
  return out;
}

// Runs the whole chain for every release and pair: choose the asset, read its type, guess the
// inner path, resolve it against a listing, and compare the outcome with the expected pick and
// then with the pin, if there is one. A pair without a pick must fail in detection and must have
// no pin either.
TEST(RealReleases, EveryPairGetsItsAssetAndAgreesWithThePinFile) {
  // The pin file is read from the source tree, so the test does not depend on the directory it is
  // started in.
  auto state = appstate::Load(quillmere::testing::SourceDir() +
                              "/tests/unit/appstate/testdata/githubApps.json");
  // Nothing below can work without the state, hence an assertion that ends the test and not an
  // expectation that lets it go on.
  ASSERT_TRUE(state) << state.error().message();
  auto releases = realReleases();
  // Together with the lookup of each app below, equal counts mean that the two sets of apps are
  // the same, as no app is listed twice above. An app added to the pin file without a release here
  // is caught by this line alone.
  EXPECT_EQ(releases.size(), state->Apps.size());

  for (const auto& rel : releases) {
    SCOPED_TRACE(rel.app);
    // Must come before at(), which would throw for a missing app; this way the failure names the
    // app through the trace.
    ASSERT_EQ(state->Apps.count(rel.app), 1u);
    const auto& meta = state->Apps.at(rel.app);
    auto assets = releaseAssets(meta, rel.assets);
    // Uses operator[] and not at(), so, as with a standard map, an app that has no pins yet gets
    // an empty entry and each count() below is 0. This is also why state cannot be const.
    const auto& pinned = state->Binaries[rel.app].Binaries;

    // The binding names the two elements of each inner array, so os and arch are plain C strings.
    for (const auto& [os, arch] : kPairs) {
      // One operand has to be a std::string, because two C strings cannot be joined with "+".
      std::string pair = std::string(os) + "/" + arch;
      SCOPED_TRACE(pair);
      auto got = DetectBinary(assets, os, arch);
      auto want = rel.picks.find(pair);
      // No pick means that detection has to refuse. For hadolint on windows/arm64 the only windows
      // asset is an x86_64 build, so DetectBinary must return an error instead of that file.
      if (want == rel.picks.end()) {
        // The name in the message is read only if the expectation fails, that is, when got holds
        // an asset.
        EXPECT_FALSE(got) << "unexpectedly chose " << got->Name;
        // count(os) is asked first so that at(os) is reached only for an OS that has pins.
        EXPECT_FALSE(pinned.count(os) && pinned.at(os).count(arch))
            << "the pin file has a pin detection cannot make";
        // Beyond this point both got and want are dereferenced, and here neither can be.
        continue;
      }
      // A failure here ends the whole test, so the remaining pairs and releases are not checked in
      // that run. The comparisons that follow are expectations and let the run continue.
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->Name, want->second.asset);
      // The type is read from the chosen name and not from the asset's media type, which is the
      // same for all of them.
      std::string type = DetectContentType(got->Name);
      EXPECT_EQ(type, want->second.contentType);
      // The guess need not be the final path. For the linux/amd64 build of shellcheck the version
      // is taken as "v0.11.0.linux.x86_64", so the guess is
      // "shellcheck-v0.11.0.linux.x86_64/shellcheck", while the archive has the program under
      // "shellcheck-v0.11.0".
      auto derived = DetectBinaryPath(rel.app, got->Name, type, os);
      // These two types carry the program itself without a directory around it, so there must be
      // no guess and there is no listing to resolve. As the picks stand, only "binary" takes this
      // branch.
      if (type == "binary" || type == "gz") {
        EXPECT_FALSE(derived);
      } else {
        // The name only guesses; the archive (here its listing, with a
        // decoy script and some documents) decides the pinned path.
        std::vector<archive::Entry> listing = {
            {"LICENSE", archive::EntryType::Regular, 0644},
            {"scripts/install.sh", archive::EntryType::Regular, 0755},
            {want->second.binaryPath, archive::EntryType::Regular, 0755},
            {"README.md", archive::EntryType::Regular, 0644},
        };
        // The install script is executable as well, so outside Windows the rule of the only
        // executable cannot decide and a name has to. protolint's guess
        // "protolint-0.56.4/protolint" is in the listing as it is. For golangci-lint the folder
        // also carries the platform, so "golangci-lint-2.7.2/golangci-lint" fits by file name
        // only. For editorconfig-checker no entry has the app's name, and "bin/ec-linux-amd64" is
        // found because it is named like the asset.
        auto resolved = ResolveBinaryPath(got->Name, os, derived.value_or(""), listing);
        // The value is read on the next line, so a failed resolution has to stop the test here.
        ASSERT_TRUE(resolved) << resolved.error().message();
        EXPECT_EQ(*resolved, want->second.binaryPath);
      }

      // Where the pin file has a pin, it was made from the same asset.
      if (pinned.count(os) && pinned.at(os).count(arch)) {
        const auto& pin = pinned.at(os).at(arch);
        // Ties the pin to owner, repository, tag and file name at once, since the address is made
        // of all four.
        EXPECT_EQ(pin.URL, got->BrowserDownloadURL);
        EXPECT_EQ(pin.ContentType, type);
        // A bare binary has no path in the pin and an empty one in the pick; value_or("") makes
        // the two compare equal. For archives the pinned path must be the resolved one, not the
        // guess.
        EXPECT_EQ(pin.BinaryPath.value_or(""), want->second.binaryPath);
      }
    }
  }
}

}  // namespace
}  // namespace quillmere::assets
