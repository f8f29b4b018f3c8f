#include "engine/console.hpp"

#include <cstdio>

#include "base/output.hpp"
#include "engine/host.hpp"

namespace quillmere::engine {

std::string ConsoleLine(const std::string& tag, const std::vector<std::string>& args) {
  std::string line = tag;
  line += " [";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    line += args[i];
  }
  line += "]\n";
  return line;
}

namespace {
thread_local ConsoleCapture* tCapture = nullptr;
}  // namespace

ConsoleCapture::ConsoleCapture() : outer_(tCapture) { tCapture = this; }
ConsoleCapture::~ConsoleCapture() { tCapture = outer_; }

void KeepConsoleLine(const std::string& line) {
  if (tCapture) tCapture->text_ += line;
}

void InstallConsole(JSContextRef ctx) {
  JSObjectRef console = JSObjectMake(ctx, nullptr, nullptr);
  const std::pair<const char*, const char*> methods[] = {
      {"log", "[JS LOG]"},     {"info", "[JS INFO]"},   {"warn", "[JS WARN]"},
      {"error", "[JS ERROR]"}, {"debug", "[JS DEBUG]"},
  };
  for (const auto& [name, tag] : methods) {
    std::string t = tag;
    SetProperty(ctx, console, name,
                MakeHostFunction(ctx, std::string("console.") + name,
                                 [t](HostCall& call) -> Result<JSValueRef> {
                                   std::vector<std::string> parts;
                                   parts.reserve(call.size());
                                   for (size_t i = 0; i < call.size(); ++i)
                                     parts.push_back(TRY(call.ArgString(i)));
                                   std::string line = ConsoleLine(t, parts);
                                   output::SayVerbatim(line);
                                   KeepConsoleLine(line);
                                   return JSValueMakeUndefined(call.ctx());
                                 }));
  }
  SetProperty(ctx, JSContextGetGlobalObject(ctx), "console", console);
}

}  // namespace quillmere::engine
