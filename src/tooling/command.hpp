#pragma once
// One tool's command line: its arguments with the placeholders filled, the
// text the report shows, chunks of files that fit the command-line limit,
// and the options it is started with.
#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "binmanager/binmanager.hpp"

namespace quillmere::tooling {

using CommandInfo = binmanager::CommandInfo;

// Fills {files}, {file}, {root} and {cwd} in a tool's arguments. A bare
// "{files}" becomes one argument per file; file names that begin with "-"
// are written "./-…" so that they do not read as options.
std::vector<std::string> replacePlaceholders(const std::vector<std::string>& args,
                                             const std::string& file,
                                             const std::vector<std::string>& files,
                                             const std::string& rootPath,
                                             const std::string& cwdPath);

// Splits `files` so that the command with each chunk stays within the
// configured command-line length; a file too long on its own gets a chunk.
std::vector<std::vector<std::string>> chunkFilesByCommandLength(
    std::vector<std::string> files, const std::vector<std::string>& baseArgs,
    const CommandInfo& info);
// The same split as [begin, end) ranges over files of the given lengths, so
// that a caller can make each chunk's names only when its command starts.
using ChunkRange = std::pair<size_t, size_t>;
std::vector<ChunkRange> chunkRangesByCommandLength(const std::vector<uint32_t>& lengths,
                                                   const std::vector<std::string>& baseArgs,
                                                   const CommandInfo& info);

// "%s %s" of the command and its arguments (leading registry arguments first
// for uvx, pnpm and shell apps).
std::string formatCommandString(const CommandInfo& info, const std::vector<std::string>& args);

// Go-style text of how a process ended: "exit status 2", "signal: killed".
std::string processErrorText(int exitCode, int signal, const std::string& startError);

// How one run of the tool starts: in `dir`, in a process group of its own,
// with the tool time limit and a shell app's configured environment.
process::Options launchOptions(const CommandInfo& info, const std::vector<std::string>& args,
                               const std::string& dir, std::stop_token stop);

}  // namespace quillmere::tooling
