#pragma once
// The console global of script engines: every method writes one line to
// standard output, "[JS LOG] [arg1 arg2 ...]".
#include <string>
#include <vector>

namespace quillmere::engine {

// The line a console method prints for the string forms of its arguments.
std::string ConsoleLine(const std::string& tag, const std::vector<std::string>& args);

// While one lives, every console line that engines print on this thread is
// also kept, in order, so that it can be printed again later.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  const std::string& text() const { return text_; }

 private:
  friend void KeepConsoleLine(const std::string& line);
  std::string text_;
  ConsoleCapture* outer_;
};

// Adds a printed line to the innermost capture of this thread, if any.
void KeepConsoleLine(const std::string& line);

}  // namespace quillmere::engine
