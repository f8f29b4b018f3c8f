// The releases client against a local server standing in for the API.
#include "github/client.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "support/http_server.hpp"

namespace quillmere::github {
namespace {

using quillmere::testing::HttpServer;
using quillmere::testing::Route;
using quillmere::testing::ScopedEnv;

// Also carries keys that no test looks at, such as "url" and "uploader", which decoding has to
// accept. The second asset leaves out "digest" to show the default.
constexpr const char* kReleaseJSON = R"({
  "url": "ignored",
  "tag_name": "v1.2.3",
  "draft": false,
  "assets": [
    {"name": "tool-linux-amd64.tar.gz", "browser_download_url": "https://example.invalid/a.tar.gz",
     "size": 1234, "content_type": "application/gzip", "digest": "sha256:abc123", "uploader": {"login": "x"}},
    {"name": "tool-windows-amd64.exe", "browser_download_url": "https://example.invalid/b.exe",
     "size": 99, "content_type": "application/octet-stream"}
  ]
})";

// Both paths spell out the owner, repository and tag that getCapturing uses by default; change
// them together.
constexpr const char* kTagPath = "/repos/own/repo/releases/tags/v1.2.3";
constexpr const char* kLatestPath = "/repos/own/repo/releases/latest";

// A server plus the settings pointing the client at it, with short waits.
struct Fixture {
  // Must stay the first member: members are built in order and `base` asks the running server for
  // its URL. They are destroyed in reverse, so the variables are restored before the server goes
  // away.
  HttpServer server;
  ScopedEnv base{"QUILLMERE_GITHUB_API_URL", server.URL("")};
  ScopedEnv delay{"QUILLMERE_GITHUB_RETRY_DELAY_MS", "40"};
  // Unset, so that a token in the surrounding environment does not add a header to the requests.
  ScopedEnv token{"GITHUB_TOKEN", std::nullopt};
};

// Runs GetRelease with stdout captured and hands back both the result and what was printed. The
// capture is closed before the caller checks anything, so a failing assertion cannot leave it
// open. Each call overwrites `printed`.
Result<Release> getCapturing(const Client& c, std::string& printed, const char* owner = "own",
                             const char* repo = "repo", const char* tag = "v1.2.3") {
  ::testing::internal::CaptureStdout();
  auto r = c.GetRelease(owner, repo, tag);
  printed = ::testing::internal::GetCapturedStdout();
  return r;
}

TEST(GithubClient, GetReleaseDecodesTheReleaseAndPrintsItsURL) {
  Fixture f;
  f.server.Serve(kTagPath, kReleaseJSON);
  std::string printed;
  auto r = getCapturing(*NewClient(), printed);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(printed, f.server.URL(kTagPath) + "\n");
  EXPECT_EQ(r->TagName, "v1.2.3");
  ASSERT_EQ(r->Assets.size(), 2u);
  EXPECT_EQ(r->Assets[0].Name, "tool-linux-amd64.tar.gz");
  EXPECT_EQ(r->Assets[0].BrowserDownloadURL, "https://example.invalid/a.tar.gz");
  EXPECT_EQ(r->Assets[0].Size, 1234);
  EXPECT_EQ(r->Assets[0].ContentType, "application/gzip");
  EXPECT_EQ(r->Assets[0].Digest, "sha256:abc123");
  EXPECT_EQ(r->Assets[1].Digest, "");  // no "digest" key
  EXPECT_EQ(f.server.Requests(kTagPath), 1);

  auto headers = f.server.LastHeaders(kTagPath);
  EXPECT_EQ(headers["accept"], "application/vnd.github.v3+json");
  EXPECT_FALSE(headers["user-agent"].empty());
  // count() tells an absent header from an empty one, which operator[] would not.
  EXPECT_EQ(headers.count("authorization"), 0u);
}

TEST(GithubClient, GetLatestReleasePrintsNothing) {
  Fixture f;
  f.server.Serve(kLatestPath, kReleaseJSON);
  ::testing::internal::CaptureStdout();
  auto r = NewClient()->GetLatestRelease("own", "repo");
  // Ends the capture before the ASSERT below, which leaves the test on failure and would otherwise
  // keep stdout captured for the tests that follow.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->TagName, "v1.2.3");
}

