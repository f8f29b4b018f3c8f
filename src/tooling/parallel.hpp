#pragma once
// Which tasks of a priority group may run at the same time. Readers (lint)
// may share files: they are judged from globs, modes and project
// directories. Writers (fix) never share a file: they are judged from their
// file lists and, for tasks without one, their directories.
#include <vector>

#include "tooling/types.hpp"

namespace quillmere::tooling {

// Some glob of one list is byte-for-byte equal to some glob of the other.
bool globsOverlap(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Whether two tasks must not run at the same time. For "lint" (both tasks):
// different project directories never conflict, a whole-project task
// conflicts with every other, and otherwise the globs decide. For any other
// operation: tasks conflict when their file lists share a file, or when
// either has no file list (whole-project) and their directories are the
// same or nested (a task outside any project covers the whole repository).
bool HasOverlap(const Task& task1, const Task& task2);

// Greedy first-fit grouping over the task order; each group is a list of
// positions into `tasks`. detectParallelGroups logs each decision at debug
// level; detectParallelization is the same grouping, silent.
std::vector<std::vector<size_t>> detectParallelGroups(const std::vector<Task>& tasks);
std::vector<std::vector<size_t>> detectParallelization(const std::vector<Task>& tasks);

}  // namespace quillmere::tooling
