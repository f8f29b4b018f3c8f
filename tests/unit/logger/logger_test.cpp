/*
 * Checks the text of log lines by catching them in a sink held in memory. A logger drops messages
 * below its level, formats the rest and hands each to the sink as one finished line; derived
 * loggers add a namespace or a field and write to the same sink.
 */
#include "logger/logger.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace quillmere::logger {
namespace {

class CaptureSink : public Sink {
 public:
  explicit CaptureSink(bool colour = false) : colour_(colour) {}
  bool Colour() const override { return colour_; }
  // The view is copied into a string, so the line can be examined after the logger's call has
  // returned. The lock keeps the list whole if several threads write.
  void Write(std::string_view line) override {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;

 private:
  bool colour_;
};

TEST(Logger, LevelFilterColouredWordCallerAndFields) {
  auto sink = std::make_shared<CaptureSink>(/*colour=*/true);
  // Debug lies below this level, so only two of the three calls reach the sink.
  Logger log(sink, Level::Info);
  log.Debug("hidden");
  log.Info("shown", {{"toolName", "eslint"}, {"fileCount", 3}});
  log.Warn("careful");
  ASSERT_EQ(sink->lines.size(), 2u);
  const std::string& line = sink->lines[0];
  EXPECT_NE(line.find("\t\x1b[34mINFO\x1b[0m\tshown\t"), std::string::npos) << line;
  EXPECT_EQ(line.find("logger_test.cpp"), std::string::npos) << line;
  EXPECT_NE(line.find("\tshown\t{\"toolName\":\"eslint\",\"fileCount\":3}\n"), std::string::npos);
  EXPECT_NE(sink->lines[1].find("\x1b[33mWARN\x1b[0m"), std::string::npos);
  EXPECT_EQ(sink->lines[1].back(), '\n');

  // The source position only at debug level, colour only where the sink
  // allows it.
  auto plain = std::make_shared<CaptureSink>();
  Logger debug(plain, Level::Debug);
  debug.Info("shown");
  ASSERT_EQ(plain->lines.size(), 1u);
  // The position shows the last directory and the file name, not the full path; the line number is
  // left open so that edits here do not break the test.
  EXPECT_NE(plain->lines[0].find("\tINFO\tlogger/logger_test.cpp:"), std::string::npos)
      << plain->lines[0];
  EXPECT_EQ(plain->lines[0].find('\x1b'), std::string::npos);
}

TEST(Logger, NamespacesNestFieldsAndComponentsSitBeside) {
  auto sink = std::make_shared<CaptureSink>(/*colour=*/true);
  Logger root(sink, Level::Debug);
  root.Namespaced("runner").Debug("event", {{"durationMs", 12}});
  // A namespace without fields still appears, as an empty object.
  root.Namespaced("binmanager").Debug("empty");
  // With adds its field at the top level, beside those of the call, while a namespace wraps them.
  root.With("component", "cache").Debug("hit", {{"file", "a.go"}});
  ASSERT_EQ(sink->lines.size(), 3u);
  EXPECT_NE(sink->lines[0].find("\t{\"runner\":{\"durationMs\":12}}\n"), std::string::npos);
  EXPECT_NE(sink->lines[1].find("\t{\"binmanager\":{}}\n"), std::string::npos);
  EXPECT_NE(sink->lines[2].find("\t{\"component\":\"cache\",\"file\":\"a.go\"}\n"),
            std::string::npos);
  EXPECT_NE(sink->lines[0].find("\x1b[35mDEBUG\x1b[0m"), std::string::npos);
}

// Case does not matter, warning is accepted for Warn, and an unknown word gives nullopt, not a
// default level.
TEST(Logger, ParseLevel) {
  EXPECT_EQ(ParseLevel("dpanic"), Level::DPanic);
  EXPECT_EQ(ParseLevel("PANIC"), Level::Panic);
  EXPECT_EQ(ParseLevel("warning"), Level::Warn);
  EXPECT_EQ(ParseLevel("nope"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::logger
