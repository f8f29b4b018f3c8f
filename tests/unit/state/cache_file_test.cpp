/*
 * Checks the binary cache file format from both ends: values built in memory are encoded, decoded
 * again and, in three of the tests, handed to a separate Python decoder, so that a mistake shared
 * by encoder and decoder still shows. Hand-written byte strings cover longer forms than the
 * encoder picks and input that must be rejected. The same bytes go through CacheFileView, which
 * looks up single entries and writes the file back merged with changes, and through CacheSlots,
 * whose side file is tied to one stamp of the cache file.
 */
#include "state/cache_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/support.hpp"

namespace quillmere::state {
namespace {

// "f" + to_string(i), written so that GCC 12 sees no overlapping copy.
std::string numbered(std::string_view prefix, size_t i) {
  std::string s(prefix);
  s.append(std::to_string(i));
  return s;
}

using quillmere::testing::RunCmd;
using quillmere::testing::SourceDir;
using quillmere::testing::TempDir;
using quillmere::testing::WriteFile;

// The cast is needed because the clock's tick need not be a nanosecond; with a coarser tick it
// would cut the rest off toward zero.
TimePoint at(int64_t ns) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(ns)));
}

// Decodes each of `files` with Debian's python3-msgpack, which this project
// did not write; one process for all of them.
std::vector<nlohmann::json> decodeWithPython(const std::vector<std::string>& files) {
  TempDir dir;
  std::vector<std::string> argv{"/usr/bin/python3", SourceDir() + "/tests/cache/decode_cache.py"};
  // The order of the arguments is what ties results to inputs: file i is argument i + 2, and its
  // result is read from place i of the printed array.
  for (size_t i = 0; i < files.size(); ++i) argv.push_back(dir.Write(numbered("c", i), files[i]));
  auto r = RunCmd(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // With exceptions off, bad output gives a discarded value, which is not an array. The results
  // then stay null but keep their full count, so callers can index them and fail on the comparison
  // instead of reading past the end.
  nlohmann::json all = nlohmann::json::parse(r.out, nullptr, false);
  std::vector<nlohmann::json> out(files.size());
  if (all.is_array() && all.size() == files.size()) {
    for (size_t i = 0; i < files.size(); ++i) out[i] = all[i];
  }
  return out;
}

CacheFile sample() {
  CacheFile c;
  c.InvalidationKey = std::string(64, 'a');
  c.ProjectPath = "/home/dev/repo";
  // Splits into 1,700,000,000 s and 123,456,789 ns, the pair the Python decoder is expected to
  // return.
  c.LastPruned = at(1'700'000'000'123'456'789);
  c.Entries["src/a.ts"] = FileEntry{std::string(64, 'b'), {"eslint", "tsc"}, {"prettier"}};
  c.Entries["b.go"] = FileEntry{std::string(64, 'c'), {}, {}};
  return c;
}

TEST(CacheFile, IndependentDecoderReadsArraysOfFields) {
  auto bytes = EncodeCacheFile(sample());
  ASSERT_TRUE(bytes) << bytes.error().message();
  nlohmann::json got = decodeWithPython({*bytes})[0];
  // A braced list made up of pairs that start with a string becomes a JSON object, other lists
  // become arrays. So the four fields are an array and the entries an object, whose comparison
  // ignores order. The empty lists need array(), since bare braces would not give an empty array.
  nlohmann::json want = {
      {"value",
       {std::string(64, 'a'),
        "/home/dev/repo",
        {1'700'000'000, 123'456'789},
        {{"src/a.ts", {std::string(64, 'b'), {"eslint", "tsc"}, {"prettier"}}},
         {"b.go", {std::string(64, 'c'), nlohmann::json::array(), nlohmann::json::array()}}}}},
      {"minimal", true}};
  EXPECT_EQ(got, want);
}

TEST(CacheFile, RoundTrips) {
  auto bytes = EncodeCacheFile(sample());
  ASSERT_TRUE(bytes);
  auto back = DecodeCacheFile(*bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, sample());
}

// Lengths at the edges of fixstr/str8/str16/str32, fixarray/array16 and
// fixmap/map16/map32: the independent packer re-encodes the decoded value to
// the same bytes only if every length used its smallest form.
TEST(CacheFile, LengthsUseSmallestForms) {
  std::vector<CacheFile> cases;
  for (size_t len : {0, 31, 32, 255, 256, 65535, 65536}) {
    CacheFile c = sample();
    c.ProjectPath = std::string(len, 'p');
    // Even lengths get 16 tools (array16) and odd ones 15 (the largest fixarray), so one loop
    // covers both array forms. The same length is used for the path and for the fix tool's name,
    // which puts the long string at two depths.
    c.Entries["x"] = FileEntry{
        "h", std::vector<std::string>(len % 2 == 0 ? 16 : 15, "t"), {std::string(len, 'f')}};
    cases.push_back(std::move(c));
  }
  // 15 entries is the most a fixmap header can count; 16 is the first size that needs map16.
  for (size_t n : {15, 16}) {
    CacheFile c = sample();
    c.Entries.clear();
    for (size_t i = 0; i < n; ++i) c.Entries[numbered("f", i)] = FileEntry{"h", {}, {}};
    cases.push_back(std::move(c));
  }
  std::vector<std::string> encoded;
  for (const auto& c : cases) {
    auto bytes = EncodeCacheFile(c);
    ASSERT_TRUE(bytes);
    auto back = DecodeCacheFile(*bytes);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c);
    encoded.push_back(std::move(*bytes));
  }
  auto decoded = decodeWithPython(encoded);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(decoded[i]["minimal"], true);
    EXPECT_EQ(decoded[i]["value"][1], cases[i].ProjectPath);
    EXPECT_EQ(decoded[i]["value"][3].size(), cases[i].Entries.size());
  }
  // map16 -> map32 needs 65536 entries; checked on the header byte alone.
  CacheFile c = sample();
  c.Entries.clear();
  // With no entries the encoding ends in the one-byte empty map, so the last byte is where the map
  // header starts. The fields before it do not change below, so the offset still holds once the
  // map is filled.
  const size_t mapAt = EncodeCacheFile(c)->size() - 1;
  for (size_t i = 0; i < 65536; ++i) c.Entries[numbered("f", i)] = FileEntry{"h", {}, {}};
  std::string bytes = *EncodeCacheFile(c);
  EXPECT_EQ(static_cast<unsigned char>(bytes[mapAt]), 0xdf);
  // Leaves 65,535 entries, the most a 16-bit count can hold, so the header must drop back from
  // map32 (0xdf) to map16 (0xde).
  c.Entries.erase(c.Entries.begin());
  bytes = *EncodeCacheFile(c);
  EXPECT_EQ(static_cast<unsigned char>(bytes[mapAt]), 0xde);
  auto back = DecodeCacheFile(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Entries.size(), 65535u);
}

