/*
 * Runs git and turns its NUL-separated output into exact file names, with the index side of a file
 * where it is needed. Commands go through Git, which makes one error text of a failed start, a
 * signal or a bad exit status. GitOverPaths and DiffWithNames put path lists on the command line
 * and hold them to kMaxPathBytes, the first by splitting, the second by declining. MatchesIndex
 * starts no process: it hashes the file itself and answers false when it cannot be sure.
 */
#include "staging/git.hpp"

#include <sys/stat.h>

#include <unordered_set>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/sha1.hpp"
#include "base/sha256.hpp"
#include "base/strings.hpp"

namespace quillmere::staging {

namespace {

// Well below the smallest argument limit in use, so a chunk always starts.
constexpr size_t kMaxPathBytes = 64 * 1024;

// Options that make diff output depend on nothing the user configured.
const std::vector<std::string>& diffDefaults() {
  static const std::vector<std::string> kArgs = {"--no-renames", "--no-ext-diff", "--no-textconv",
                                                 "--ignore-submodules=all"};
  return kArgs;
}

}  // namespace

Result<std::string> Git(const std::string& root, const std::vector<std::string>& args,
                        const std::string& indexFile) {
  process::Options o;
  o.argv = {"git"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = root;
  if (!indexFile.empty()) {
    // Starts from the current environment, so that only the choice of index differs for git.
    o.env = process::Environ();
    process::SetEnv(*o.env, "GIT_INDEX_FILE", indexFile);
  }
  // Callers parse the output byte for byte, so git's messages must stay out of it; they are read
  // from errorOutput below.
  o.output = process::OutputMode::StdoutOnly;
  auto r = process::Run(o);
  if (r.exitCode == 0) return std::move(r.output);
  std::string what = "git";
  for (const auto& a : args) {
    // Paths after "--" stay out of the message: {"diff", "--raw", "--", "a.c"} is reported as "git
    // diff --raw".
    if (a == "--") break;
    what += " " + a;
  }
  std::string why = !r.startError.empty() ? r.startError
                    : r.signal != 0       ? "killed by signal " + std::to_string(r.signal)
                                          : "exit status " + std::to_string(r.exitCode);
  auto said = strings::TrimSpace(r.errorOutput);
  if (!said.empty()) why += ": " + std::string(said);
  return Fail(what + ": " + why);
}

// With no paths no git runs and the result is empty. If one chunk fails, the output of the earlier
// ones is dropped and the error returned. Git orders names only within a chunk.
Result<std::string> GitOverPaths(const std::string& root, const std::vector<std::string>& args,
                                 const std::vector<std::string>& paths,
                                 const std::string& indexFile) {
  std::string out;
  size_t i = 0;
  while (i < paths.size()) {
    // An option of git itself, so it has to come before the subcommand in `args`.
    std::vector<std::string> argv = {"--literal-pathspecs"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--");
    size_t bytes = 0;
    // The first path is taken whatever its length, so each round moves on. With five paths of
    // 30000 bytes, the second still fits (30001 + 30000 < 65536) and the third does not, giving
    // commands of 2, 2 and 1 paths.
    do {
      bytes += paths[i].size() + 1;
      argv.push_back(paths[i++]);
    } while (i < paths.size() && bytes + paths[i].size() < kMaxPathBytes);
    out += TRY(Git(root, argv, indexFile));
  }
  return out;
}

// Pass at least one path: with none, git would not limit the diff at all. No differences give an
// empty NamedPatch, not nullopt.
Result<std::optional<NamedPatch>> DiffWithNames(const std::string& root,
                                                const std::vector<std::string>& args,
                                                const std::vector<std::string>& paths,
                                                const std::string& indexFile) {
  size_t bytes = 0;
  for (const auto& p : paths) bytes += p.size() + 1;
  // Not split as in GitOverPaths, because each command would print its own records and patch, and
  // the joined text could not be parsed as one.
  if (bytes >= kMaxPathBytes) return std::optional<NamedPatch>();
  std::vector<std::string> argv = {"--literal-pathspecs"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--raw", "-p", "-z", "--"});
  argv.insert(argv.end(), paths.begin(), paths.end());
  const std::string out = TRY(Git(root, argv, indexFile));
  // Raw records (":<modes> <ids> <status>", NUL, the path, NUL) come
  // first; a NUL then separates them from the patch.
  NamedPatch np;
  size_t pos = 0;
  // Returns the text up to the next NUL and steps past it; nullopt, without moving, when no NUL is
  // left.
  auto field = [&]() -> std::optional<std::string> {
    size_t end = out.find('\0', pos);
    if (end == std::string::npos) return std::nullopt;
    std::string f = out.substr(pos, end - pos);
    pos = end + 1;
    return f;
  };
  // One path is read per record, so `args` must keep renames off, as a rename record has two. For
  // ":<meta>", NUL, "a.c", NUL, NUL, "diff --git ...", the loop stops at the third NUL with names
  // {a.c}, and the patch starts right after it.
  while (pos < out.size() && out[pos] == ':') {
    auto meta = field();
    auto path = field();
    if (!meta || !path) return Fail("unexpected output of git diff --raw");
    np.names.push_back(std::move(*path));
  }
  if (pos < out.size()) {
    if (out[pos] != '\0' || np.names.empty()) return Fail("unexpected output of git diff --raw");
    np.patch = out.substr(pos + 1);
  }
  return std::optional<NamedPatch>(std::move(np));
}

// Empty fields are dropped and a last name without its NUL is kept: "a", NUL, NUL, "b" gives {a,
// b}.
std::vector<std::string> SplitNul(const std::string& out) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    if (end > start) names.emplace_back(out, start, end - start);
    start = end + 1;
  }
  return names;
}

Result<std::vector<std::string>> ListStaged(const std::string& root) {
  return Paths(TRY(ListStagedFiles(root)));
}

Result<std::vector<StagedFile>> ListStagedFiles(const std::string& root) {
  // Nullopt means the index file alone could not settle it, not that nothing is staged; an empty
  // list is a valid answer.
  if (auto fromIndex = ListStagedFromIndex(root)) return std::move(*fromIndex);
  return ListStagedByGit(root);
}

Result<std::vector<StagedFile>> ListStagedByGit(const std::string& root) {
  auto out = Git(root, {"diff", "--cached", "--raw", "--no-abbrev", "-z", "--diff-filter=ACMR"});
  if (!out) return FailWrap(out.error(), "failed to get staged files");
  // Each entry is ":<old mode> <new mode> <old id> <new id> <status>", NUL,
  // the path, NUL; a rename or copy has the old path and then the new one.
  std::vector<StagedFile> files;
  std::vector<std::string> fields = SplitNul(*out);
  for (size_t i = 0; i < fields.size();) {
    std::vector<std::string> meta = strings::Split(fields[i++], ' ');
    // Splitting at spaces leaves the colon on meta[0], so meta[1] is the new mode and meta[3] the
    // new id. The last check makes sure a path follows.
    if (meta.size() != 5 || meta[4].empty() || i >= fields.size())
      return Fail("failed to get staged files: unexpected output of git diff --cached");
    const char status = meta[4][0];
    // The status may carry a score, as in "R100", so only its letter is compared. The increment
    // skips the old path.
    if ((status == 'R' || status == 'C') && ++i >= fields.size())
      return Fail("failed to get staged files: unexpected output of git diff --cached");
    files.push_back({fields[i++], meta[1], meta[3]});
  }
  return files;
}

std::vector<std::string> Paths(const std::vector<StagedFile>& files) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

bool MatchesIndex(const std::string& root, const StagedFile& file) {
  // Bigger files are left to git, which can tell from their stat alone.
  constexpr off_t kMaxBytes = 4 << 20;
  const bool executable = file.mode == "100755";
  // Links and submodules have other modes and are left to git.
  if (!executable && file.mode != "100644") return false;
  const std::string path = fs::Join(root, file.path);
  struct stat st {};
  // lstat, so that a link standing in for the file is seen as a link and not followed.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxBytes)
    return false;
  // Like git, looks only at the owner's executable bit.
  if (((st.st_mode & S_IXUSR) != 0) != executable) return false;
  auto content = fs::ReadFile(path);
  // The NUL is added as a one-character string because "\0" as a literal would append nothing. The
  // raw bytes are hashed, so a file whose line endings git converts on staging does not match and
  // goes to git.
  if (!content) return false;
  // git's object id of a blob: the digest of "blob <size>", NUL, content.
  const std::string header = "blob " + std::to_string(content->size()) + std::string(1, '\0');
  std::string id;
  // 64 hex digits mean a SHA-256 repository and 40 a SHA-1 one; any other length leaves `id` empty
  // and the answer false.
  if (file.id.size() == 64) {
    sha256::Hasher h;
    h.Update(header);
    h.Update(*content);
    id = h.FinishHex();
  } else if (file.id.size() == 40) {
    sha1::Hasher h;
    h.Update(header);
    h.Update(*content);
    id = h.FinishHex();
  }
  return !id.empty() && id == file.id;
}

Result<ChangedSince> ListChangedSince(const std::string& root, const std::string& ref) {
  // A ref is never an option, whatever it starts with.
  if (ref.empty() || ref.front() == '-')
    return Fail("invalid --since ref: \"" + ref + "\"", ErrorKind::Usage);
  ChangedSince out;
  auto base = Git(root, {"merge-base", ref, "HEAD"});
  // Also taken when the two share no history: git merge-base then exits with a non-zero status.
  if (!base) return FailWrap(base.error(), "failed to find the merge base of " + ref + " and HEAD");
  out.mergeBase = std::string(strings::TrimSpace(*base));
  // Against the working tree: committed, staged and unstaged changes in one
  // list. The -M after the defaults' --no-renames follows renames, whatever
  // the user configured.
  std::vector<std::string> args = {"diff", "--name-only", "-z", "--diff-filter=ACMR"};
  args.insert(args.end(), diffDefaults().begin(), diffDefaults().end());
  args.insert(args.end(), {"-M", out.mergeBase, "--"});
  auto names = Git(root, args);
  if (!names) return FailWrap(names.error(), "failed to list the files changed since " + ref);
  out.files = SplitNul(*names);
  return out;
}

Result<std::vector<std::string>> ChangedInWorktree(const std::string& root,
                                                   const std::vector<std::string>& paths,
                                                   const std::string& indexFile) {
  if (paths.empty()) return std::vector<std::string>{};
  // The porcelain diff compares content where only the stat data differs,
  // so a file that was merely touched does not count.
  std::vector<std::string> args = {"diff", "--name-only", "-z"};
  args.insert(args.end(), diffDefaults().begin(), diffDefaults().end());
  auto out = TRY(GitOverPaths(root, args, paths, indexFile));
  auto names = SplitNul(out);
  // Names are compared byte for byte, so `paths` must be spelt as git prints them: "./a.c" would
  // never match "a.c". A path given twice comes back twice.
  std::unordered_set<std::string> changed(names.begin(), names.end());
  std::vector<std::string> inOrder;
  for (const auto& p : paths)
    if (changed.count(p)) inOrder.push_back(p);
  return inOrder;
}

}  // namespace quillmere::staging
