#include <cstdlib>

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "binmanager/hash.hpp"
#include "fixture.hpp"

namespace quillmere::binmanager::test {
namespace {

TEST(Syslist, ParsersAcceptExactNamesOnly) {
  struct Case {
    std::string in;
    bool osOk, archOk;
  } cases[] = {{"linux", true, false},  {"windows", true, false},     {"wasip1", true, false},
               {"Linux", false, false}, {"", false, false},           {"amd64", false, true},
               {"386", false, true},    {"mips64p32le", false, true}, {"x86_64", false, false},
               {"AMD64", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto os = GetOsTypeFromString(c.in);
    auto arch = GetArchTypeFromString(c.in);
    EXPECT_EQ(bool(os), c.osOk);
    EXPECT_EQ(bool(arch), c.archOk);
    if (os) {
      EXPECT_EQ(*os, c.in);
    } else {
      EXPECT_EQ(os.error().message(), "unknown OS type: " + c.in);
    }
    if (!arch) {
      EXPECT_EQ(arch.error().message(), "unknown architecture type: " + c.in);
    }
  }
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(HostOsName(), "linux");
  EXPECT_EQ(HostArchName(), "amd64");
#endif
  EXPECT_TRUE(HostOsType());
  EXPECT_TRUE(HostArchType());
}

TEST(Hash, KnownDigestsOfEveryType) {
  struct Case {
    std::string type, hex;
  } cases[] = {
      {"md5", "900150983cd24fb0d6963f7d28e17f72"},
      {"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha384",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c"
       "825a7"},
      {"sha512",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd454d4423643ce80e2"
       "a9ac94fa54ca49f"},
      {"blake2b", "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto h = NewHasher(c.type);
    ASSERT_TRUE(h) << h.error().message();
    (*h)->Update("a");
    (*h)->Update("bc");
    EXPECT_EQ((*h)->HexDigest(), c.hex);
  }
  EXPECT_EQ(Sha256Hex("abc"), cases[2].hex);
  EXPECT_EQ(*Blake2b256Hex("abc"), cases[5].hex);
  for (std::string bad : {"SHA256", "blake2b-512", "crc32", ""}) {
    auto h = NewHasher(bad);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message(), "unsupported hash type: " + bad);
  }
}

config::App ShellApp(std::string name, std::vector<std::string> args = {},
                     std::map<std::string, std::string> env = {}) {
  config::App a;
  a.Shell = config::AppConfigShell{std::move(name), std::move(args), std::move(env)};
  return a;
}

class RegistryTest : public CacheTest {
 protected:
  BinManager registry() { return BinManager::New(&apps); }
  config::MapOfApps apps;
};

TEST_F(RegistryTest, BinaryInfoErrorsInOrder) {
  config::App pinned;
  pinned.Binary = config::AppConfigBinary{};
  pinned.Binary->Binaries["linux"]["arm64"] = Pin("u", "h", "binary");
  pinned.Binary->Binaries["windows"]["amd64"] = Pin("u", "h", "binary");
  apps["pinned"] = pinned;
  apps["uv"].Uvx = config::AppConfigUVX{"yamllint", "1.0"};
  struct Case {
    std::string name, os, arch, message;
  } cases[] = {
      {"nope", "linux", "amd64", "binary 'nope' not found in registry"},
      {"uv", "linux", "amd64", "app 'uv' is not a binary type"},
      {"pinned", "darwin", "arm64",
       "binary 'pinned' is not available for OS 'darwin' (pinned platforms: linux/arm64, "
       "windows/amd64)"},
      {"pinned", "linux", "amd64",
       "binary 'pinned' is not available for OS 'linux' and architecture 'amd64' (pinned "
       "platforms: linux/arm64, windows/amd64)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto info = registry().getBinaryInfo(c.name, c.os, c.arch);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), c.message);
    auto path = registry().getBinaryPath(c.name, c.os, c.arch);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), c.message);
  }
  auto ok = registry().getBinaryPath("pinned", "linux", "arm64");
  ASSERT_TRUE(ok);
  EXPECT_EQ(fs::Dir(*ok), cacheDir() + "/.bin/pinned");
  EXPECT_FALSE(PathExists(cacheDir()));  // pure computation

  // The name is a directory of the cache: it may not leave it.
  for (std::string bad : {"..", ".", "a/b", "../../etc"}) {
    SCOPED_TRACE(bad);
    apps[bad] = pinned;
    auto p = registry().getBinaryPath(bad, "linux", "arm64");
    ASSERT_FALSE(p) << *p;
    EXPECT_EQ(p.error().message(),
              "app name '" + bad + "' cannot be used as a cache directory name");
    EXPECT_EQ(registry().GetCommandInfo(bad).error().message(),
              "app name '" + bad + "' cannot be used as a cache directory name");
    apps.erase(bad);
  }

  // An absent map acts as an empty registry.
  EXPECT_EQ(BinManager::New(nullptr).GetCommandInfo("x").error().message(),
            "app 'x' not found in registry");
  EXPECT_TRUE(BinManager().GetAppsList().empty());
}

TEST_F(RegistryTest, CommandInfoByKind) {
  config::App both = ShellApp("ruff-wrapper", {"check"}, {{"A", "1"}});
  both.Binary = config::AppConfigBinary{};
  apps["both"] = both;
  apps["bare-shell"] = ShellApp("make");
  apps["uv"].Uvx = config::AppConfigUVX{"yamllint", "1.37.1"};
  apps["uv-latest"].Uvx = config::AppConfigUVX{"yamllint", ""};
  apps["pn"].Pnpm = config::AppConfigPNPM{"prettier", "3.3.3"};
  apps["pn-latest"].Pnpm = config::AppConfigPNPM{"prettier", ""};
  apps["empty"] = config::App{};

  struct Case {
    std::string name, type, command;
    std::vector<std::string> args;
  } cases[] = {
      {"both", "shell", "ruff-wrapper", {"check"}},
      {"bare-shell", "shell", "make", {}},
      {"uv", "uvx", "uvx", {"yamllint==1.37.1"}},
      {"uv-latest", "uvx", "uvx", {"yamllint"}},
      {"pn", "pnpm", "pnpm", {"dlx", "prettier@3.3.3"}},
      {"pn-latest", "pnpm", "pnpm", {"dlx", "prettier"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = registry().GetCommandInfo(c.name);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->Type, c.type);
    EXPECT_EQ(info->Command, c.command);
    EXPECT_EQ(info->Args, c.args);
  }
  EXPECT_EQ(registry().GetCommandInfo("both")->Env,
            (std::map<std::string, std::string>{{"A", "1"}}));
  EXPECT_EQ(registry().GetCommandInfo("empty").error().message(),
            "app 'empty' has no valid configuration");
  EXPECT_EQ(registry().GetCommandInfo("ghost").error().message(),
            "app 'ghost' not found in registry");

  // Listing decides the kind in its own order: binary first.
  std::map<std::string, std::pair<std::string, std::string>> listed;
  for (const auto& a : registry().GetAppsList()) listed[a.Name] = {a.Type, a.Command};
  EXPECT_EQ(listed["both"], std::make_pair(std::string("binary"), std::string()));
  EXPECT_EQ(listed["bare-shell"], std::make_pair(std::string("shell"), std::string("make")));
  EXPECT_EQ(listed["pn"].first, "pnpm");
  EXPECT_EQ(listed["empty"].first, "unknown");
  EXPECT_EQ(listed.size(), apps.size());
}

TEST_F(RegistryTest, CommandInfoOfABinaryDownloadsItOnFirstUse) {
  std::string body = "#!/bin/sh\necho hi\n";
  server.Serve("/b", body);
  apps["b"] = HostBinaryApp(Pin(server.URL("/b"), Sha256Hex(body), "binary"));
  auto info = registry().GetCommandInfo("b");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->Type, "binary");
  EXPECT_TRUE(info->Args.empty());
  EXPECT_EQ(testing::ReadFile(info->Command), body);

  config::App elsewhere;
  elsewhere.Binary = config::AppConfigBinary{};
  elsewhere.Binary->Binaries["plan9"]["amd64"] = Pin("u", "h", "binary");
  apps["elsewhere"] = elsewhere;
  EXPECT_EQ(registry().GetCommandInfo("elsewhere").error().message(),
            "binary 'elsewhere' is not available for OS '" + std::string(HostOsName()) +
                "' (pinned platforms: plan9/amd64)");
}

// Runs the app and returns what the child wrote to the file named by its last argument.
class ExecTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    const char* ci = std::getenv("CI");
    if (ci) oldCi_ = ci;
    ::setenv("CI", "false", 1);
  }
  void TearDown() override {
    if (oldCi_)
      ::setenv("CI", oldCi_->c_str(), 1);
    else
      ::unsetenv("CI");
    RegistryTest::TearDown();
  }
  std::optional<std::string> oldCi_;
};

