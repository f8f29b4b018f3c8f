#include "binmanager/exec_app.hpp"

#include <cstdio>

#include <gtest/gtest.h>

namespace quillmere::binmanager {
namespace {

std::string listed(const config::Config& cfg) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = ::open_memstream(&buf, &len);
  auto st = listTools(cfg, f);
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  EXPECT_TRUE(st);
  return out;
}

TEST(ListTools, EmptyConfigurationPrintsOnlyTheHeading) {
  EXPECT_EQ(listed(config::Config{}), "Available tools:\n\n");
}

TEST(ListTools, GroupsByKindSortedByBytesWithShellCommandsAligned) {
  config::Config cfg;
  cfg.Apps["shellcheck"].Binary = config::AppConfigBinary{};
  cfg.Apps["Zeta"].Binary = config::AppConfigBinary{};
  cfg.Apps["a-very-long-app-name"].Pnpm = config::AppConfigPNPM{"prettier", ""};
  cfg.Apps["yamllint"].Uvx = config::AppConfigUVX{"yamllint", "1.0"};
  cfg.Apps["mk"].Shell = config::AppConfigShell{"make", {"-s"}, {}};
  cfg.Apps["go"].Shell = config::AppConfigShell{"go", {}, {}};
  cfg.Apps["nameless"].Shell = config::AppConfigShell{"", {}, {}};
  cfg.Apps["broken"] = config::App{};
  EXPECT_EQ(listed(cfg),
            "Available tools:\n"
            "\n"
            "[binary]\n"
            "  Zeta\n"
            "  shellcheck\n"
            "\n"
            "[uvx]\n"
            "  yamllint\n"
            "\n"
            "[pnpm]\n"
            "  a-very-long-app-name\n"
            "\n"
            "[shell]\n"
            "  go                    go\n"
            "  mk                    make\n"
            "  nameless\n"
            "\n");
}

TEST(ExecApp, RunsFromTheConfigurationsApps) {
  config::Config cfg;
  cfg.Apps["ok"].Shell = config::AppConfigShell{"true", {}, {}};
  cfg.Apps["no"].Shell = config::AppConfigShell{"false", {}, {}};
  EXPECT_EQ(*execApp(cfg, "ok", {}), 0);
  EXPECT_EQ(*execApp(cfg, "no", {}), 1);
  EXPECT_EQ(execApp(cfg, "ghost", {"--version"}).error().message(),
            "app 'ghost' not found in registry");
}

}  // namespace
}  // namespace quillmere::binmanager
