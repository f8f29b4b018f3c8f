#pragma once
// The text of the shell completion scripts, made from a description of the
// command tree (see completion.cpp for how the tree is read).
#include <string>
#include <utility>
#include <vector>

namespace quillmere::cli::completion {

// Flags whose value is a file name.
inline const std::vector<std::string> kFileFlags = {"--config"};

// What the positional arguments of a command are.
enum class Args { None, Files, Apps, Commands };

struct Node {
  std::string path;  // "quillmere hook git"
  std::vector<std::string> subs;
  std::vector<std::string> subHelp;     // short help of each sub, same order
  std::vector<std::string> flags;       // "--config", "-f"
  std::vector<std::string> flagHelp;    // same order
  std::vector<std::string> valueFlags;  // flags that take a separate value
  // Flags whose value is given joined ("--explain=json"), with the values
  // their help lists as "(a|b|c)".
  std::vector<std::pair<std::string, std::vector<std::string>>> joinedValues;
  Args args = Args::None;
};

// The scripts; app names come from `quillmere completion apps` at TAB time.
std::string BashScript(const std::vector<Node>& nodes);
std::string ZshScript(const std::vector<Node>& nodes);
std::string FishScript(const std::vector<Node>& nodes);

}  // namespace quillmere::cli::completion
