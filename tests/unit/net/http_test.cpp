/*
 * Exercises the HTTP client against a local test server whose routes can redirect, delay, stall,
 * cut off or chunk their responses. Get returns a response for any status the server sends, and an
 * error when the transfer itself fails, passes a limit, is stopped or is refused by a callback.
 * With callbacks, onResponse sees the headers first and decides whether the body is wanted, then
 * onBody receives it in pieces; without them the body is collected in the response.
 */
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "support/http_server.hpp"

namespace quillmere::net {
namespace {

using testing::HttpServer;
using testing::Route;

TEST(HttpGet, ReturnsStatusReasonHeadersAndBody) {
  HttpServer server;
  Route r;
  r.body = "hello";
  r.headers = {{"X-Thing", "42"}};
  server.Set("/a", r);
  auto resp = Get({server.URL("/a"), {{"Accept", "application/json"}}});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->StatusText(), "200 OK");
  EXPECT_EQ(resp->body, "hello");
  EXPECT_EQ(resp->contentLength, 5);
  // Header names are looked up without regard to case: the server sent X-Thing.
  EXPECT_EQ(resp->Header("x-thing"), "42");
  EXPECT_EQ(server.LastHeaders("/a")["accept"], "application/json");
  EXPECT_EQ(server.LastHeaders("/a").count("authorization"), 0u);
}

TEST(HttpGet, FollowsRedirectsAndReportsTheFinalResponse) {
  HttpServer server;
  server.Redirect("/old", "/mid", 301);
  // The first redirect gives a bare path and this one a full URL, so both forms of Location are
  // followed.
  server.Redirect("/mid", server.URL("/new"), 302);
  server.Serve("/new", "moved body");
  auto resp = Get({server.URL("/old")});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "moved body");
  // The headers are those of the last response only; a Location kept from an earlier hop would
  // show here.
  EXPECT_EQ(resp->Header("location"), std::nullopt);
  EXPECT_EQ(server.Requests("/old") + server.Requests("/mid") + server.Requests("/new"), 3);

  Request noFollow{server.URL("/old")};
  noFollow.followRedirects = false;
  auto first = Get(noFollow);
  ASSERT_TRUE(first);
  // With following turned off, the redirect itself is the result and not an error.
  EXPECT_EQ(first->status, 301);
}

TEST(HttpGet, ErrorStatusIsAResponseAndTheBodyCanBeDeclined) {
  HttpServer server;
  server.Serve("/gone", std::string(100000, 'x'), 404);
  bool bodySeen = false;
  Callbacks cb;
  // Returning false declines the body. Get still succeeds, with bodyAccepted false, and onBody is
  // not called.
  cb.onResponse = [](const Response& r) { return r.status == 200; };
  cb.onBody = [&](std::string_view) -> Status {
    bodySeen = true;
    return Ok();
  };
  auto resp = Get({server.URL("/gone")}, cb);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->StatusText(), "404 Not Found");
  EXPECT_FALSE(resp->bodyAccepted);
  EXPECT_FALSE(bodySeen);
}

TEST(HttpGet, StreamsABodyWithoutLength) {
  HttpServer server;
  Route r;
  r.body = std::string(200000, 'z');
  r.length = Route::Length::Chunked;
  server.Set("/chunked", r);
  std::string got;
  // The starting value is one the client would not report, so nullopt afterwards proves that the
  // callback ran and found no declared length.
  std::optional<int64_t> declared = -5;
  Callbacks cb;
  cb.onResponse = [&](const Response& resp) {
    declared = resp.contentLength;
    return true;
  };
  cb.onBody = [&](std::string_view chunk) -> Status {
    got.append(chunk);
    return Ok();
  };
  auto resp = Get({server.URL("/chunked")}, cb);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(declared, std::nullopt);
  EXPECT_EQ(got, r.body);
  EXPECT_EQ(resp->bodyBytes, 200000);
}

TEST(HttpGet, TransportFailuresAreErrors) {
  HttpServer server;
  Route cut;
  cut.body = std::string(100000, 'q');
  cut.length = Route::Length::Truncated;
  // The body ends after 1000 of its 100000 bytes, which must not pass for a complete response.
  cut.truncateAt = 1000;
  server.Set("/cut", cut);
  Route slow;
  slow.body = "late";
  slow.delay = std::chrono::milliseconds(1500);
  server.Set("/slow", slow);

  auto truncated = Get({server.URL("/cut")});
  ASSERT_FALSE(truncated);
  EXPECT_NE(truncated.error().message().find(server.URL("/cut")), std::string::npos);

  Request timed{server.URL("/slow")};
  // The limit is far below the route's delay of 1500 ms, so the request has to end before the
  // answer comes.
  timed.timeout = std::chrono::milliseconds(200);
  EXPECT_FALSE(Get(timed));

  // A closed port, and a scheme the client refuses to handle.
  EXPECT_FALSE(Get({"http://127.0.0.1:1/x"}));
  EXPECT_FALSE(Get({"file:///etc/passwd"}));
}

