#include "base/output.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"

namespace quillmere::output {

namespace {

std::atomic<bool> stdoutReserved{false};

std::FILE* userStream() { return stdoutReserved.load() ? stderr : stdout; }

void writeTo(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

bool decorated(int fd) {
  const char* choice = std::getenv("QUILLMERE_EMOJI");
  std::string_view c = choice ? choice : "";
  if (c == "always") return true;
  if (c == "never") return false;
  return FancyTerminal(fd);
}

// Decides once per stream: the answer cannot change while the program runs.
bool decoratedStream(std::FILE* f) {
  static const bool out = decorated(STDOUT_FILENO);
  static const bool err = decorated(STDERR_FILENO);
  return f == stderr ? err : out;
}

// The length of the UTF-8 sequence at s when it encodes one of the emoji
// our lines start with; 0 otherwise. Box drawing, ticks and other symbols
// that carry meaning in plain text stay.
size_t emojiLength(std::string_view s) {
  uint32_t cp = 0;
  size_t n = s.empty() ? 0 : utf8::Decode(s, 0, cp);
  bool emoji =
      (n == 4 && cp >= 0x1F300 && cp <= 0x1FAFF) ||
      (n == 3 && (cp == 0x2139 || (cp >= 0x23E9 && cp <= 0x23FA) ||
                  (cp >= 0x2600 && cp <= 0x26FF) || cp == 0x2705 || cp == 0x274C || cp == 0x2728));
  return emoji ? n : 0;
}

// The text with the emoji that starts a line (after its indentation)
// removed, with the variation selector and spaces after it.
std::string StripDecorations(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool lineStart = true;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (lineStart && c == ' ') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (lineStart) {
      lineStart = false;
      if (size_t n = emojiLength(text.substr(i))) {
        i += n;
        if (text.substr(i, 3) == "\xEF\xB8\x8F") i += 3;  // U+FE0F, emoji presentation
        while (i < text.size() && text[i] == ' ') ++i;
        continue;
      }
    }
    out.push_back(c);
    if (c == '\n') lineStart = true;
    ++i;
  }
  return out;
}

}  // namespace

bool FancyTerminal(int fd) {
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour && *noColour) return false;
  const char* term = std::getenv("TERM");
  if (term && std::string_view(term) == "dumb") return false;
  return ::isatty(fd) == 1;
}

void Say(std::string_view text) {
  std::FILE* f = userStream();
  if (decoratedStream(f)) {
    writeTo(f, text);
  } else {
    writeTo(f, StripDecorations(text));
  }
}

void SayVerbatim(std::string_view text) { writeTo(userStream(), text); }

void Data(std::string_view text) { writeTo(stdout, text); }

void ReserveStdoutForData() { stdoutReserved.store(true); }

}  // namespace quillmere::output
