#pragma once
// A small synchronous HTTP client. It is the only code that talks to
// libcurl, so commands that never download do not depend on its interface.
// One call is one exchange: redirects are followed inside the call, and the
// caller sees the status, reason phrase and headers of the final response.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quillmere::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  Request(std::string u = {}, Headers h = {}) : url(std::move(u)), headers(std::move(h)) {}

  std::string url;
  Headers headers;  // sent as given; nothing else is added but Host
  // Limit for the whole exchange, body included; zero means none.
  std::chrono::milliseconds timeout{0};
  // Limit for connecting, and for any stretch of the exchange in which not
  // a byte arrives (a server that stalls); zero means none.
  std::chrono::seconds stallTimeout{0};
  bool followRedirects = true;
  // Most body bytes accepted, kept or handed to the body callback; a longer
  // body (or a longer declared length) stops the transfer with an error.
  // Zero means no limit.
  int64_t maxBodyBytes = 0;
  // Requesting a stop ends the transfer within about a second, with an error.
  std::stop_token stop;
};

struct Response {
  int status = 0;
  std::string reason;  // reason phrase; the standard one when the server sent none
  Headers headers;     // of the final response, names as sent
  // Declared body length; nullopt when the server sent none.
  std::optional<int64_t> contentLength;
  // The body, when the caller gave no body callback.
  std::string body;
  // Bytes handed to the body callback (or kept in `body`).
  int64_t bodyBytes = 0;
  // False when the caller declined the body from its response callback.
  bool bodyAccepted = true;

  // "404 Not Found".
  std::string StatusText() const;
  // First header of that name, compared without letter case.
  std::optional<std::string> Header(std::string_view name) const;
};

struct Callbacks {
  // Called once, when the final response's headers are in and before any
  // body byte is delivered. Returning false skips the body: the transfer
  // stops and Get returns the response without error.
  std::function<bool(const Response&)> onResponse;
  // Receives the body in pieces. An error stops the transfer and is
  // returned by Get unchanged.
  std::function<Status(std::string_view chunk)> onBody;
  // Bytes received so far and the declared total (nullopt when unknown).
  std::function<void(int64_t received, std::optional<int64_t> total)> onProgress;
};

// Performs a GET. Transport failures (including a body cut short and the
// time limit) are errors; any status code is a successful exchange that the
// caller must check.
[[nodiscard]] Result<Response> Get(const Request& request, const Callbacks& callbacks = {});

// A body fit to show in an error message: at most maxBytes of it, control
// characters and bytes outside ASCII written as escapes (so a server cannot
// drive the terminal), and a note of the full size when it was cut.
std::string ShowBody(std::string_view body, size_t maxBytes = 300);

// The standard reason phrase of a status code; empty when unknown.
std::string_view ReasonPhrase(int status);

}  // namespace quillmere::net