TEST(GithubClient, TokenIsSentAsBearerAndAnEmptyOneIsNone) {
  Fixture f;
  f.server.Serve(kLatestPath, kReleaseJSON);
  {
    // Overrides the fixture's unset token for this block only; the client is created afterwards so
    // that it sees the value.
    ScopedEnv tok("GITHUB_TOKEN", "s3cr3t-token");
    ASSERT_TRUE(NewClient()->GetLatestRelease("own", "repo"));
    EXPECT_EQ(f.server.LastHeaders(kLatestPath)["authorization"], "Bearer s3cr3t-token");
  }
  {
    // An empty token must leave the header out altogether rather than send "Bearer " with nothing
    // behind it.
    ScopedEnv tok("GITHUB_TOKEN", "");
    ASSERT_TRUE(NewClient()->GetLatestRelease("own", "repo"));
    EXPECT_EQ(f.server.LastHeaders(kLatestPath).count("authorization"), 0u);
  }
}

// A 403 counts as a rate limit whatever its body says, even when empty. Asking again would not
// change either answer, so these errors are marked non-retryable and the server sees a single
// request.
TEST(GithubClient, NotFoundAndRateLimitAreFinalAfterOneRequest) {
  struct Case {
    int status;
    std::string body;
    ErrorKind kind;
  };
  for (const Case& c :
       {Case{404, "{\"message\":\"Not Found\"}", ErrorKind::NotFound},
        Case{403, "{\"message\":\"Resource not accessible\"}", ErrorKind::RateLimit},
        Case{403, "", ErrorKind::RateLimit}}) {
    SCOPED_TRACE(c.status);
    Fixture f;
    ScopedEnv tok("GITHUB_TOKEN", "s3cr3t-token");
    f.server.Serve(kTagPath, c.body, c.status);
    std::string printed;
    auto r = getCapturing(*NewClient(), printed);
    ASSERT_FALSE(r);
    EXPECT_EQ(printed, f.server.URL(kTagPath) + "\n");  // printed even though the request failed
    EXPECT_EQ(f.server.Requests(kTagPath), 1);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_TRUE(isNonRetryableError(r.error()));
    if (c.kind == ErrorKind::NotFound) {
      EXPECT_EQ(r.error().message(), "release not found: " + f.server.URL(kTagPath));
    } else {
      EXPECT_EQ(r.error().message(),
                "GitHub API rate limit exceeded. Set GITHUB_TOKEN environment variable for higher "
                "limits.");
    }
    // The token went out with the request but must not turn up in the error text.
    EXPECT_EQ(r.error().message().find("s3cr3t"), std::string::npos);
  }
}

TEST(GithubClient, ServerErrorsAreRetriedThreeTimesWithGrowingWaits) {
  Fixture f;
  Route first{500, "first", {}, Route::Length::Declared, 0, {}};
  Route third{500, "third body", {}, Route::Length::Declared, 0, {}};
  // The last body differs from the others, so the message shows that the error of the final
  // attempt is the one reported.
  f.server.SetSequence(kLatestPath, {first, first, third});
  // The steady clock is not moved by changes of the system time. Only a lower bound is checked,
  // because a busy machine can take any amount longer.
  auto start = std::chrono::steady_clock::now();
  auto r = NewClient()->GetLatestRelease("own", "repo");
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unexpected status code 500: third body");
  EXPECT_FALSE(isNonRetryableError(r.error()));
  EXPECT_EQ(f.server.Requests(kLatestPath), 3);
  // Waits of 40 ms and then 80 ms lie between the three attempts.
  EXPECT_GE(elapsed, std::chrono::milliseconds(120));
}

TEST(GithubClient, RetryRecoversFromPassingFailures) {
  Fixture f;
  Route unauthorized{401, "bad credentials", {}, Route::Length::Declared, 0, {}};
  Route garbage{200, "{not json", {}, Route::Length::Declared, 0, {}};
  Route good{200, kReleaseJSON, {}, Route::Length::Declared, 0, {}};
  // A 401 and a 200 with an undecodable body are both worth another try, unlike 403 and 404. The
  // good answer comes third, on the last attempt there is.
  f.server.SetSequence(kLatestPath, {unauthorized, garbage, good});
  auto r = NewClient()->GetLatestRelease("own", "repo");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->TagName, "v1.2.3");
  EXPECT_EQ(f.server.Requests(kLatestPath), 3);
}

