// Tools that misbehave: floods of output, closed or abandoned pipes,
// ignored SIGPIPE, background children that keep the pipe open, and file
// names that a shell would split or a tool would read as options.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "e2e/fault_cases.hpp"

namespace quillmere::fault {
namespace {

using ::testing::HasSubstr;

void killPidFile(const std::string& path) {
  auto pid = strings::ParseInt(strings::TrimSpace(testing::ReadFile(path)));
  if (pid && *pid > 1) ::kill(static_cast<pid_t>(*pid), SIGKILL);
}

TEST(FaultProcess, TwentyMegabytesOfOutput) {
  long rss = CheckFloodOfOutput(20);
  ::testing::Test::RecordProperty("peak_rss_kb", static_cast<int>(rss));
}

TEST(FaultProcess, MisbehavingPipes) {
  testing::TempDir scratch;
  std::string sleeper = scratch.Sub("sleeper.pid"), writer = scratch.Sub("writer.pid");
  Repo r(ToolConfig({
      // Both output streams closed long before the tool ends.
      ShTool("closes", "echo before closing; exec >&- 2>&-; sleep 1; exit 3", "closes/*.txt"),
      // Keeps writing whatever happens to the pipe, and fails.
      ShTool("nopipe",
             "trap '' PIPE; i=0; while [ $i -lt 20000 ]; do echo line $i; i=$((i+1)); done; exit 4",
             "nopipe/*.txt"),
      // Leaves a child behind that holds the pipe open for minutes.
      ShTool("sleeper", "sleep 300 & echo $! > '" + sleeper + "'; echo parent done",
             "sleeper/*.txt"),
      // Leaves a child behind that writes to the pipe without end.
      ShTool("writer",
             "(trap '' PIPE; exec yes spam) & echo $! > '" + writer + "'; echo parent done",
             "writer/*.txt"),
      // What a child inherits from a quillmere that ignores SIGPIPE: the
      // mask of ignored standard signals (1-31) must be empty.
      ShTool("signals",
             "mask=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); "
             "echo \"ignored: $(( 0x$mask & 0x7fffffff ))\"; exit 5",
             "signals/*.txt"),
  }));
  for (const char* d : {"closes", "nopipe", "sleeper", "writer", "signals"})
    r.repo.Write(std::string(d) + "/a.txt", "a\n");
  // The shell makes SIGPIPE ignored and exec keeps it so for quillmere.
  auto c = Start({"/bin/sh", "-c", "trap '' PIPE; exec \"$0\" lint", testing::QuillmereBinary()},
                 r.repo.path(), r.Env(), r.home.Sub("out"), r.home.Sub("err"), true);
  auto f = Wait(c, std::chrono::seconds(120));
  killPidFile(sleeper);
  killPidFile(writer);
  ASSERT_TRUE(f.inTime) << "lint hung";
  std::string out = testing::ReadFile(c.outPath);
  EXPECT_EQ(f.exitCode, 1) << testing::ReadFile(c.errPath);
  for (const char* want : {"     Exit code: 3\n", "     │ before closing\n", "     Exit code: 4\n",
                           "     │ line 0\n", "     │ line 19999\n", "✅ sleeper (1 run,",
                           "✅ writer (1 run,", "     Exit code: 5\n", "     │ ignored: 0\n"})
    ExpectHas(out, want);
}

// Every awkward file name reaches the tool as one argument, byte for byte,
// in per-file and in batch mode, and the cache remembers them.
TEST(FaultProcess, AwkwardFileNamesArriveIntact) {
  const std::vector<std::string> names = {
      "with space.txt", "two  spaces .txt", "quote'single.txt", "quote\"double.txt",
      "new\nline.txt",  "tab\there.txt",    "-dash.txt",        "--option=x.txt",
      "sub dir/-v.txt", "bad\xff\xfe.txt",  "back\\slash.txt",  "$(echo nope).txt",
      "star*.txt",      "semi;colon.txt",   "ünïcode.txt",      "{files}.txt",
  };
  testing::TempDir logs;
  // Each call appends "CALL\0" and then every argument followed by a NUL.
  std::string record =
      "printf 'CALL\\0' >> \"$LOG\"; for a; do printf '%s\\0' \"$a\" >> \"$LOG\"; done";
  auto tool = [&](const std::string& name, const std::string& mode, const std::string& arg) {
    ToolSpec t{name, "sh", {"-c", record, "sh", arg}, mode, {"**/*.txt"}};
    t.env = {"LOG=" + logs.Sub(name + ".log")};
    return t;
  };
  Repo r(ToolConfig({tool("perfile", "per-file", "{file}"), tool("batch", "batch", "{files}")}));
  for (const auto& n : names) r.repo.Write(n, "x\n");

  auto calls = [&](const std::string& name) {
    std::vector<std::vector<std::string>> out;
    std::string log = testing::ReadFile(logs.Sub(name + ".log"));
    size_t pos = 0;
    while (pos < log.size()) {
      size_t end = log.find('\0', pos);
      std::string item = log.substr(pos, end - pos);
      pos = end + 1;
      if (item == "CALL")
        out.emplace_back();
      else if (!out.empty())
        out.back().push_back(item);
    }
    return out;
  };
  std::set<std::string> want(names.begin(), names.end());

  auto first = r.Run({"lint"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  auto perFile = calls("perfile");
  ASSERT_EQ(perFile.size(), names.size());
  std::set<std::string> seen;
  for (const auto& args : perFile) {
    ASSERT_EQ(args.size(), 1u);
    ASSERT_EQ(args[0].rfind(r.repo.path() + "/", 0), 0u) << args[0];
    seen.insert(args[0].substr(r.repo.path().size() + 1));
  }
  EXPECT_EQ(seen, want);
  auto batch = calls("batch");
  ASSERT_EQ(batch.size(), 1u);
  // Relative names that begin with "-" arrive as "./-…", never as options.
  std::set<std::string> wantRelative;
  for (const auto& n : names) wantRelative.insert(n[0] == '-' ? "./" + n : n);
  EXPECT_EQ(std::set<std::string>(batch[0].begin(), batch[0].end()), wantRelative);
  EXPECT_EQ(batch[0].size(), names.size());

  // Second run: everything is answered from the cache, nothing is started.
  auto second = r.Run({"lint"});
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("📊 Cache: 32 cached, 0 checked"));
  EXPECT_EQ(calls("perfile").size(), names.size());
  auto decoded = DecodeFile(r.CacheFile());
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->Entries.size(), names.size());

  // The debug log shows every name without breaking its lines.
  testing::WriteFile(r.repo.Sub("new\nline.txt"), "changed\n");
  auto debug = r.Run({"lint"}, {"QUILLMERE_LOG_LEVEL=debug"});
  EXPECT_EQ(debug.exitCode, 0) << debug.out << debug.err;
  for (const auto& line : strings::Split(debug.err, '\n')) {
    if (!line.empty()) {
      EXPECT_THAT(std::string(line), HasSubstr("DEBUG")) << line;
    }
  }
}

}  // namespace
}  // namespace quillmere::fault