TEST(CacheFile, TimestampFormsAtTheirBoundaries) {
  struct Case {
    int64_t ns;
    std::string header;  // ext header bytes, hex
    int64_t seconds;
    int64_t nanos;
  };
  const int64_t e9 = 1'000'000'000;
  const int64_t max32 = (int64_t{1} << 32) - 1;
  // Nanoseconds count forward from the whole second below, so -1 ns is second -1 plus 999,999,999.
  // C++ division rounds toward zero, hence the correction in the last row: INT64_MIN / e9 is
  // -9223372036, less 1 is -9223372037, and the remainder -854775808 plus e9 is 145224192.
  const Case cases[] = {
      {0, "d6ff", 0, 0},
      {max32 * e9, "d6ff", max32, 0},            // largest 32-bit form
      {(max32 + 1) * e9, "d7ff", max32 + 1, 0},  // seconds beyond 32 bits
      {1, "d7ff", 0, 1},                         // any nanoseconds need 64 bits
      {max32 * e9 + 999'999'999, "d7ff", max32, 999'999'999},
      {INT64_MAX, "d7ff", INT64_MAX / e9, INT64_MAX % e9},  // latest time we hold
      {-1, "c70cff", -1, 999'999'999},                      // before 1970: 96 bits
      {-e9, "c70cff", -1, 0},
      {INT64_MIN, "c70cff", INT64_MIN / e9 - 1, INT64_MIN % e9 + e9},  // earliest time we hold
  };
  std::vector<std::string> encoded;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    const CacheFile f{"k", "p", at(c.ns), {}};
    auto bytes = EncodeCacheFile(f);
    ASSERT_TRUE(bytes);
    // 0x94, fixstr "k", fixstr "p", then the timestamp.
    std::string hex;
    // The timestamp starts at byte 5: one byte for the array header, then two each for "k" and
    // "p". Two hex digits make one byte, so "c70cff" compares three bytes and "d6ff" two.
    for (size_t i = 5; i < 5 + c.header.size() / 2; ++i) {
      char b[3];
      // Without the cast a signed char such as 0xd6 would be widened to ffffffd6 and cut to "ff"
      // by the three-byte buffer.
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>((*bytes)[i]));
      hex += b;
    }
    EXPECT_EQ(hex, c.header);
    auto back = DecodeCacheFile(*bytes);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->LastPruned, f.LastPruned);
    encoded.push_back(std::move(*bytes));
  }
  auto decoded = decodeWithPython(encoded);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].ns);
    EXPECT_EQ(decoded[i]["value"][2], nlohmann::json::array({cases[i].seconds, cases[i].nanos}));
    EXPECT_EQ(decoded[i]["minimal"], true);
  }
}

