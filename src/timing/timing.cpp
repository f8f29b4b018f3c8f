#include "timing/timing.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "base/output.hpp"
#include "env/settings.hpp"

namespace quillmere::timing {

namespace {

const StopFunc& noop() {
  static const StopFunc f = [] {};
  return f;
}

int64_t since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

std::string rule(const char* ch) {
  std::string s;
  for (int i = 0; i < 63; ++i) s += ch;
  return s;
}

void printStage(std::string& out, const Stage& s, int indent) {
  out += fmt::format("{}{}: {}\n", std::string(static_cast<size_t>(indent) * 2, ' '), s.Name,
                     formatDuration(s.Duration));
  for (const auto& c : s.Children) printStage(out, c, indent + 1);
}

}  // namespace

std::string formatDuration(int64_t ns) {
  int64_t ms = ns / 1000000;
  if (ms >= 1000) {
    double secs = static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
    return fmt::format("{:.2f}s", secs);
  }
  return fmt::format("{}ms", ms);
}

Timings::Timings(bool enabled) : enabled_(enabled) {
  if (enabled_) started = std::chrono::steady_clock::now();
}

std::unique_ptr<Timings> Timings::New() { return NewWithEnabled(env::IsTimingsEnabled()); }
std::unique_ptr<Timings> Timings::NewWithEnabled(bool enabled) {
  return std::unique_ptr<Timings>(new Timings(enabled));
}

void Timings::append(Stage s) {
  std::lock_guard lock(mu);
  stages_.push_back(std::move(s));
}

StopFunc Timings::Start(const std::string& name) {
  if (!enabled_) return noop();
  auto begin = std::chrono::steady_clock::now();
  return [this, name, begin] { append(Stage{name, since(begin), {}}); };
}

std::unique_ptr<ChildTimings> Timings::StartWithChildren(const std::string& name) {
  auto c = std::make_unique<ChildTimings>();
  if (!enabled_) return c;
  c->enabled = true;
  c->parent = this;
  c->name = name;
  c->started = std::chrono::steady_clock::now();
  return c;
}

StopFunc ChildTimings::StartChild(const std::string& childName) {
  if (!enabled) return noop();
  auto begin = std::chrono::steady_clock::now();
  return [this, childName, begin] {
    int64_t d = since(begin);
    std::lock_guard lock(mu);
    children.push_back(Stage{childName, d, {}});
  };
}

void ChildTimings::End() {
  if (!enabled) return;
  parent->append(Stage{name, since(started), children});
}

std::vector<Stage> Timings::stages() const {
  std::lock_guard lock(mu);
  return stages_;
}

std::string Timings::Format() const {
  if (!enabled_ || stages_.empty()) return {};
  std::string out = "\n";
  out += rule("═");
  out += "\n⏱  Timing Statistics\n";
  out += rule("═");
  out += "\n\n";
  for (const auto& s : stages_) printStage(out, s, 0);
  out += rule("─") + "\n";
  out += fmt::format("Total: {}\n", formatDuration(since(started)));
  out += rule("─") + "\n";
  return out;
}

void Timings::Print() const {
  std::string text = Format();
  if (text.empty()) return;
  output::Say(text);
}

}  // namespace quillmere::timing