TEST_F(ExecTest, ChildSeesCiTrueOnceAndTheShellAppEnv) {
  std::string out = tmp.Sub("env.txt");
  apps["dump"] =
      ShellApp("sh", {"-c", "env > \"$0\"; echo \"$@\" >> \"$0\""}, {{"QM_EXTRA", "yes"}});
  ASSERT_TRUE(registry().Exec("dump", {out, "a b", "c"}));
  std::string env = testing::ReadFile(out);
  EXPECT_NE(env.find("\nCI=true\n"), std::string::npos);
  size_t ciCount = 0;
  for (const auto& line : strings::Split(env, '\n')) ciCount += strings::StartsWith(line, "CI=");
  EXPECT_EQ(ciCount, 1u);
  EXPECT_NE(env.find("\nQM_EXTRA=yes\n"), std::string::npos);
  EXPECT_NE(env.find("\na b c\n"), std::string::npos);

  // The app's own env may override CI.
  apps["dump"] = ShellApp("sh", {"-c", "env > \"$0\""}, {{"CI", "custom"}});
  ASSERT_TRUE(registry().Exec("dump", {out}));
  env = testing::ReadFile(out);
  EXPECT_NE(env.find("CI=custom\n"), std::string::npos);
  EXPECT_EQ(env.find("CI=true"), std::string::npos);
}