// Takes ints because values such as 0x94 do not fit a signed char in a braced list. Appending one
// by one also keeps zero bytes, at which a string made from a literal would end.
std::string hexBytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Lookups try the entry after the one found last, then search: every key is
// found with its own entry among thousands that share prefixes and lengths,
// in order and backwards, and near misses (a prefix, a longer name, another
// directory) are not.
TEST(CacheFile, ViewFindsEachOfManyEntriesAndNoNearMiss) {
  CacheFile file = sample();
  file.Entries.clear();
  for (size_t i = 0; i < 5000; ++i) {
    std::string rel = numbered("pkg/sub" + std::to_string(i % 7) + "/file", i) + ".txt";
    // Hashes repeat every 1000 entries (5 and 1005 share one) but tool names do not. A lookup that
    // lands on the wrong entry therefore fails on the tool even where the hash would match.
    file.Entries[rel] = FileEntry{numbered(std::string(60, 'a'), i % 1000), {numbered("t", i)}, {}};
  }
  // One entry longer than a first read from the file.
  file.Entries["pkg/long"] =
      FileEntry{"h", std::vector<std::string>(100, std::string(20, 'x')), {}};
  auto bytes = EncodeCacheFile(file);
  ASSERT_TRUE(bytes);
  // The same lookups over the bytes in memory, and over the file read entry
  // by entry through the slots made beside it.
  TempDir dir;
  std::string path = dir.Write("c.msgpack", *bytes);
  for (bool probed : {false, true}) {
    SCOPED_TRACE(probed ? "probed" : "in memory");
    // Opened in memory in both rounds: the second needs this view to produce the keys and offsets
    // for the slots, then replaces it with the probed one.
    auto view = CacheFileView::Open(*bytes);
    ASSERT_TRUE(view);
    if (probed) {
      std::vector<std::string_view> keys;
      std::vector<uint32_t> offsets;
      (*view)->Slots(keys, offsets);
      struct stat st {};
      // Taken after the file is written, and used for both writing and reading the slots, since a
      // different stamp makes the read fail.
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      ASSERT_TRUE(CacheSlots::Write(path + ".slots", fs::StampOf(st), keys, offsets));
      auto slots = CacheSlots::Read(path + ".slots", fs::StampOf(st));
      ASSERT_TRUE(slots);
      view = CacheFileView::OpenProbed(::open(path.c_str(), O_RDONLY), path, st.st_size,
                                       std::move(*slots));
      ASSERT_TRUE(view) << view.error().message();
      // Makes sure the second round really tests lookups in the file and not the in-memory path
      // again.
      ASSERT_TRUE((*view)->Probed());
    }
    std::string scratch;
    // Asks for the entry's first lint tool; the false selects the lint list, true would select the
    // fix list. The result is compared before the next lookup is handed the same scratch string.
    auto check = [&](const std::string& rel, const FileEntry& e) {
      auto found = (*view)->FindHashListing(rel, e.Lint[0], false, scratch);
      ASSERT_TRUE(found) << rel;
      EXPECT_EQ(*found, e.ContentHash) << rel;
    };
    for (const auto& [rel, e] : file.Entries) check(rel, e);
    for (auto it = file.Entries.rbegin(); it != file.Entries.rend(); ++it)
      check(it->first, it->second);
    // The tool list alone takes 2100 bytes, 100 strings of one header byte and 20 characters, and
    // must come back complete.
    EXPECT_EQ((*view)->FindEntry("pkg/long"), file.Entries["pkg/long"]);
    for (std::string_view miss : {"pkg/sub0/file0", "pkg/sub0/file0.txtx", "pkg/sub1/file0.txt", "",
                                  "pkg/sub0/file0.tx", "pkg/sub0/file5000.txt"})
      EXPECT_FALSE((*view)->FindEntry(miss)) << miss;
    // Decoding and writing read a probed file whole.
    EXPECT_EQ((*view)->Decode(), file);
    std::string out = dir.Sub("out");
    ASSERT_TRUE(fs::WriteFileAtomicWith(
        out, [&](fs::FdWriter& w) { return (*view)->WriteWith(ChangedEntries{}, w); }));
    EXPECT_EQ(fs::ReadFile(out).value(), *bytes);
  }
}