TEST(GithubClient, UndecodableBodiesAndTimeoutsFailAfterThreeAttempts) {
  Fixture f;
  // Valid JSON with a string where a number belongs: the error names the field, and the request is
  // still repeated.
  f.server.Serve(kLatestPath, R"({"tag_name": "v1", "assets": [{"name": "a", "size": "big"}]})");
  auto bad = NewClient()->GetLatestRelease("own", "repo");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to decode response: field \"size\" is not an integer");
  EXPECT_EQ(f.server.Requests(kLatestPath), 3);

  // The answer takes 600 ms and the client below waits 100 ms, so each of its three attempts times
  // out.
  Route slow{200, kReleaseJSON, {}, Route::Length::Declared, 0, std::chrono::milliseconds(600)};
  f.server.Set("/repos/own/slow/releases/latest", slow);
  Client quick(*APIBase(), "", std::chrono::milliseconds(100));
  auto timedOut = quick.GetLatestRelease("own", "slow");
  ASSERT_FALSE(timedOut);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(timedOut.error().message().rfind("request failed: ", 0), 0u)
      << timedOut.error().message();
  EXPECT_EQ(f.server.Requests("/repos/own/slow/releases/latest"), 3);
}

// Each argument has to stay a single path segment. The slash in "re/po" becomes %2F, so it does
// not split the repository name in two, and the plus in the tag becomes %2B.
TEST(GithubClient, OwnerRepoAndTagAreEscapedAsPathSegments) {
  Fixture f;
  // The server decodes the path it routes on; the raw target shows the escapes.
  const std::string decoded = "/repos/my org/re/po/releases/tags/release/1.0+x";
  f.server.Serve(decoded, kReleaseJSON);
  std::string printed;
  auto r = getCapturing(*NewClient(), printed, "my org", "re/po", "release/1.0+x");
  ASSERT_TRUE(r) << r.error().message();
  const std::string escaped = "/repos/my%20org/re%2Fpo/releases/tags/release%2F1.0%2Bx";
  EXPECT_EQ(printed, f.server.URL(escaped) + "\n");
  // Compares what was sent on the wire, since the printed URL alone would not prove that the
  // request used the same escapes.
  EXPECT_EQ(f.server.LastTarget(decoded), escaped);

  // A dot segment cannot climb out of the path.
  auto up = getCapturing(*NewClient(), printed, "..", "repo", "v1");
  EXPECT_EQ(printed, f.server.URL("/repos/%2E%2E/repo/releases/tags/v1") + "\n");
  // Had the dots been resolved on the way, "/repos/../repo" would have shrunk to "/repo" and been
  // counted here. Instead the request arrives with both dots in place, and it fails because no
  // route was set for it.
  EXPECT_EQ(f.server.Requests("/repo/releases/tags/v1"), 0);
  EXPECT_EQ(f.server.Requests("/repos/../repo/releases/tags/v1"), 1);
  EXPECT_FALSE(up);
}

// Letters, digits and "-", ".", "_", "~" stay as they are; other characters are escaped byte by
// byte, so "é" gives two escapes in UTF-8. Dots are escaped only when the whole segment is "." or
// "..", the two with a meaning in paths; "..." is an ordinary name.
TEST(GithubClient, EscapePathSegment) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : {Case{"v1.2.3", "v1.2.3"}, Case{"A-z_0~9", "A-z_0~9"}, Case{"a/b", "a%2Fb"},
                        Case{"a?b#c%d", "a%3Fb%23c%25d"}, Case{"é", "%C3%A9"}, Case{".", "%2E"},
                        Case{"..", "%2E%2E"}, Case{"...", "..."}, Case{"", ""}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapePathSegment(c.in), c.want);
  }
}

TEST(GithubClient, SettingsFallBackOnBadValues) {
  {
    ScopedEnv unset("QUILLMERE_GITHUB_API_URL", std::nullopt);
    EXPECT_EQ(*APIBase(), "https://api.github.com");
  }
  // A malformed address is an error naming it, never a quiet switch to the
  // public API (which would receive GITHUB_TOKEN).
  struct Case {
    std::string value, want;  // want: the base, or "!" + the error's end
  };
  // A trailing slash is dropped, since request paths bring their own, but a path after the host is
  // kept. An empty value means the default address.
  for (const Case& c : {
           Case{"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
           Case{"https://ghe.example/api/v3", "https://ghe.example/api/v3"},
           Case{"", "https://api.github.com"},
           Case{"ftp://x", "!want an http:// or https:// address"},
           Case{"ghe.example/api/v3", "!want an http:// or https:// address"},
           Case{"https://", "!the address has no host"},
           Case{"http:///api", "!the address has no host"},
           Case{"https://ghe example", "!the address holds a space or control character"},
       }) {
    SCOPED_TRACE(c.value);
    ScopedEnv base("QUILLMERE_GITHUB_API_URL", c.value);
    auto got = APIBase();
    if (c.want[0] != '!') {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got) << *got;
    // The message quotes the value as it was set, followed by the reason.
    EXPECT_EQ(got.error().message(),
              "invalid QUILLMERE_GITHUB_API_URL \"" + c.value + "\": " + c.want.substr(1));
    // Creating a client fails as well, so no request can be made with a malformed address.
    EXPECT_FALSE(NewClient());
  }
  struct DelayCase {
    std::optional<std::string> value;
    int wantMs;
  };
  // Zero is a valid delay and means no wait. Negative numbers and words give the default of 1000
  // ms.
  for (const DelayCase& c :
       {DelayCase{std::nullopt, 1000}, DelayCase{"0", 0}, DelayCase{"250", 250},
        DelayCase{"-5", 1000}, DelayCase{"soon", 1000}}) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv d("QUILLMERE_GITHUB_RETRY_DELAY_MS", c.value);
    EXPECT_EQ(RetryDelay(), std::chrono::milliseconds(c.wantMs));
  }
}

