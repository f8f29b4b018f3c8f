#include "base/output.hpp"

#include <atomic>
#include <cstdio>

namespace quillmere::output {

namespace {

std::atomic<bool> stdoutReserved{false};

void writeTo(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace

void Say(std::string_view text) { writeTo(stdoutReserved.load() ? stderr : stdout, text); }

void Data(std::string_view text) { writeTo(stdout, text); }

void ReserveStdoutForData() { stdoutReserved.store(true); }

}  // namespace quillmere::output
