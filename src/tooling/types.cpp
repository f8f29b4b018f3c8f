/*
 * Holds the parts of the plan types that build new values: a file list copied out, the tool names
 * of a plan, and the error for unknown tools.
 */
#include "tooling/types.hpp"

#include <algorithm>
#include <set>

#include "base/strings.hpp"

namespace quillmere::tooling {

FileList::Files FileList::vec() const {
  // A null list gives an empty vector.
  if (!index_) return all_ ? *all_ : Files{};
  Files out;
  out.reserve(index_->size());
  // Index order counts: positions 2, 0 over a, b, c give c, a.
  for (uint32_t i : *index_) out.push_back((*all_)[i]);
  return out;
}

std::vector<std::string> ExecutionPlan::GetToolNames() const {
  // The set both removes duplicates and sorts.
  std::set<std::string> names;
  for (const auto& g : Groups)
    for (const auto& t : g.Tasks) names.insert(t.ToolName);
  return {names.begin(), names.end()};
}

Error ToolNotFoundError(const std::vector<std::string>& notFound,
                        const std::vector<std::string>& available) {
  return Error("tools not found: " + strings::Join(notFound, ", ") +
                   "\navailable tools: " + strings::Join(available, ", "),
               ErrorKind::ToolNotFound);
}

}  // namespace quillmere::tooling
