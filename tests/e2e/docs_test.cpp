// The examples of the user guide (docs/*.md), run against the built binary
// so that they never go stale.
//
// Markers in the Markdown, each on a line of its own:
//   <!-- example: NAME -->  starts an example: a fresh git repository at
//                           $HOME/project, with HOME a fresh directory shown
//                           as /home/me in outputs.
//   <!-- file: PATH -->     the next fenced block is written to PATH
//                           (relative to the repository) of the current example.
//   <!-- run -->            the next fenced block is a shell transcript: each
//                           "$ " line runs with /bin/sh in the repository
//                           (standard error joined to standard output,
//                           `quillmere` on the search path), and the lines up
//                           to the next "$ " line are its expected output.
// In expected output, "…" inside a line stands for any text, and a line
// holding only "…" stands for any number of lines (also none).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace quillmere {
namespace {

namespace stdfs = std::filesystem;

// Takes three bytes in UTF-8, so code that steps over it must use size() and not 1.
constexpr std::string_view kEllipsis = "…";
constexpr const char* kShownHome = "/home/me";

// The path is relative to the repository of the example; parseFile turns down absolute paths and
// those with "..".
struct WriteStep {
  std::string path;
  std::string content;
};

// One "$ " line with the output lines that follow it. An empty expected list means that the
// command must print nothing.
struct RunStep {
  std::string command;
  std::vector<std::string> expected;
  int line = 0;  // of the command, in the Markdown file
};

// The steps keep the order of the document, so a file may be written again between two commands.
struct DocExample {
  std::string file;  // file name below docs/
  std::string name;
  int line = 0;
  std::vector<std::variant<WriteStep, RunStep>> steps;
};

// Test names already say which example runs; gtest prints this on failure.
void PrintTo(const DocExample& ex, std::ostream* os) {
  *os << "docs/" << ex.file << ":" << ex.line;
}

// Problems are collected as text because parsing happens while the tests are being registered,
// before any test could report them. MarkersAreWellFormed turns them into failures later.
struct ParsedDocs {
  std::vector<DocExample> examples;
  std::vector<std::string> problems;
};

std::string docsDir() { return testing::SourceDir() + "/docs"; }

// A newline ends a line, so "a\nb\n" and "a\nb" both give two lines and a missing final newline
// goes unnoticed. Empty text gives no lines, while "a\n\n" gives "a" and an empty line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Reads the fenced block that starts at lines[i] (after blank lines);
// returns its body and moves i past the closing fence.
bool readFence(const std::vector<std::string>& lines, size_t& i, std::vector<std::string>& body) {
  while (i < lines.size() && trim(lines[i]).empty()) ++i;
  // On failure i may already have moved past blank lines, so the caller passes a copy of its
  // position.
  if (i >= lines.size()) return false;
  std::string open = trim(lines[i]);
  size_t ticks = 0;
  while (ticks < open.size() && open[ticks] == '`') ++ticks;
  // Only the leading backticks are counted, so a language name may follow them.
  if (ticks < 3) return false;
  // The closing line must have exactly as many backticks as the opening one, so a block opened
  // with four can contain lines of three.
  const std::string fence(ticks, '`');
  for (size_t j = i + 1; j < lines.size(); ++j) {
    if (trim(lines[j]) == fence) {
      body.assign(lines.begin() + static_cast<long>(i) + 1, lines.begin() + static_cast<long>(j));
      i = j;
      return true;
    }
  }
  return false;
}

// Reads one page from top to bottom and appends to out. File and run markers belong to the latest
// example marker on the same page. A faulty marker is noted and skipped, so one pass finds all the
// problems of a page.
void parseFile(const std::string& name, const std::string& text, ParsedDocs& out) {
  static const std::regex marker(R"(^<!--\s*(example|file|run)\s*(?::\s*(\S+))?\s*-->\s*$)");
  auto lines = splitLines(text);
  // Points into out.examples, which may move its elements when it grows. That is harmless because
  // the pointer is set again right after each push_back. It starts as null, so an example cannot
  // continue from one page to the next.
  DocExample* current = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    std::string line = trim(lines[i]);
    if (!line.starts_with("<!--")) continue;
    std::string where = name + ":" + std::to_string(i + 1);
    if (!std::regex_match(line, m, marker)) {
      // Ordinary comments are ignored, but one that contains these words is taken for a mistyped
      // marker. The search is for plain substrings, so a comment with "trunk" in it is reported
      // too.
      if (line.find("example") != std::string::npos || line.find("run") != std::string::npos ||
          line.find("file:") != std::string::npos)
        out.problems.push_back(where + ": malformed marker: " + line);
      continue;
    }
    std::string kind = m[1], arg = m[2];
    if (kind == "example") {
      if (!std::regex_match(arg, std::regex("[a-z0-9-]+"))) {
        out.problems.push_back(where + ": example name must be [a-z0-9-]+: " + arg);
        // Without this the steps below a badly named example would be added to the one before it.
        current = nullptr;
        continue;
      }
      out.examples.push_back(DocExample{name, arg, static_cast<int>(i + 1), {}});
      current = &out.examples.back();
      continue;
    }
    if (!current) {
      out.problems.push_back(where + ": " + kind + " marker outside an example");
      continue;
    }
    // Starts on the line after the marker; i stays put until the block has been read, so after a
    // failure the following lines are still scanned for markers.
    size_t at = i + 1;
    std::vector<std::string> body;
    if (!readFence(lines, at, body)) {
      out.problems.push_back(where + ": " + kind + " marker not followed by a fenced block");
      continue;
    }
    if (kind == "file") {
      // Keeps the written file inside the repository. ".." is refused anywhere in the path, even
      // within a name such as "a..b".
      if (arg.empty() || arg.starts_with("/") || arg.find("..") != std::string::npos) {
        out.problems.push_back(where + ": file marker needs a relative path");
      } else {
        std::string content;
        // Every line gets a newline, so a file from a non-empty block ends with one.
        for (const auto& l : body) content += l + "\n";
        current->steps.emplace_back(WriteStep{arg, content});
      }
    } else {
      // at is the index of the closing fence. With the fence at index 13 and a body of 2 lines
      // this gives index 11; the command at k = 0 then gets 11 + 0 + 1 = 12, its line number
      // counted from 1.
      int firstBodyLine = static_cast<int>(at - body.size());
      bool sawCommand = false;
      for (size_t k = 0; k < body.size(); ++k) {
        if (body[k].starts_with("$ ")) {
          current->steps.emplace_back(
              RunStep{body[k].substr(2), {}, firstBodyLine + static_cast<int>(k) + 1});
          sawCommand = true;
        } else if (!sawCommand) {
          out.problems.push_back(where + ": transcript must start with a \"$ \" line");
          break;
        } else {
          // sawCommand is set, so the last step was added from this very block and is a RunStep;
          // std::get cannot throw here.
          std::get<RunStep>(current->steps.back()).expected.push_back(body[k]);
        }
      }
    }
    // Goes on after the closing fence, so text in the block that looks like a marker is not read
    // as one.
    i = at;
  }
}

