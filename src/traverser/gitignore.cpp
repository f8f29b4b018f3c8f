#include "traverser/gitignore.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/fs.hpp"
#include "base/task_group.hpp"
#include "traverser/paths.hpp"

namespace quillmere::traverser {

namespace {

// Misuse of the rule set's two states is a programming error.
[[noreturn]] void programmingError(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

// Whether `target` is `root` or lies below it, comparing whole segments.
bool isWithin(const std::string& root, const std::string& target) {
  if (target.size() < root.size() || target.compare(0, root.size(), root) != 0) return false;
  if (target.size() == root.size()) return true;
  return root.back() == '/' || target[root.size()] == '/';
}

}  // namespace

GitIgnore NewGitIgnore(std::string_view root) { return GitIgnore(root); }

GitIgnore::GitIgnore(std::string_view root) : root_(fs::Clean(root)) {}

std::string_view GitIgnore::lastFile() const {
  if (list_.empty()) return {};
  return list_.back().file->absPath;
}

std::vector<std::string> collectGitignorePaths(const std::string& root, const std::string& target) {
  std::vector<std::string> out;
  std::string current = root;
  while (true) {
    std::string candidate = fs::Join(current, ".gitignore");
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) out.push_back(std::move(candidate));
    if (current == target) break;
    auto rel = Rel(current, target);
    if (!rel) break;
    std::string_view first = *rel;
    first = first.substr(0, first.find('/'));
    // Never climb out of the root, and stop where no step is left.
    if (first.empty() || first == "." || first == "..") break;
    current = fs::Join(current, first);
  }
  return out;
}

Status GitIgnore::CollectRules(std::stop_token ctx, std::string_view targetIn) {
  if (isCompiled_) programmingError("already compiled");
  std::string target = fs::Clean(targetIn);
  if (!isWithin(root_, target)) return Ok();
  std::vector<std::string> paths = collectGitignorePaths(root_, target);
  if (paths.empty()) return Ok();

  // Each reader owns one slot, so the order of the chain survives.
  std::vector<std::optional<std::string>> contents(paths.size());
  {
    TaskGroup group(std::min<size_t>(paths.size(), 8));
    for (size_t i = 0; i < paths.size(); ++i) {
      group.Go([&, i](std::stop_token) -> Status {
        if (ctx.stop_requested()) return Fail("context canceled", ErrorKind::Canceled);
        auto content = fs::ReadFile(paths[i]);
        if (content) contents[i] = std::move(*content);
        return Ok();
      });
    }
    TRY(group.Wait());
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (contents[i]) AddGitIgnoreFile(std::move(paths[i]), std::move(*contents[i]));
  }
  return Ok();
}

void GitIgnore::AddGitIgnoreFile(std::string absPath, std::string content) {
  if (isCompiled_) programmingError("already compiled");
  list_.push_back(
      {std::make_shared<const gitIgnoreFile>(gitIgnoreFile{std::move(content), std::move(absPath)}),
       nullptr});
}

void GitIgnore::AddRootExcludeFile(std::string absPath, std::string content) {
  if (isCompiled_) programmingError("already compiled");
  list_.push_back({std::make_shared<const gitIgnoreFile>(
                       gitIgnoreFile{std::move(content), std::move(absPath), true}),
                   nullptr});
}

std::vector<Pattern> GitIgnore::compileFile(const gitIgnoreFile& file) const {
  std::vector<Pattern> out;
  auto rel = file.atRoot ? std::optional<std::string>(".") : Rel(root_, fs::Dir(file.absPath));
  if (!rel) return out;  // its directory cannot be placed below the root
  std::vector<std::string> domain;
  for (auto seg : SplitRel(*rel)) domain.emplace_back(seg);

  std::string_view content = file.content;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    size_t lineEnd = nl == std::string_view::npos ? content.size() : nl;
    size_t withEnd = lineEnd - pos + (nl == std::string_view::npos ? 0 : 1);
    if (withEnd > kMaxIgnoreLine) break;  // the rest of the file is not used
    std::string_view line = TrimLine(content.substr(pos, lineEnd - pos));
    pos = lineEnd + 1;
    if (line.empty() || line[0] == '#') continue;
    out.push_back(Pattern::Parse(line, domain));
  }
  return out;
}

Status GitIgnore::Compile() {
  if (isCompiled_) return Ok();
  patterns_.clear();
  for (auto& entry : list_) {
    if (!entry.compiled)
      entry.compiled = std::make_shared<const std::vector<Pattern>>(compileFile(*entry.file));
    for (const auto& p : *entry.compiled) patterns_.push_back(&p);
  }
  isCompiled_ = true;
  return Ok();
}

bool GitIgnore::IsIgnored(std::string_view pathIn, bool isDir) const {
  if (!isCompiled_) programmingError("is not compiled");
  if (patterns_.empty()) return false;
  std::string path = fs::Clean(pathIn);
  if (fs::IsAbs(path)) {
    auto rel = Rel(root_, path);
    if (!rel) return false;
    path = std::move(*rel);
  }
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
      segments.emplace_back(path.data() + start, path.size() - start);
      break;
    }
    segments.emplace_back(path.data() + start, slash - start);
    start = slash + 1;
  }
  // The last pattern that matches decides.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if ((*it)->Match(segments, isDir)) return !(*it)->isInclude();
  }
  return false;
}

GitIgnore GitIgnore::Clone() const {
  GitIgnore c(root_);
  c.list_ = list_;
  return c;
}

}  // namespace quillmere::traverser
