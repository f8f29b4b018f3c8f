#include "binmanager/exec_app.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quillmere::binmanager {

namespace {

// Padding counts characters (UTF-8 sequences) while the width is in bytes.
size_t runeCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

Status execApp(const config::Config& cfg, const std::string& appName,
               const std::vector<std::string>& args) {
  BinManager registry = BinManager::New(&cfg.Apps);
  return registry.Exec(appName, args);
}

std::string formatToolList(std::vector<AppInfo> apps) {
  std::sort(apps.begin(), apps.end(),
            [](const AppInfo& a, const AppInfo& b) { return a.Name < b.Name; });
  size_t width = 0;
  for (const auto& a : apps) width = std::max(width, a.Name.size());
  std::string out = "Available tools:\n\n";
  for (const char* kind : {"binary", "uvx", "pnpm", "shell"}) {
    std::string group;
    for (const auto& a : apps) {
      if (a.Type != kind) continue;
      if (a.Type == "shell" && !a.Command.empty()) {
        group += "  " + a.Name + std::string(width - std::min(width, runeCount(a.Name)), ' ') +
                 "  " + a.Command + "\n";
      } else {
        group += "  " + a.Name + "\n";
      }
    }
    if (group.empty()) continue;
    out += fmt::format("[{}]\n", kind) + group + "\n";
  }
  return out;
}

Status listTools(const config::Config& cfg, std::FILE* out) {
  BinManager registry = BinManager::New(&cfg.Apps);
  std::string text = formatToolList(registry.GetAppsList());
  // Line by line, so a pipe reader sees whole lines as they come.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::fwrite(text.data() + start, 1, end - start, out);
    std::fflush(out);
    start = end;
  }
  if (std::ferror(out)) return Fail("failed to write tool list");
  return Ok();
}

}  // namespace quillmere::binmanager
