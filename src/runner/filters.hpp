#pragma once
// What a run leaves out besides the tools' own globs: the configuration's
// top-level excludes and the tools named in QUILLMERE_SKIP.
#include "config/model.hpp"
#include "tooling/planner.hpp"

namespace quillmere::runner {

// Hands the configuration's excludes and the skipped tools to the planner.
// Says once which configured tools are skipped; names that are no tool of
// the configuration get a warning line, never an error.
void ApplyRunFilters(tooling::Planner& planner, const config::Config& cfg);

}  // namespace quillmere::runner