TEST(CacheFile, SlotsOfAnotherVersionOfTheFileOrDamagedOnesAreNotUsed) {
  TempDir dir;
  fs::FileStamp stamp{100, 5, 6, 7, 8};
  std::vector<std::string_view> keys{"a", "b"};
  std::vector<uint32_t> offsets{10, 20};
  std::string path = dir.Sub("c.slots");
  ASSERT_TRUE(CacheSlots::Write(path, stamp, keys, offsets));
  // Shows that the untouched file is accepted, so the refusals below come from the one thing
  // changed in each case.
  ASSERT_TRUE(CacheSlots::Read(path, stamp));
  std::string good = fs::ReadFile(path).value();
  struct Case {
    const char* name;
    fs::FileStamp stamp;
    std::string bytes;
  };
  fs::FileStamp other = stamp;
  // A single nanosecond of difference in the modification time is enough to make the slots stale.
  other.mtimeNs += 1;
  std::string flipped = good;
  flipped.back() ^= 1;
  for (const Case& c : {Case{"other stamp", other, good}, Case{"torn", stamp, good.substr(0, 60)},
                        Case{"flipped byte", stamp, flipped}, Case{"empty", stamp, ""}}) {
    ASSERT_TRUE(fs::WriteFileAtomic(path, c.bytes));
    EXPECT_FALSE(CacheSlots::Read(path, c.stamp)) << c.name;
  }
}

TEST(CacheFile, ViewWritesChangesOverItsOwnBytesAsTheEncoderWould) {
  CacheFile base = sample();
  for (int i = 0; i < 20; ++i)
    base.Entries["m/" + std::to_string(i)] = FileEntry{std::string(64, 'd'), {"t"}, {}};
  auto bytes = EncodeCacheFile(base);
  ASSERT_TRUE(bytes);
  auto view = CacheFileView::Open(*bytes);
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)->FindEntry("src/a.ts"), base.Entries["src/a.ts"]);
  EXPECT_FALSE((*view)->FindEntry("nope"));

  // Replaced, added before, between and after the file's own entries.
  ChangedEntries changed;
  // Keys sort as text: "a-first" comes before "b.go", "m/10x" falls between "m/10" and "m/11", and
  // "zz-last" follows "src/a.ts". "b.go" is the one that replaces an existing entry.
  changed.Set("b.go", FileEntry{std::string(64, 'e'), {"golint"}, {}});
  changed.Set("a-first", FileEntry{"h1", {}, {"fmt"}});
  changed.Set("m/10x", FileEntry{"h2", {"t"}, {}});
  changed.Set("zz-last", FileEntry{"h3", {}, {}});
  CacheFile merged = base;
  // Applies the same changes to a plain map, so that the encoder's output for 22 old and 3 new
  // entries is what the merged write must match, count in the map header included.
  changed.ForEach(
      [&](std::string_view rel, const FileEntry& e) { merged.Entries[std::string(rel)] = e; });
  auto want = EncodeCacheFile(merged);
  ASSERT_TRUE(want);
  // Written to a file, untouched runs straight from the view.
  quillmere::testing::TempDir dir;
  std::string path = dir.Sub("c.msgpack");
  auto written = [&](const ChangedEntries& with) {
    EXPECT_TRUE(fs::WriteFileAtomicWith(
        path, [&](fs::FdWriter& out) { return (*view)->WriteWith(with, out); }));
    return quillmere::testing::ReadFile(path);
  };
  EXPECT_EQ(written(changed), *want);
  // With nothing changed, the write must reproduce the original bytes exactly.
  EXPECT_EQ(written({}), *bytes);
}

