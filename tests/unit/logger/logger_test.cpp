#include "logger/logger.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace quillmere::logger {
namespace {

class CaptureSink : public Sink {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(Logger, LevelFilterColouredWordCallerAndFields) {
  auto sink = std::make_shared<CaptureSink>();
  Logger log(sink, Level::Info);
  log.Debug("hidden");
  log.Info("shown", {{"toolName", "eslint"}, {"fileCount", 3}});
  log.Warn("careful");
  ASSERT_EQ(sink->lines.size(), 2u);
  const std::string& line = sink->lines[0];
  EXPECT_NE(line.find("\t\x1b[34mINFO\x1b[0m\t"), std::string::npos);
  EXPECT_NE(line.find("logger/logger_test.cpp:"), std::string::npos);
  EXPECT_NE(line.find("\tshown\t{\"toolName\":\"eslint\",\"fileCount\":3}\n"), std::string::npos);
  EXPECT_NE(sink->lines[1].find("\x1b[33mWARN\x1b[0m"), std::string::npos);
  EXPECT_EQ(sink->lines[1].back(), '\n');
}

TEST(Logger, NamespacesNestFieldsAndComponentsSitBeside) {
  auto sink = std::make_shared<CaptureSink>();
  Logger root(sink, Level::Debug);
  root.Namespaced("runner").Debug("event", {{"durationMs", 12}});
  root.Namespaced("binmanager").Debug("empty");
  root.With("component", "cache").Debug("hit", {{"file", "a.go"}});
  ASSERT_EQ(sink->lines.size(), 3u);
  EXPECT_NE(sink->lines[0].find("\t{\"runner\":{\"durationMs\":12}}\n"), std::string::npos);
  EXPECT_NE(sink->lines[1].find("\t{\"binmanager\":{}}\n"), std::string::npos);
  EXPECT_NE(sink->lines[2].find("\t{\"component\":\"cache\",\"file\":\"a.go\"}\n"),
            std::string::npos);
  EXPECT_NE(sink->lines[0].find("\x1b[35mDEBUG\x1b[0m"), std::string::npos);
}

TEST(Logger, ParseLevel) {
  EXPECT_EQ(ParseLevel("dpanic"), Level::DPanic);
  EXPECT_EQ(ParseLevel("PANIC"), Level::Panic);
  EXPECT_EQ(ParseLevel("warning"), Level::Warn);
  EXPECT_EQ(ParseLevel("nope"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::logger
