#include "tooling/command.hpp"

#include <cstring>

#include "base/strings.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"

namespace quillmere::tooling {

namespace {

const logger::Logger& log() { return logger::Cmd(); }

bool usesLeadingArgs(const CommandInfo& info) {
  return info.Type == "uvx" || info.Type == "pnpm" || info.Type == "shell";
}

// A file name as a tool's argument: a relative name that begins with "-"
// would read as an option, so it is written "./-…".
std::string asArgument(const std::string& file) {
  return !file.empty() && file[0] == '-' ? "./" + file : file;
}

std::vector<std::string> commandWords(const CommandInfo& info,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> all;
  if (usesLeadingArgs(info)) all = info.Args;
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// The words joined by spaces: what the command-line length limit counts.
std::string plainCommandString(const CommandInfo& info, const std::vector<std::string>& args) {
  return info.Command + " " + strings::Join(commandWords(info, args), " ");
}

}  // namespace

std::string processErrorText(int exitCode, int signal, const std::string& startError) {
  if (!startError.empty()) return startError;
  if (signal != 0) {
    std::string name = ::strsignal(signal);
    if (!name.empty())
      name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return "signal: " + name;
  }
  return "exit status " + std::to_string(exitCode);
}

// The command as the report shows it: quoted word by word, so the line can
// be pasted into a shell.
std::string formatCommandString(const CommandInfo& info, const std::vector<std::string>& args) {
  std::string out = strings::ShellQuote(info.Command);
  for (const auto& a : commandWords(info, args)) out += " " + strings::ShellQuote(a);
  return out;
}

std::vector<std::string> replacePlaceholders(const std::vector<std::string>& args,
                                             const std::string& file,
                                             const std::vector<std::string>& files,
                                             const std::string& rootPath,
                                             const std::string& cwdPath) {
  log().Debug("replacePlaceholders",
              {{"inputArgs", args}, {"file", file}, {"filesCount", files.size()}});
  std::vector<std::string> out;
  out.reserve(args.size() + files.size());
  for (std::string arg : args) {
    if (arg.find("{files}") != std::string::npos) {
      if (arg == "{files}") {
        for (const auto& f : files) out.push_back(asArgument(f));
        continue;
      }
      std::vector<std::string> safe;
      safe.reserve(files.size());
      for (const auto& f : files) safe.push_back(asArgument(f));
      arg = strings::ReplaceAll(arg, "{files}", strings::Join(safe, " "));
    }
    if (!file.empty() && arg.find("{file}") != std::string::npos) {
      if (arg == "{file}") {
        out.push_back(asArgument(file));
        continue;
      }
      arg = strings::ReplaceAll(arg, "{file}", asArgument(file));
    }
    arg = strings::ReplaceAll(arg, "{root}", rootPath);
    arg = strings::ReplaceAll(arg, "{cwd}", cwdPath);
    out.push_back(std::move(arg));
  }
  log().Debug("replacePlaceholders result", {{"outputArgs", out}});
  return out;
}

std::vector<ChunkRange> chunkRangesByCommandLength(const std::vector<uint32_t>& lengths,
                                                   const std::vector<std::string>& baseArgs,
                                                   const CommandInfo& info) {
  std::vector<ChunkRange> chunks;
  size_t maxLength = static_cast<size_t>(env::GetMaxCommandLength());
  size_t baseLength = strings::ReplaceAll(plainCommandString(info, baseArgs), "{files}", "").size();
  size_t begin = 0, length = baseLength;
  for (size_t i = 0; i < lengths.size(); ++i) {
    length += lengths[i] + 1;
    if (length > maxLength && i > begin) {
      chunks.emplace_back(begin, i);
      begin = i;
      length = baseLength + lengths[i] + 1;
    }
  }
  if (begin < lengths.size()) chunks.emplace_back(begin, lengths.size());
  log().Debug("chunkFilesByCommandLength", {{"totalFiles", lengths.size()},
                                            {"chunkCount", chunks.size()},
                                            {"baseLength", baseLength},
                                            {"maxLength", maxLength}});
  return chunks;
}

std::vector<std::vector<std::string>> chunkFilesByCommandLength(
    std::vector<std::string> files, const std::vector<std::string>& baseArgs,
    const CommandInfo& info) {
  std::vector<uint32_t> lengths;
  lengths.reserve(files.size());
  for (const auto& f : files) lengths.push_back(static_cast<uint32_t>(f.size()));
  std::vector<std::vector<std::string>> chunks;
  for (auto [begin, end] : chunkRangesByCommandLength(lengths, baseArgs, info))
    chunks.emplace_back(std::make_move_iterator(files.begin() + static_cast<ptrdiff_t>(begin)),
                        std::make_move_iterator(files.begin() + static_cast<ptrdiff_t>(end)));
  return chunks;
}

process::Options launchOptions(const CommandInfo& info, const std::vector<std::string>& args,
                               const std::string& dir, std::stop_token stop) {
  process::Options o;
  // A group of its own: a stop or the time limit reaches whatever the tool
  // starts, too.
  o.ownGroup = true;
  o.timeLimit = std::chrono::seconds(env::GetToolTimeout());
  o.argv = {info.Command};
  if (usesLeadingArgs(info)) o.argv.insert(o.argv.end(), info.Args.begin(), info.Args.end());
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = dir;
  o.output = process::OutputMode::Combined;
  o.stop = std::move(stop);
  if (info.Type == "shell" && !info.Env.empty()) {
    auto env = process::Environ();
    for (const auto& [k, v] : info.Env) env.push_back(k + "=" + v);
    // Later entries win for most programs, but getenv takes the first: drop
    // inherited duplicates so the configured values really override.
    std::vector<std::string> merged;
    for (const auto& e : env) {
      std::string key = e.substr(0, e.find('='));
      bool overridden = info.Env.count(key) > 0 && e != key + "=" + info.Env.at(key);
      if (!overridden) merged.push_back(e);
    }
    o.env = std::move(merged);
  }
  log().Debug("buildCommand",
              {{"countOfArgs", o.argv.size() - 1},
               {"dir", dir},
               {"path", info.Command},
               {"args", std::vector<std::string>(o.argv.begin() + 1, o.argv.end())}});
  return o;
}

}  // namespace quillmere::tooling
