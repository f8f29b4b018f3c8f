#pragma once
// Which tasks of a priority group may run at the same time. Judged from
// globs, modes and project directories, never from file lists.
#include <vector>

#include "tooling/types.hpp"

namespace quillmere::tooling {

// Some glob of one list is byte-for-byte equal to some glob of the other.
bool globsOverlap(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Whether two tasks could touch the same files.
bool HasOverlap(const Task& task1, const Task& task2);

// Greedy first-fit grouping over the task order; each group is a list of
// positions into `tasks`. detectParallelGroups logs each decision at debug
// level; detectParallelization is the same grouping, silent.
std::vector<std::vector<size_t>> detectParallelGroups(const std::vector<Task>& tasks);
std::vector<std::vector<size_t>> detectParallelization(const std::vector<Task>& tasks);

}  // namespace quillmere::tooling