// An unreadable directory gives no examples instead of an exception; MarkersAreWellFormed then
// fails because the list is empty.
ParsedDocs parseDocs() {
  ParsedDocs out;
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(docsDir(), ec)) {
    if (entry.path().extension() == ".md") names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting keeps the order of tests and problems the same on
  // every machine.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) parseFile(n, testing::ReadFile(docsDir() + "/" + n), out);
  std::set<std::string> seen;
  for (const auto& ex : out.examples) {
    // Names must be unique across all pages, not just within one.
    if (!seen.insert(ex.name).second)
      out.problems.push_back(ex.file + ":" + std::to_string(ex.line) +
                             ": example name used twice: " + ex.name);
    bool runs = std::any_of(ex.steps.begin(), ex.steps.end(),
                            [](const auto& s) { return std::holds_alternative<RunStep>(s); });
    if (!runs)
      out.problems.push_back(ex.file + ":" + std::to_string(ex.line) + ": example " + ex.name +
                             " runs nothing");
  }
  return out;
}

// Parsed on first use and then shared by test registration and the tests. A function-local static
// is initialised when first needed, whatever the order of other globals.
const ParsedDocs& docs() {
  static const ParsedDocs parsed = parseDocs();
  return parsed;
}

// "…" inside an expected line matches any text.
bool lineMatches(const std::string& want, const std::string& got) {
  if (want.find(kEllipsis) == std::string::npos) return want == got;
  // n ellipses give n + 1 parts, some perhaps empty: "a…c…e" becomes "a", "c", "e", and "a…"
  // becomes "a" and "".
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t pos = want.find(kEllipsis, start);
    parts.push_back(want.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + kEllipsis.size();
  }
  // The first part is tied to the start and the last to the end. Those in between are taken at
  // their earliest place, which leaves the most room for the rest, so no backtracking is needed.
  if (!got.starts_with(parts.front())) return false;
  size_t at = parts.front().size();
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    size_t found = got.find(parts[i], at);
    if (found == std::string::npos) return false;
    at = found + parts[i].size();
  }
  const std::string& last = parts.back();
  // The length check keeps the last part from overlapping text already used: for "ab…b" against
  // "ab", at is 2 and 2 + 1 exceeds the length 2, so there is no match.
  return got.size() >= at + last.size() &&
         got.compare(got.size() - last.size(), last.size(), last) == 0;
}

