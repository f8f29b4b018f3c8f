#include "install/diff.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace quillmere::install {

namespace {

constexpr size_t kContext = 3;
// Beyond this many cells the middle of two files is shown as replaced
// whole rather than matched line by line: generated files are small, and a
// huge one should not cost gigabytes to compare.
constexpr size_t kMaxCells = 16 * 1024 * 1024;

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start + 1));
    start = nl + 1;
  }
  return lines;
}

struct Op {
  char kind;  // ' ', '-', '+'
  std::string_view line;
};

// Edit script by longest common subsequence over the part between the
// common head and tail.
std::vector<Op> editScript(const std::vector<std::string_view>& a,
                           const std::vector<std::string_view>& b) {
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  size_t n = a.size() - head - tail, m = b.size() - head - tail;

  std::vector<Op> ops;
  for (size_t i = 0; i < head; ++i) ops.push_back({' ', a[i]});
  if (n * m <= kMaxCells) {
    // lcs[i][j]: length of the common subsequence of a[head+i..] and b[head+j..].
    std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return lcs[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;)
      for (size_t j = m; j-- > 0;)
        at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1
                                              : std::max(at(i + 1, j), at(i, j + 1));
    size_t i = 0, j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[head + i] == b[head + j]) {
        ops.push_back({' ', a[head + i]});
        ++i, ++j;
      } else if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j))) {
        ops.push_back({'+', b[head + j++]});
      } else {
        ops.push_back({'-', a[head + i++]});
      }
    }
  } else {
    for (size_t i = 0; i < n; ++i) ops.push_back({'-', a[head + i]});
    for (size_t j = 0; j < m; ++j) ops.push_back({'+', b[head + j]});
  }
  for (size_t i = a.size() - tail; i < a.size(); ++i) ops.push_back({' ', a[i]});
  // Deletions before insertions within each changed run, as diff shows them.
  for (size_t s = 0; s < ops.size();) {
    if (ops[s].kind == ' ') {
      ++s;
      continue;
    }
    size_t e = s;
    while (e < ops.size() && ops[e].kind != ' ') ++e;
    std::stable_partition(ops.begin() + static_cast<std::ptrdiff_t>(s),
                          ops.begin() + static_cast<std::ptrdiff_t>(e),
                          [](const Op& o) { return o.kind == '-'; });
    s = e;
  }
  return ops;
}

std::string range(size_t start, size_t count) {
  if (count == 1) return fmt::format("{}", start);
  // An empty range names the line before it, as diff does.
  return fmt::format("{},{}", count == 0 ? start - 1 : start, count);
}

}  // namespace

std::string UnifiedDiff(const std::string& name, const std::optional<std::string>& before,
                        const std::optional<std::string>& after) {
  if (before == after) return {};
  auto a = splitLines(before ? *before : std::string_view());
  auto b = splitLines(after ? *after : std::string_view());
  auto ops = editScript(a, b);

  std::string out = fmt::format("--- {}\n+++ {}\n", before ? "a/" + name : "/dev/null",
                                after ? "b/" + name : "/dev/null");
  // Line numbers before each op, on both sides.
  std::vector<size_t> lineA(ops.size() + 1), lineB(ops.size() + 1);
  for (size_t k = 0, la = 1, lb = 1; k <= ops.size(); ++k) {
    lineA[k] = la;
    lineB[k] = lb;
    if (k == ops.size()) break;
    if (ops[k].kind != '+') ++la;
    if (ops[k].kind != '-') ++lb;
  }
  size_t k = 0;
  while (k < ops.size()) {
    while (k < ops.size() && ops[k].kind == ' ') ++k;
    if (k == ops.size()) break;
    size_t start = k >= kContext ? k - kContext : 0;
    // Extend the hunk while the next change is close enough to share context.
    size_t end = k;
    while (true) {
      while (end < ops.size() && ops[end].kind != ' ') ++end;
      size_t gap = end;
      while (gap < ops.size() && ops[gap].kind == ' ') ++gap;
      if (gap < ops.size() && gap - end <= 2 * kContext) {
        end = gap;
        continue;
      }
      end = std::min(ops.size(), end + kContext);
      break;
    }
    size_t countA = 0, countB = 0;
    for (size_t i = start; i < end; ++i) {
      if (ops[i].kind != '+') ++countA;
      if (ops[i].kind != '-') ++countB;
    }
    out += fmt::format("@@ -{} +{} @@\n", range(lineA[start], countA), range(lineB[start], countB));
    for (size_t i = start; i < end; ++i) {
      out.push_back(ops[i].kind);
      out.append(ops[i].line);
      if (ops[i].line.empty() || ops[i].line.back() != '\n')
        out += "\n\\ No newline at end of file\n";
    }
    k = end;
  }
  return out;
}

}  // namespace quillmere::install
