// The cache file codec and its one decoder: decoding arbitrary bytes never
// crashes, whatever it accepts encodes and decodes back to the same record
// (and the lookups of the view agree with that record), and a record built
// from the input (any strings, any time point) survives the round trip.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "state/cache_file.hpp"

using namespace quillmere::state;

static void roundTrip(const CacheFile& file, const char* what) {
  auto bytes = EncodeCacheFile(file);
  if (!bytes) {
    std::fprintf(stderr, "%s: encode failed: %s\n", what, bytes.error().message().c_str());
    abort();
  }
  auto back = DecodeCacheFile(*bytes);
  if (!back) {
    std::fprintf(stderr, "%s: decode of encoded file failed: %s\n", what,
                 back.error().message().c_str());
    abort();
  }
  if (!(*back == file)) {
    std::fprintf(stderr, "%s: round trip changed the record\n", what);
    abort();
  }
}

static std::vector<std::string> strings(FuzzedDataProvider& in) {
  std::vector<std::string> out(in.ConsumeIntegralInRange<size_t>(0, 3));
  for (auto& s : out) s = in.ConsumeRandomLengthString(16);
  return out;
}

// Where the view answers lookups itself, it gives the decoded record's
// answers.
static void sameAsView(std::string_view bytes, const CacheFile& decoded) {
  auto view = CacheFileView::Open(std::string(bytes));
  if (!view) {
    std::fprintf(stderr, "view refuses what the decoder accepted\n");
    abort();
  }
  const auto& v = **view;
  if (!v.Searchable()) return;
  if (v.InvalidationKey() != decoded.InvalidationKey || v.LastPruned() != decoded.LastPruned) {
    std::fprintf(stderr, "view header differs from the decoder's\n");
    abort();
  }
  std::string scratch;
  for (const auto& [rel, e] : decoded.Entries) {
    if (v.FindEntry(rel) != e) {
      std::fprintf(stderr, "view entry differs from the decoder's\n");
      abort();
    }
    for (bool fix : {false, true})
      for (const auto& tool : fix ? e.Fix : e.Lint)
        if (v.FindHashListing(rel, tool, fix, scratch) !=
            std::optional<std::string_view>(e.ContentHash)) {
          std::fprintf(stderr, "view misses a listed tool\n");
          abort();
        }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto decoded = DecodeCacheFile(input);
  if (decoded) {
    roundTrip(*decoded, "decoded input");
    sameAsView(input, *decoded);
  }

  FuzzedDataProvider in(data, size);
  CacheFile file;
  file.InvalidationKey = in.ConsumeRandomLengthString(32);
  file.ProjectPath = in.ConsumeRandomLengthString(32);
  file.LastPruned = TimePoint(TimePoint::duration(in.ConsumeIntegral<TimePoint::rep>()));
  size_t entries = in.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < entries; ++i) {
    FileEntry e;
    std::string key = in.ConsumeRandomLengthString(32);
    e.ContentHash = in.ConsumeRandomLengthString(64);
    e.Lint = strings(in);
    e.Fix = strings(in);
    file.Entries[key] = std::move(e);
  }
  roundTrip(file, "built record");
  return 0;
}
