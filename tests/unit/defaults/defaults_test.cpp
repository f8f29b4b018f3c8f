/*
 * Compares the built-in type definitions and default script with the files under
 * QUILLMERE_SOURCE_DIR, and checks the pin table in defaults/githubApps.json for consistency. The
 * files are read at run time, so the source tree has to be present where the tests run. Moving an
 * app to a new tag touches several checks at once: the expected tag list, the app's configHash,
 * the release prefix of its URLs and possibly the total number of pins.
 */
#include "defaults/defaults.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/json_writer.hpp"
#include "base/sha256.hpp"
#include "support/support.hpp"

namespace quillmere::defaults {
namespace {

using nlohmann::ordered_json;

std::string SourceFile(const std::string& rel) {
  return testing::ReadFile(std::string(QUILLMERE_SOURCE_DIR) + "/" + rel);
}

std::string Sha256Hex(const std::string& text) { return sha256::HexOf(text); }

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Uppercase digits are refused, so a hash has
// just one accepted spelling.
bool IsLowerHex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(DefaultTexts, TypeDefinitionsAreTheSourceFileByteForByte) {
  std::string_view dts = DefaultConfigDTS();
  // Stops the test on an empty text, for which the call to back() below would be undefined.
  ASSERT_FALSE(dts.empty());
  EXPECT_EQ(dts, SourceFile("defaults/config.d.ts"));
  EXPECT_EQ(dts.back(), '\n');
  EXPECT_NE(dts.find("declare global {"), std::string_view::npos);
  // The closing export makes the definitions a module, which TypeScript requires before it accepts
  // a declare global block.
  EXPECT_TRUE(dts.ends_with("}\n\nexport {};\n"));
}

TEST(DefaultTexts, ScriptIsTheJoinedSourcesAndDefinesGetConfig) {
  std::string script(DefaultConfigScript());
  EXPECT_TRUE(script.starts_with("// @ts-nocheck\n// prettier-ignore\n/* eslint-disable */\n"));
  EXPECT_NE(script.find("\nfunction getConfig(config) {"), std::string::npos);
  EXPECT_NE(script.find("\nglobalThis.getConfig = getConfig;\n"), std::string::npos);
  EXPECT_EQ(script.back(), '\n');

  // The pin table is carried verbatim, and the sources follow it in order.
  std::string pins = SourceFile("defaults/githubApps.json");
  // Drops the file's final newline, because in the script a semicolon follows the table directly.
  pins.pop_back();
  size_t at = script.find("const githubApps = " + pins + ";\n");
  ASSERT_NE(at, std::string::npos);
  for (const char* src :
       {"apps.js", "ignore.js", "cmdInit.js", "hooks.js", "project.js", "tools.js", "main.js"}) {
    SCOPED_TRACE(src);
    // The search starts at the previous match, so a source placed out of order is not found.
    // Together with the strict comparison below, this fixes the order of the seven files after the
    // pin table.
    size_t next = script.find(SourceFile(std::string("defaults/") + src), at);
    // Has to stop the test here, or npos would become the starting point of the next search.
    ASSERT_NE(next, std::string::npos);
    EXPECT_GT(next, at);
    at = next;
  }
  // Nothing in the script reaches for a module system or the file system.
  for (const char* banned : {"\nimport ", "\nexport ", "require(", "process."}) {
    SCOPED_TRACE(banned);
    EXPECT_EQ(script.find(banned), std::string::npos);
  }
}

TEST(PinTable, ThirteenAppsAtTheirTagsWithConfigHashes) {
  std::string text = SourceFile("defaults/githubApps.json");
  ordered_json state = ordered_json::parse(text);
  const std::map<std::string, std::string> tags = {
      {"dotenv-linter", "v4.0.0"}, {"editorconfig-checker", "v3.6.0"},
      {"golangci-lint", "v2.7.2"}, {"hadolint", "v2.14.0"},
      {"lefthook", "v2.0.12"},     {"protolint", "v0.56.4"},
      {"shellcheck", "v0.11.0"},   {"shfmt", "v3.12.0"},
      {"tflint", "v0.60.0"},       {"typst", "v0.14.2"},
      {"typstyle", "v0.14.0"},     {"unfuck-ai-comments", "v0.9.3"},
      {"utpm", "v0.2.0"},
  };
  // Equal sizes here, together with the lookup of each listed app below, mean that the table holds
  // exactly these apps. A new app needs an entry in the list above as well.
  ASSERT_EQ(state["apps"].size(), tags.size());
  ASSERT_EQ(state["binaries"].size(), tags.size());
  for (const auto& [app, tag] : tags) {
    SCOPED_TRACE(app);
    // at() throws on a missing key, whereas indexing would add a null entry to the table under
    // test.
    const auto& meta = state["apps"].at(app);
    EXPECT_EQ(meta.at("tag"), tag);
    std::string owner = meta.at("owner"), repo = meta.at("repo");
    const auto& entry = state["binaries"].at(app);
    const auto& pins = entry.at("binaries");
    // A hash claims the pins were taken for this owner/repo/tag; an app
    // without any verified pin carries none, so a refresh detects it.
    if (pins.empty()) {
      EXPECT_FALSE(entry.contains("configHash"));
    } else {
      // The hash covers owner, repo and tag joined by colons, and none of the pins. Changing the
      // tag without taking new pins and a new hash therefore fails here.
      EXPECT_EQ(entry.at("configHash"), Sha256Hex(owner + ":" + repo + ":" + tag));
    }
  }
  // Known values, for cross-checking other implementations of the hash.
  EXPECT_EQ(Sha256Hex("evilmartians:lefthook:v2.0.12"),
            "29080598cfcb8412e96d94f929482a1b51b89115bb3108a09dd70fb9bc94c96a");
}

TEST(PinTable, EveryPinIsWellFormedForItsRelease) {
  ordered_json state = ordered_json::parse(SourceFile("defaults/githubApps.json"));
  const std::set<std::string> oses = {"darwin", "freebsd", "linux", "windows"};
  const std::set<std::string> arches = {"amd64", "arm64"};
  const std::set<std::string> archives = {"tar.gz", "tar.xz", "zip"};
  const std::set<std::string> singles = {"binary", "gz"};
  int count = 0;
  for (const auto& [app, entry] : state["binaries"].items()) {
    const auto& meta = state["apps"].at(app);
    // The tag is part of the prefix, so a URL left over from an earlier release fails even if its
    // host and repository are right.
    std::string prefix = "https://github.com/" + meta.at("owner").get<std::string>() + "/" +
                         meta.at("repo").get<std::string>() + "/releases/download/" +
                         meta.at("tag").get<std::string>() + "/";
    for (const auto& [os, byArch] : entry.at("binaries").items()) {
      EXPECT_TRUE(oses.contains(os)) << app << " " << os;
      for (const auto& [arch, pin] : byArch.items()) {
        SCOPED_TRACE(app + " " + os + "/" + arch);
        ++count;
        EXPECT_TRUE(arches.contains(arch));
        EXPECT_TRUE(pin.at("url").get<std::string>().starts_with(prefix));
        EXPECT_TRUE(IsLowerHex64(pin.at("hash")));
        EXPECT_FALSE(pin.contains("hashType"));
        std::string type = pin.at("contentType");
        EXPECT_TRUE(archives.contains(type) || singles.contains(type)) << type;
        // An archive has to say which file inside it is the program. A plain binary or a gz file
        // holds just one, so a path there is an error.
        EXPECT_EQ(pin.contains("binaryPath"), archives.contains(type));
        // The order of the fields is checked too, which works because ordered_json keeps them as
        // they stand in the file.
        std::vector<std::string> keys;
        for (const auto& [k, v] : pin.items()) keys.push_back(k);
        std::vector<std::string> order = {"url", "hash", "contentType"};
        if (pin.contains("binaryPath")) order.push_back("binaryPath");
        EXPECT_EQ(keys, order);
      }
    }
  }
  // A fixed total catches a platform that disappears without notice, and has to be updated when a
  // pin is added or removed on purpose.
  EXPECT_EQ(count, 45);
  // lefthook is the one required app: it must be available on the common desktops.
  for (const char* os : {"darwin", "linux", "windows"}) {
    for (const char* arch : {"amd64", "arm64"}) {
      // Indexing a missing system yields null, for which contains() returns false, so a gap shows
      // up as a failed check and not as an exception.
      EXPECT_TRUE(state["binaries"]["lefthook"]["binaries"][os].contains(arch))
          << os << "/" << arch;
    }
  }
}

TEST(PinTable, WritingItBackReproducesTheFile) {
  std::string text = SourceFile("defaults/githubApps.json");
  ordered_json state = ordered_json::parse(text);
  // The writer ends without a newline, so one is added to match the file. Parsing into
  // ordered_json matters here: the sorting json type would put contentType before url and change
  // the text.
  EXPECT_EQ(json::Write(state) + "\n", text);
  // Map keys are in byte order, so sorting changes nothing above the pins.
  for (const char* section : {"apps", "binaries"}) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : state[section].items()) keys.push_back(k);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << section;
  }
}

}  // namespace
}  // namespace quillmere::defaults
