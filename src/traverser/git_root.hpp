#pragma once
// The repository root for the walker: the same lookup the facts use, so
// both always agree (it climbs out of submodules).
#include <stop_token>
#include <string>

#include "base/result.hpp"
#include "facts/git_root.hpp"

namespace quillmere::traverser {

[[nodiscard]] inline Result<std::string> GetGitRoot(std::stop_token ctx, const std::string& cwd) {
  return facts::GetGitRoot(std::move(ctx), cwd);
}

}  // namespace quillmere::traverser