// A line of only "…" matches any run of lines.
bool linesMatch(const std::vector<std::string>& want, size_t wi,
                const std::vector<std::string>& got, size_t gi) {
  // With all expected lines used up, output left over is a mismatch.
  if (wi == want.size()) return gi == got.size();
  if (want[wi] == kEllipsis) {
    // Tries each number of skipped lines, beginning with none and ending with all that remain. For
    // "a", "…", "z" against "a", "z" the first try already succeeds.
    for (size_t skip = gi; skip <= got.size(); ++skip)
      if (linesMatch(want, wi + 1, got, skip)) return true;
    return false;
  }
  return gi < got.size() && lineMatches(want[wi], got[gi]) && linesMatch(want, wi + 1, got, gi + 1);
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains from is not
  // replaced again. from must not be empty.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

class DocsExample : public ::testing::TestWithParam<DocExample> {};

// Carries out the steps of one example in a fresh home directory. The commands share the
// repository, so files last from one to the next, but each has its own shell: a cd or a variable
// does not carry over.
TEST_P(DocsExample, Runs) {
  const DocExample& ex = GetParam();
  testing::TempDir tmp;
  const std::string home = tmp.path() + "/home";
  const std::string repo = home + "/project";
  const std::string bin = tmp.path() + "/bin";
  stdfs::create_directories(repo);
  stdfs::create_directories(bin);
  stdfs::create_symlink(testing::QuillmereBinary(), bin + "/quillmere");
  testing::InitGitRepo(repo);

  const char* path = std::getenv("PATH");
  // The directory with the link comes first, so another quillmere installed on the machine is not
  // picked up.
  std::vector<std::string> env{"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"),
                               "HOME=" + home,
                               "CI",
                               "GITHUB_TOKEN",
                               "XDG_CACHE_HOME",
                               "LOCALAPPDATA",
                               "QUILLMERE_CACHE_DIR",
                               "QUILLMERE_LOG_LEVEL",
                               "QUILLMERE_MAX_CMD_LENGTH",
                               "QUILLMERE_MAX_ERROR_CMD_DISPLAY",
                               "QUILLMERE_MAX_PARALLEL_WORKERS",
                               "QUILLMERE_TIMINGS",
                               "QUILLMERE_BINARY_COMMAND",
                               "QUILLMERE_GITHUB_API_URL",
                               "QUILLMERE_GITHUB_RETRY_DELAY_MS"};

  for (const auto& step : ex.steps) {
    if (const auto* w = std::get_if<WriteStep>(&step)) {
      testing::WriteFile(repo + "/" + w->path, w->content);
      continue;
    }
    const auto& run = std::get<RunStep>(step);
    // The redirection stands on its own line ahead of the command and holds for the whole shell,
    // so both streams arrive in the order they were written, even from several commands in a
    // pipeline or list.
    auto r = testing::RunCmd({"/bin/sh", "-c", "exec 2>&1\n" + run.command}, repo, env);
    // The temporary path differs on each run, so it is replaced before the comparison.
    std::string shown = replaceAll(r.out + r.err, home, kShownHome);
    auto got = splitLines(shown);
    // The exit status is only printed, not checked; an example of a failing command is judged by
    // its output. A mismatch does not stop the steps after it.
    EXPECT_TRUE(linesMatch(run.expected, 0, got, 0))
        << "docs/" << ex.file << ":" << run.line << ": $ " << run.command << "\n--- expected\n"
        << joinLines(run.expected) << "--- got (exit status " << r.exitCode << ")\n"
        << shown;
  }
}