TEST_F(ExecTest, FailuresAreWrapped) {
  apps["fails"] = ShellApp("sh", {"-c", "exit 3"});
  apps["missing"] = ShellApp("/nonexistent/program");
  apps["uv"].Uvx = config::AppConfigUVX{"yamllint", ""};
  EXPECT_EQ(registry().Exec("fails", {}).error().message(),
            "failed to execute fails: exit status 3");
  EXPECT_EQ(
      registry().Exec("missing", {}).error().message().rfind("failed to execute missing: ", 0), 0u);
  EXPECT_EQ(registry().Exec("uv", {}).error().message(),
            "failed to get binary path for uv: app 'uv' is not a binary type");
  EXPECT_EQ(registry().Exec("ghost", {}).error().message(), "app 'ghost' not found in registry");
}

// Run hands back the app's own status, a signal as 128+N, and keeps errors
// for apps that cannot start.
TEST_F(ExecTest, RunReturnsTheAppsOwnStatus) {
  apps["three"] = ShellApp("sh", {"-c", "exit 3"});
  apps["killed"] = ShellApp("sh", {"-c", "kill -KILL $$"});
  apps["fine"] = ShellApp("true");
  apps["missing"] = ShellApp("/nonexistent/program");
  EXPECT_EQ(*registry().Run("three", {}), 3);
  EXPECT_EQ(*registry().Run("killed", {}), 137);
  EXPECT_EQ(*registry().Run("fine", {}), 0);
  EXPECT_EQ(registry().Exec("killed", {}).error().message(),
            "failed to execute killed: signal: killed");
  auto missing = registry().Run("missing", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("failed to execute missing: ", 0), 0u);
}

TEST_F(ExecTest, RunsADownloadedBinaryWithTheCallersArguments) {
  std::string body = "#!/bin/sh\necho \"bin:$*:$CI\" > \"$1\"\n";
  server.Serve("/tool", body);
  apps["tool"] = HostBinaryApp(Pin(server.URL("/tool"), Sha256Hex(body), "binary"));
  std::string out = tmp.Sub("out.txt");
  ASSERT_TRUE(registry().Exec("tool", {out, "--version"}));
  EXPECT_EQ(testing::ReadFile(out), "bin:" + out + " --version:true\n");
}

}  // namespace
}  // namespace quillmere::binmanager::test
