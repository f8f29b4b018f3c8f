/*
 * Splits the requested skips by whether the configuration has a tool of that name, so that only
 * the matching ones reach the planner.
 */
#include "runner/filters.hpp"

#include <string>
#include <vector>

#include "base/output.hpp"
#include "base/strings.hpp"
#include "env/settings.hpp"

namespace quillmere::runner {

void ApplyRunFilters(tooling::Planner& planner, const config::Config& cfg) {
  planner.SetExclude(cfg.Exclude);
  std::vector<std::string> skipped, unknown;
  for (auto& name : env::GetSkippedTools())
    (cfg.Tools.count(name) ? skipped : unknown).push_back(std::move(name));
  if (!skipped.empty())
    output::Say("⏭️  Skipping tools: " + strings::Join(skipped, ", ") + "\n");
  if (!unknown.empty())
    output::Say("⚠️  " + env::SkipVar().Name +
                " names no configured tool: " + strings::Join(unknown, ", ") + "\n");
  // Comes last because the move gives away the list that the message above still reads.
  planner.SetSkippedTools(std::move(skipped));
}

}  // namespace quillmere::runner
