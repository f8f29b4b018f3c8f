#pragma once
// What the file monitor remembers between runs, in its own sealed file
// beside the stat memo ("projects/<sha256 of root>.watch"): the monitor's
// clock, where to reach it, the stamps of the files besides .gitignore that
// decide what git shows (the index, the exclude files, git's configuration),
// the submodules the index named, and every file the run listed with the stamp it had after the
// clock was taken. A file the monitor reports unchanged since the clock still has that stamp, so a
// later run can list the tree and check the stat memo without a stat per file. The file stands on
// its own: nothing in it depends on the memo, so losing either write only costs a walk.
//
// Body, integers little-endian, strings as u32 length and bytes:
//   clock, socket path, watch root, path of the root below the watch root
//   u32 count; per rule file: path, u8 exists, stamp
//   u32 count; per submodule, in the index's order: path relative to the root
//   u64 count; per listed file, in the walk's order: path relative to the
//   root, u8 has-stamp, stamp (i64 size, mtime ns, ctime ns, u64 inode,
//   device)
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "state/stat_memo.hpp"

namespace quillmere::state {

// A file whose stamp decides whether the remembered listing still holds.
struct RuleStamp {
  std::string path;
  bool exists = false;
  FileStamp stamp;
  bool operator==(const RuleStamp&) const = default;
};

// One listed file; `rel` views the bytes it was read from. Only regular
// files have a stamp.
struct MonitorFile {
  std::string_view rel;
  bool hasStamp = false;
  FileStamp stamp;
};

// Where the monitor was reached and its clock: what a run needs to ask it
// what changed.
struct MonitorHead {
  std::string clock;
  std::string socket;
  std::string watchRoot;
  std::string relativeRoot;  // empty when the watch is the root itself
  bool operator==(const MonitorHead&) const = default;
};

// The listed files' records as read, not yet decoded: where each piece of
// kRecordPiece records starts (the last may hold fewer).
struct MonitorRecords {
  static constexpr size_t kRecordPiece = 8192;
  std::vector<std::string_view> pieces;
  uint64_t count = 0;
};

struct MonitorState : MonitorHead {
  std::vector<RuleStamp> rules;
  // The index's gitlinks when the listing was taken: an index that changed
  // with the same ones changes the listing only where it tracks other files.
  std::vector<std::string> gitlinks;
  // Decoded by DecodeMonitorState; ReadMonitorState leaves them to
  // ListedFiles or ForEachListed and fills `records` instead.
  std::vector<MonitorFile> files;
  MonitorRecords records;
};

// The stamp of `path` now (lstat), for a rule file.
RuleStamp StampRuleFile(const std::string& path);

std::string EncodeMonitorState(const MonitorState& s);
// Nothing for a damaged file or another format. The files' paths view `bytes`.
std::optional<MonitorState> DecodeMonitorState(std::string_view bytes);

// Reads the file into `bytes` (which the files' paths then view) and
// checks it whole; nothing when it is missing, unreadable or damaged. The
// files are left in `records`: a run where nothing changed lists them
// straight from there. Without `check`, the checksum is left to
// MonitorStateSealed, so that work can start beside it: nothing of the
// state may be kept or handed on before that says yes.
std::optional<MonitorState> ReadMonitorState(const std::string& file, fs::FileBytes& bytes,
                                             bool check = true);
// Whether the bytes of a monitor file carry their checksum.
bool MonitorStateSealed(std::string_view bytes);

// The files of `records`, decoded on the cores.
std::vector<MonitorFile> ListedFiles(const MonitorRecords& records);
// The first file of piece `piece` of `records`.
MonitorFile FirstListed(const MonitorRecords& records, size_t piece);
// Calls fn(i, file) for each file of piece `piece` of `records`, in order
// (i counts from the first file of all).
void ForEachListed(const MonitorRecords& records, size_t piece,
                   const std::function<void(size_t, const MonitorFile&)>& fn);
// The head of the file from its first bytes alone, unchecked: the question
// to the monitor can then be asked while the whole file is read, and the
// answer is used only when the checked file has the same head.
// `files`, when given, is set to how many files the state lists when its
// first bytes reach that far (0 otherwise), also unchecked.
std::optional<MonitorHead> PeekMonitorHead(const std::string& file, uint64_t* files = nullptr);
[[nodiscard]] Status WriteMonitorState(const std::string& file, const MonitorState& s);

}  // namespace quillmere::state
