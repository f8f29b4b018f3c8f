// Reading a project's cache file, the files beside it and its stat memo
// before the configuration that keys the cache is known.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/fs.hpp"
#include "cache/cache.hpp"
#include "state/cache_journal.hpp"
#include "state/cache_slots.hpp"
#include "state/stat_memo.hpp"
#include "state/store.hpp"

namespace quillmere::cache {

namespace {

// Opens the file for lookups through its slots; false when they cannot
// serve and the file is to be read whole.
bool probe(CachePreload& out) {
  int fd = ::open(out.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.missing = errno == ENOENT;
    return out.missing;
  }
  struct stat st {};
  std::optional<state::CacheSlots> slots;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    slots =
        state::CacheSlots::Read(state::SiblingFile(out.path, state::kSlotsExt), fs::StampOf(st));
  out.slotsWanted = true;
  if (!slots) {
    ::close(fd);
    return false;
  }
  auto view = CacheFileView::OpenProbed(fd, out.path, st.st_size, std::move(*slots));
  if (!view) return false;
  out.view = std::move(*view);
  out.stamp = fs::StampOf(st);
  out.slotsWanted = false;
  return true;
}

void readWhole(CachePreload& out) {
  // Read whole, not mapped: another program truncating the file must make
  // a miss, never a SIGBUS.
  struct stat st {};
  auto bytes = fs::FileBytes::Open(out.path, &st);
  if (!bytes) {
    const std::string& why = bytes.error().message();
    if (bytes.error().kind() == ErrorKind::NotFound) {
      out.missing = true;
    } else if (why.rfind("open ", 0) == 0) {
      out.view = Fail("failed to open cache file: " + why);
    } else {
      out.view = Fail("failed to read cache file: " + why);
    }
    return;
  }
  // The stamp stands for these bytes only when they are all the file held.
  if (static_cast<int64_t>(bytes->bytes().size()) == st.st_size) out.stamp = fs::StampOf(st);
  // Until something is recorded, lookups are answered from the file's
  // own bytes: a run that only finds passes never decodes the entries.
  auto view = CacheFileView::Open(std::move(*bytes));
  if (view) {
    out.view = std::move(*view);
  } else {
    out.view = FailWrap(view.error(), "failed to decode cache");
  }
}

}  // namespace

std::unique_ptr<CachePreload> PreloadCacheFile(const std::string& path, int64_t racyWindowNs,
                                               const std::string& projectPath,
                                               const std::optional<std::string>& checkBelow,
                                               size_t threads, bool readMemo) {
  auto out = std::make_unique<CachePreload>();
  out->path = path;
  out->memoLeftAlone = !readMemo;
  {
    // The stat memo only saves hashing; whatever is wrong with it, the run
    // goes on with the files read afresh.
    std::jthread memo;
    if (readMemo)
      memo = std::jthread([&] {
        out->memo = state::ReadStatMemoIndex(state::StatMemoFile(out->path), racyWindowNs);
        if (out->memo && checkBelow)
          out->verified = state::VerifyStatMemo(*out->memo, projectPath, *checkBelow, threads);
      });
    // A run over a few files finds their entries through the slots beside
    // the file, when they were made for it, and reads nothing else of it.
    if (readMemo || !probe(*out)) readWhole(*out);
    if (out->view && out->stamp)
      out->journal = state::ReadCacheJournal(state::SiblingFile(out->path, state::kJournalExt),
                                             *out->stamp, (*out->view)->InvalidationKey());
  }
  return out;
}

std::unique_ptr<CachePreload> PreloadCache(const std::string& cacheDir,
                                           const std::string& projectPath,
                                           std::optional<std::string> checkBelow, size_t threads,
                                           int64_t racyWindowNs, bool readMemo) {
  return PreloadCacheFile(state::ProjectFile(cacheDir, projectPath), racyWindowNs, projectPath,
                          checkBelow, threads, readMemo);
}

}  // namespace quillmere::cache
