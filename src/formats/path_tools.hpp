#pragma once
// tools.Path: lexical path operations for configuration scripts. The binding
// converts every argument with String(v) and owns the argument-count checks:
//   abs() without arguments -> TypeError kAbsArgsMessage
//   rel() without arguments -> TypeError kRelArgsMessage
// Errors returned here are host errors: their message is thrown unchanged.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillmere::formats::tools {

inline constexpr const char* kAbsArgsMessage = "abs requires 1 argument: path";
inline constexpr const char* kRelArgsMessage = "rel requires 1 argument: path";

// Joins the non-empty segments with "/" and cleans the result lexically;
// no segments, or only empty ones, give "".
std::string PathJoin(const std::vector<std::string>& segments);

// The cleaned absolute form of path against the process working directory.
// Fails only when the working directory cannot be read.
[[nodiscard]] Result<std::string> PathAbs(std::string_view path);

// The lexical relative path from base to target (both cleaned first): "."
// when equal, ".." elements to climb out of base. Fails with
// "Rel: can't make <target> relative to <base>" when one is absolute and the
// other relative, or base climbs above a directory target does not name.
[[nodiscard]] Result<std::string> PathRel(std::string_view base, std::string_view target);

// tools.Path of one engine: rel's default base is fixed when it is made.
class PathTools {
 public:
  explicit PathTools(std::string cwdPath) : cwd_(std::move(cwdPath)) {}
  std::string Join(const std::vector<std::string>& segments) const { return PathJoin(segments); }
  [[nodiscard]] Result<std::string> Abs(std::string_view path) const { return PathAbs(path); }
  // basePath: the second argument's text, or nullopt when it is missing,
  // undefined or null (then the registered directory is the base).
  [[nodiscard]] Result<std::string> Rel(
      std::string_view targetPath,
      const std::optional<std::string>& basePath = std::nullopt) const {
    return PathRel(basePath ? std::string_view(*basePath) : std::string_view(cwd_), targetPath);
  }
  const std::string& Base() const { return cwd_; }

 private:
  std::string cwd_;
};

}  // namespace quillmere::formats::tools
