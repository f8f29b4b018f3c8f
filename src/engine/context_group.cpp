// The context group every engine shares, and the script time limit its
// watchdog keeps.
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/interrupt.hpp"
#include "engine/host.hpp"
#include "engine/jsc_loader.hpp"
#include "env/settings.hpp"

// Exported by JavaScriptCore without a public header: a group's watchdog,
// which asks `callback` whether to end a script once it has run for `limit`
// seconds of CPU time since it was entered. The answer is asked for once.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                         JSShouldTerminateCallback callback, void* context);
}

namespace quillmere::engine {

namespace {

// ---- script time limit ----
//
// Every script a context runs through Eval or Call must end within the
// configured limit: the group's watchdog ends it, and the contexts running a
// script are kept here so that the error can say why it ended.
enum class Ended { No, TimedOut, Interrupted };

struct Running {
  int depth = 0;
  Ended ended = Ended::No;
};

std::mutex gRunningMu;
std::unordered_map<JSGlobalContextRef, Running>& running() {
  static auto* m = new std::unordered_map<JSGlobalContextRef, Running>();
  return *m;
}

bool shouldTerminate(JSContextRef ctx, void*) {
  JSGlobalContextRef global = JSContextGetGlobalContext(ctx);
  std::lock_guard lock(gRunningMu);
  auto it = running().find(global);
  if (it != running().end())
    it->second.ended = interrupt::Token().stop_requested() ? Ended::Interrupted : Ended::TimedOut;
  return true;
}

}  // namespace

ScriptClock::ScriptClock(JSGlobalContextRef ctx) : ctx_(ctx) {
  std::lock_guard lock(gRunningMu);
  Running& r = running()[ctx_];
  if (r.depth++ == 0) r.ended = Ended::No;
}

ScriptClock::~ScriptClock() {
  std::lock_guard lock(gRunningMu);
  auto it = running().find(ctx_);
  if (it != running().end() && --it->second.depth == 0) running().erase(it);
}

std::optional<Error> ScriptClock::ended() const {
  std::lock_guard lock(gRunningMu);
  auto it = running().find(ctx_);
  if (it == running().end()) return std::nullopt;
  switch (it->second.ended) {
    case Ended::TimedOut:
      return Error(fmt::format(
          "the script ran longer than {}s of CPU time and was stopped (raise the limit with {})",
          env::GetConfigTimeout(), env::ConfigTimeoutVar().Name));
    case Ended::Interrupted:
      return Error("the script was interrupted", ErrorKind::Canceled);
    case Ended::No:
      break;
  }
  return std::nullopt;
}

// Every engine's context lives in one group, created on first use.
JSContextGroupRef ContextGroup() {
  static JSContextGroupRef group = [] {
    JSContextGroupRef g = JSContextGroupCreate();
    JSContextGroupSetExecutionTimeLimit(g, static_cast<double>(env::GetConfigTimeout()),
                                        shouldTerminate, nullptr);
    return g;
  }();
  return group;
}

std::jthread PrepareInBackground() {
  return std::jthread([] {
    if (LoadJavaScriptCore()) (void)ContextGroup();
  });
}

}  // namespace quillmere::engine