// A burst and then silence: the stall limit counts from the last byte, and
// a silence shorter than the limit is left alone.
TEST(HttpGet, StallLimitEndsASilentTransferOnly) {
  HttpServer server;
  Route stalled;
  stalled.body = std::string(100000, 'q');
  stalled.length = Route::Length::Truncated;
  stalled.truncateAt = 60000;
  stalled.stall = std::chrono::milliseconds(4000);
  server.Set("/stalled", stalled);
  Route late;
  late.body = "late";
  late.delay = std::chrono::milliseconds(1500);
  server.Set("/late", late);

  Request req{server.URL("/stalled")};
  // The server stays silent for 4 s after 60000 bytes, well past this limit of 1 s, so the stall
  // ends the transfer and not the cut-off that would follow.
  req.stallTimeout = std::chrono::seconds(1);
  auto r = Get(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Get \"" + req.url + "\": no data received for 1s");

  // Silent for 1.5 s before answering, within a limit of 2 s.
  Request patient{server.URL("/late")};
  patient.stallTimeout = std::chrono::seconds(2);
  auto ok = Get(patient);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->body, "late");
}

TEST(HttpGet, BodyCallbackErrorStopsTheTransferAndIsReturned) {
  HttpServer server;
  server.Serve("/big", std::string(1 << 20, 'b'));
  Callbacks cb;
  // The callback's own error comes back unchanged, without the Get prefix and URL that the
  // client's own errors carry.
  cb.onBody = [](std::string_view) -> Status { return Fail("disk full"); };
  auto resp = Get({server.URL("/big")}, cb);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message(), "disk full");
}

}  // namespace
}  // namespace quillmere::net

namespace quillmere::net {
namespace {

TEST(HttpGet, BodiesPastTheLimitStopTheTransfer) {
  HttpServer server;
  std::string body(5000, 'b');
  server.Set("/declared", Route{200, body, {}, Route::Length::Declared, 0, {}});
  server.Set("/chunked", Route{200, body, {}, Route::Length::Chunked, 0, {}});
  // One route announces its length and the other does not, so the limit has to hold both for a
  // declared size and for bytes counted as they arrive.
  for (const char* path : {"/declared", "/chunked"}) {
    SCOPED_TRACE(path);
    Request req(server.URL(path));
    // One byte less than the body. The limit is inclusive: 5000 below lets the same body through
    // whole.
    req.maxBodyBytes = 4999;
    int64_t delivered = 0;
    Callbacks cb;
    cb.onBody = [&](std::string_view chunk) -> Status {
      delivered += static_cast<int64_t>(chunk.size());
      return Ok();
    };
    auto r = Get(req, cb);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Get \"" + server.URL(path) + "\": response body larger than 4999 bytes");
    // The callback must not be given bytes beyond the limit, even though the transfer fails in the
    // end.
    EXPECT_LE(delivered, 4999);
    req.maxBodyBytes = 5000;
    auto whole = Get(req);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->body, body);
  }
}

TEST(HttpGet, AStopRequestEndsATransfer) {
  HttpServer server;
  Route stalled;
  stalled.body = std::string(1000, 's');
  stalled.length = Route::Length::Truncated;
  stalled.truncateAt = 100;
  // The server would stay silent for 20 s and the stop comes after 200 ms, so finishing within 10
  // s shows that the request ended the transfer.
  stalled.stall = std::chrono::seconds(20);
  server.Set("/slow", stalled);
  std::stop_source stop;
  Request req(server.URL("/slow"));
  req.stop = stop.get_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = Get(req);
  // The join has to come before the assertions: a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the program.
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Get \"" + server.URL("/slow") + "\": interrupted");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Line breaks and tabs get their short escapes, while other control bytes and bytes outside ASCII
// are written in hex. The limit counts input bytes, and a cut text is followed by its full size:
// abcdef cut at 3 gives abc... (6 bytes).
TEST(ShowBody, CutsAndEscapes) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  } cases[] = {
      {"plain text", 300, "plain text"},
      {"line\nnext\ttab", 300, "line\\nnext\\ttab"},
      {"\x1b[31mred\x07", 300, "\\x1b[31mred\\x07"},
      {"caf\xc3\xa9", 300, "caf\\xc3\\xa9"},
      {"abcdef", 3, "abc... (6 bytes)"},
      {"", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ShowBody(c.in, c.max), c.want);
  }
}

}  // namespace
}  // namespace quillmere::net