std::string testName(const ::testing::TestParamInfo<DocExample>& info) {
  // Cuts off ".md" and joins page and example: "first-steps.md" with "add-tool" becomes
  // "first_steps_add_tool". Other characters turn into underscores because gtest accepts only
  // letters, digits and underscores here.
  std::string n = info.param.file.substr(0, info.param.file.size() - 3) + "_" + info.param.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Docs, DocsExample, ::testing::ValuesIn(docs().examples), testName);

TEST(DocsGuide, MarkersAreWellFormed) {
  EXPECT_FALSE(docs().examples.empty()) << "no examples found in " << docsDir();
  // Each problem is a failure of its own, so one run shows them all.
  for (const auto& p : docs().problems) ADD_FAILURE() << "docs/" << p;
}

// The anchor a Markdown heading gets: lower case, spaces to hyphens, other
// punctuation dropped.
std::string headingAnchor(const std::string& heading) {
  std::string a;
  for (unsigned char c : heading) {
    // Bytes from 0x80 up belong to UTF-8 sequences and are kept, so accented letters survive.
    // "Hello, World 2" gives "hello-world-2". The loop variable is unsigned because isalnum and
    // tolower must not get negative values.
    if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80) {
      a += static_cast<char>(std::tolower(c));
    } else if (c == ' ') {
      a += '-';
    }
  }
  return a;
}

std::set<std::string> anchorsOf(const std::string& text) {
  std::set<std::string> anchors;
  bool inFence = false;
  for (const auto& line : splitLines(text)) {
    // Lines starting with "#" inside a code block are often shell comments, not headings, so they
    // are left out while a fence is open.
    if (line.starts_with("```")) inFence = !inFence;
    if (inFence || !line.starts_with("#")) continue;
    size_t start = line.find_first_not_of('#');
    if (start == std::string::npos) continue;
    anchors.insert(headingAnchor(trim(line.substr(start))));
  }
  return anchors;
}

TEST(DocsGuide, LinksBetweenPagesResolve) {
  static const std::regex link(R"(\]\(([^)\s]+)\))");
  for (const auto& entry : stdfs::directory_iterator(docsDir())) {
    if (entry.path().extension() != ".md") continue;
    const std::string name = entry.path().filename().string();
    const std::string text = testing::ReadFile(entry.path().string());
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      std::string target = (*it)[1];
      // Links to other sites and mail links are not checked, so the test needs no network.
      if (target.find("://") != std::string::npos || target.starts_with("mailto:")) continue;
      size_t hash = target.find('#');
      std::string file = target.substr(0, hash);
      std::string anchor = hash == std::string::npos ? "" : target.substr(hash + 1);
      // A target such as "#setup" has no file part and refers to the page itself; "guide.md#setup"
      // is looked up below docs/.
      std::string path = file.empty() ? entry.path().string() : docsDir() + "/" + file;
      if (!stdfs::exists(path)) {
        ADD_FAILURE() << "docs/" << name << ": link to a missing file: " << target;
        continue;
      }
      if (!anchor.empty() && !anchorsOf(testing::ReadFile(path)).count(anchor))
        ADD_FAILURE() << "docs/" << name << ": link to a missing heading: " << target;
    }
  }
}

// Checks the matcher itself, since one that accepted too much would let every documented example
// pass. The cases include text and line ellipses that stand for nothing.
TEST(DocsGuide, ExpectedOutputMatching) {
  struct Case {
    std::vector<std::string> want, got;
    bool match;
  };
  const Case cases[] = {
      {{"a", "b"}, {"a", "b"}, true},
      {{"a", "b"}, {"a", "b", "c"}, false},
      {{"a…"}, {"abc"}, true},
      {{"…c"}, {"abc"}, true},
      {{"a…c…e"}, {"abcde"}, true},
      {{"a…c…e"}, {"abcd"}, false},
      {{"ab…b"}, {"ab"}, false},
      {{"a", "…", "z"}, {"a", "z"}, true},
      {{"a", "…", "z"}, {"a", "b", "c", "z"}, true},
      {{"a", "…"}, {"a", "b"}, true},
      {{"…", "z"}, {"a", "b"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linesMatch(c.want, 0, c.got, 0), c.match) << joinLines(c.want) << "against\n"
                                                        << joinLines(c.got);
  }
}

}  // namespace
}  // namespace quillmere