TEST(CacheFile, DecodesNonMinimalFormsAndNilLists) {
  // [str16 "k", str8 "p", timestamp96(5 s), map16 {"a": [ "h", nil, ["x"] ]}]
  std::string bytes =
      hexBytes({0x94, 0xda, 0x00, 0x01, 'k',  0xd9, 0x01, 'p',  0xc7, 0x0c, 0xff, 0,
                0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    5,    0xde,
                0x00, 0x01, 0xa1, 'a',  0x93, 0xa1, 'h',  0xc0, 0x91, 0xa1, 'x'});
  auto c = DecodeCacheFile(bytes);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->InvalidationKey, "k");
  EXPECT_EQ(c->ProjectPath, "p");
  EXPECT_EQ(c->LastPruned, at(5'000'000'000));
  ASSERT_EQ(c->Entries.count("a"), 1u);
  EXPECT_EQ(c->Entries["a"], (FileEntry{"h", {}, {"x"}}));

  // The lookup view reads the same forms from the bytes.
  auto v = CacheFileView::Open(bytes);
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_TRUE((*v)->Searchable());
  EXPECT_EQ((*v)->InvalidationKey(), "k");
  EXPECT_EQ((*v)->LastPruned(), at(5'000'000'000));
  std::string scratch;
  // "x" stands in the fix list, so the lookup with true returns the hash, while the one with false
  // finds the nil lint list empty.
  EXPECT_EQ((*v)->FindHashListing("a", "x", true, scratch), std::optional<std::string_view>("h"));
  EXPECT_FALSE((*v)->FindHashListing("a", "x", false, scratch));
  EXPECT_FALSE((*v)->FindEntry("b"));
}

TEST(CacheFile, RejectsMalformedInput) {
  auto good = EncodeCacheFile(sample());
  ASSERT_TRUE(good);
  // Most rows break one rule of an otherwise plausible file. In the nanoseconds row the top 30
  // bits are all set, giving 1,073,741,823. The out-of-range time is 2^40 seconds, while 64-bit
  // nanoseconds end near 9.2 billion seconds. The huge counts have no elements behind them, so
  // they must be refused without first making room for billions of items.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not msgpack", "this is not a cache\n"},
      {"truncated", good->substr(0, good->size() - 3)},
      {"trailing bytes", *good + "x"},
      {"map at the top", hexBytes({0x80})},
      {"short top array", hexBytes({0x93, 0xa1, 'k', 0xa1, 'p', 0xd6, 0xff, 0, 0, 0, 0})},
      {"key not a string", hexBytes({0x94, 0x01, 0xa1, 'p', 0xd6, 0xff, 0, 0, 0, 0, 0x80})},
      {"time not a timestamp", hexBytes({0x94, 0xa1, 'k', 0xa1, 'p', 0x05, 0x80})},
      {"ext of another type", hexBytes({0x94, 0xa1, 'k', 0xa1, 'p', 0xd6, 0x01, 0, 0, 0, 0, 0x80})},
      {"timestamp nanoseconds over 1e9", hexBytes({0x94, 0xa1, 'k', 0xa1, 'p', 0xd7, 0xff, 0xff,
                                                   0xff, 0xff, 0xfc, 0, 0, 0, 0, 0x80})},
      {"short entry", hexBytes({0x94, 0xa1, 'k', 0xa1, 'p', 0xd6, 0xff, 0, 0, 0, 0, 0x81, 0xa1, 'a',
                                0x92, 0xa1, 'h', 0x90})},
      {"tool name not a string", hexBytes({0x94, 0xa1, 'k', 0xa1, 'p',  0xd6, 0xff, 0,    0,   0, 0,
                                           0x81, 0xa1, 'a', 0x93, 0xa1, 'h',  0x91, 0x07, 0x90})},
      {"timestamp beyond what we hold",
       hexBytes({0x94, 0xa1, 'k', 0xa1, 'p', 0xc7, 0x0c, 0xff, 0, 0,   0,
                 0,    0,    0,   0x01, 0,   0,    0,    0,    0, 0x80})},
      {"huge declared array", hexBytes({0xdd, 0xff, 0xff, 0xff, 0xff})},
      {"huge declared map", hexBytes({0x94, 0xa1, 'k', 0xa1, 'p', 0xd6, 0xff, 0, 0, 0, 0, 0xdf,
                                      0x7f, 0xff, 0xff, 0xff})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DecodeCacheFile(c.bytes);
    EXPECT_FALSE(r);
    auto v = CacheFileView::Open(c.bytes);
    ASSERT_FALSE(v);
    // The check on r above does not stop the test, and there is no error to read if decoding
    // succeeded. Otherwise view and decoder must report the same message.
    if (!r) {
      EXPECT_EQ(v.error().message(), r.error().message());
    }
  }
}

}  // namespace
}  // namespace quillmere::state
