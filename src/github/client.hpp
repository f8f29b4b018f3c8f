#pragma once
// A small client for the two read-only release calls of the GitHub REST API
// that the pin maintenance command needs: one release by tag, and the
// latest release. Failed exchanges are retried a bounded number of times;
// a missing release and the rate limit are final.
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "github/types.hpp"

namespace quillmere::github {

inline constexpr std::string_view kDefaultAPIBase = "https://api.github.com";
inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr int kMaxAttempts = 3;
// Most bytes of an API answer read: a release listing is a few hundred KB.
inline constexpr int64_t kMaxBodyBytes = 8 << 20;

// The configured API base without a trailing "/"; the default when unset or
// empty. Anything but an http:// or https:// address with a host is an error
// naming the value: falling back to the public API would send GITHUB_TOKEN
// to a host the user did not name.
[[nodiscard]] Result<std::string> APIBase();
// The first wait between attempts; the default on a bad value, zero allowed.
std::chrono::milliseconds RetryDelay();

class Client {
 public:
  // timeout bounds one whole exchange: connection, request and response body.
  Client(std::string apiBase, std::string token,
         std::chrono::milliseconds timeout = kRequestTimeout);

  // GET <base>/repos/<owner>/<repo>/releases/tags/<tag>. Prints the request
  // URL on its own line to standard output before the request.
  [[nodiscard]] Result<Release> GetRelease(std::string_view owner, std::string_view repo,
                                           std::string_view tag) const;
  // GET <base>/repos/<owner>/<repo>/releases/latest; prints nothing.
  [[nodiscard]] Result<Release> GetLatestRelease(std::string_view owner,
                                                 std::string_view repo) const;

  // Up to kMaxAttempts exchanges, waiting RetryDelay() and then twice that
  // between them. Not-found and rate-limit answers end the loop at once; after
  // the last attempt its error is returned as it is.
  [[nodiscard]] Result<Release> fetchRelease(const std::string& url) const;
  // One exchange: 404 is "release not found: <url>" (kind NotFound), 403
  // the rate-limit message naming GITHUB_TOKEN (kind RateLimit), 200 is
  // decoded, anything else is "unexpected status code".
  [[nodiscard]] Result<Release> doRequest(const std::string& url) const;

  const std::string& apiBase() const { return apiBase_; }

 private:
  std::chrono::milliseconds timeout_;  // the whole-exchange limit
  std::string token_;                  // never printed or logged
  std::string apiBase_;
};

// A client for the configured API base, authenticated with GITHUB_TOKEN when
// it is set and not empty, with the 30-second exchange limit. Fails on a
// malformed API base (see APIBase).
[[nodiscard]] Result<Client> NewClient();

// True for the errors that retrying cannot mend: not found and rate limit.
bool isNonRetryableError(const Error& err);

// Decodes a release object of the API's JSON; unknown keys are ignored.
[[nodiscard]] Result<Release> ParseRelease(std::string_view json);

// Percent-encodes a value for use as one URL path segment: every byte but
// the unreserved characters, and the dots of a "." or ".." segment, so the
// value can neither add segments nor climb out of the path.
std::string EscapePathSegment(std::string_view segment);

}  // namespace quillmere::github