// A null counts like a missing key and leaves the field empty. A value of another type is an
// error, as are empty input and a top level that is not an object.
TEST(GithubRelease, ParseToleratesNullsAndRejectsWrongShapes) {
  auto nulls = ParseRelease(R"({"tag_name": null, "assets": null})");
  ASSERT_TRUE(nulls) << nulls.error().message();
  EXPECT_EQ(nulls->TagName, "");
  EXPECT_TRUE(nulls->Assets.empty());
  for (const char* bad :
       {"[]", R"({"assets": {}})", R"({"tag_name": 1})", R"({"assets": ["x"]})", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseRelease(bad));
  }
}

}  // namespace
}  // namespace quillmere::github

namespace quillmere::github {
namespace {

TEST(GithubClient, TokenStaysWithTheConfiguredHostAcrossRedirects) {
  Fixture f;
  HttpServer elsewhere;
  elsewhere.Serve(kLatestPath, kReleaseJSON);
  // "localhost" is another host name than the configured 127.0.0.1.
  f.server.Redirect(kLatestPath, "http://localhost:" + std::to_string(elsewhere.port()) +
                                     std::string(kLatestPath));
  ScopedEnv tok("GITHUB_TOKEN", "s3cr3t-token");
  auto r = NewClient()->GetLatestRelease("own", "repo");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(f.server.LastHeaders(kLatestPath)["authorization"], "Bearer s3cr3t-token");
  // Shows that the redirect was followed; without it the missing header below would prove nothing.
  EXPECT_EQ(elsewhere.Requests(kLatestPath), 1);
  EXPECT_EQ(elsewhere.LastHeaders(kLatestPath).count("authorization"), 0u);
}

TEST(GithubClient, AnswersAreBoundedAndErrorBodiesShownShortAndInert) {
  Fixture f;
  // A release listing far beyond any real one, with and without a length.
  std::string huge(static_cast<size_t>(kMaxBodyBytes) + 1, 'x');
  // A declared length gives the size away before the body is read. A chunked body does not, so
  // there the limit has to take effect while reading. One byte over the limit is enough in both
  // cases.
  for (auto length : {Route::Length::Declared, Route::Length::Chunked}) {
    f.server.Set(kLatestPath, Route{200, huge, {}, length, 0, {}});
    auto r = NewClient()->GetLatestRelease("own", "repo");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("response body larger than 8388608 bytes"),
              std::string::npos)
        << r.error().message();
  }

  // Terminal sequences that would set the window title and clear the screen if printed raw. They
  // take 14 bytes, which with the 5000 letters makes the 5014 the shortened message reports.
  std::string nasty = "\x1b]0;owned\x07\x1b[2J" + std::string(5000, 'y');
  f.server.Set(kLatestPath, Route{502, nasty, {}, Route::Length::Declared, 0, {}});
  auto r = NewClient()->GetLatestRelease("own", "repo");
  ASSERT_FALSE(r);
  const std::string& msg = r.error().message();
  // Each control byte is shown as its escape in plain text, so ESC becomes the four characters
  // \x1b.
  EXPECT_EQ(msg.rfind("unexpected status code 502: \\x1b]0;owned\\x07\\x1b[2Jyyy", 0), 0u) << msg;
  EXPECT_LT(msg.size(), 400u);
  EXPECT_NE(msg.find("... (5014 bytes)"), std::string::npos) << msg;
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and fail the
  // comparison.
  for (char c : msg) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
}

}  // namespace
}  // namespace quillmere::github
