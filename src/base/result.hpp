#pragma once
// Errors are values: every fallible operation returns Result<T>. An Error
// carries its full message ("outer phrase: inner cause") and a kind that
// callers can test even after it has been wrapped.
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace quillmere {

enum class ErrorKind {
  Generic,
  NotFound,      // a file, release or entry that does not exist
  ToolNotFound,  // --tools named a tool the configuration lacks
  RateLimit,     // GitHub answered with a rate-limit status
  Canceled,      // work stopped because a sibling task failed
  InvalidArgument,
  Usage,  // the command line asks for something impossible
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Generic)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool Is(ErrorKind k) const { return kind_ == k; }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Generic;
};

template <typename T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

// Fail(...) builds the error side of any Result.
inline tl::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::Generic) {
  return tl::unexpected<Error>(Error(std::move(message), kind));
}
inline tl::unexpected<Error> Fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

// Wrap prefixes the cause with a lower-case phrase: "phrase: cause". The kind is kept.
inline Error Wrap(const Error& cause, std::string_view phrase) {
  std::string m;
  m.reserve(phrase.size() + 2 + cause.message().size());
  m.append(phrase).append(": ").append(cause.message());
  return Error(std::move(m), cause.kind());
}
inline tl::unexpected<Error> FailWrap(const Error& cause, std::string_view phrase) {
  return tl::unexpected<Error>(Wrap(cause, phrase));
}

inline Status Ok() { return {}; }

namespace detail {
template <typename T>
T TakeValue(Result<T>&& r) {
  return std::move(*r);
}
inline void TakeValue(Status&&) {}
}  // namespace detail

}  // namespace quillmere

// TRY(expr): evaluates a Result; on error returns it from the enclosing
// function, otherwise yields the value (or nothing for Status).
#define TRY(expr)                                                                     \
  __extension__({                                                                     \
    auto qm_try_result_ = (expr);                                                     \
    if (!qm_try_result_)                                                              \
      return ::tl::unexpected<::quillmere::Error>(std::move(qm_try_result_).error()); \
    ::quillmere::detail::TakeValue(std::move(qm_try_result_));                        \
  })

// TRY_WRAP(expr, phrase): like TRY, wrapping the error with a phrase.
#define TRY_WRAP(expr, phrase)                                  \
  __extension__({                                               \
    auto qm_try_result_ = (expr);                               \
    if (!qm_try_result_)                                        \
      return ::tl::unexpected<::quillmere::Error>(              \
          ::quillmere::Wrap(qm_try_result_.error(), (phrase))); \
    ::quillmere::detail::TakeValue(std::move(qm_try_result_));  \
  })
