#include "net/http.hpp"

// Calls go through pointers looked up at run time; the type-checking macros
// of the header would wrap the names we do not call.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "base/dynlib.hpp"
#include "base/strings.hpp"

namespace quillmere::net {

namespace {

// libcurl is opened on the first request: with its dependencies it costs
// every start of the program about 15 ms, and most commands never download.
#define QM_CURL_FUNCTIONS(X)           \
  X(global_init, curl_global_init)     \
  X(easy_init, curl_easy_init)         \
  X(easy_cleanup, curl_easy_cleanup)   \
  X(easy_setopt, curl_easy_setopt)     \
  X(easy_getinfo, curl_easy_getinfo)   \
  X(easy_perform, curl_easy_perform)   \
  X(easy_strerror, curl_easy_strerror) \
  X(slist_append, curl_slist_append)   \
  X(slist_free_all, curl_slist_free_all)
QM_DYNLIB_API(CurlApi, QM_CURL_FUNCTIONS);

Status initCurl(const CurlApi& api) {
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Fail("failed to initialise libcurl");
  return Ok();
}

Result<const CurlApi*> loadCurl() {
  return dynlib::Load<CurlApi>(
      {"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.4.dylib", "libcurl.so"}, "libcurl",
      initCurl);
}

struct Transfer {
  const CurlApi* api = nullptr;
  const Callbacks* callbacks = nullptr;
  CURL* curl = nullptr;
  Response response;
  bool responseSeen = false;  // onResponse has been called
  bool declined = false;      // onResponse said no to the body
  std::optional<Error> bodyError;
  // Stall watch: the byte count last seen and when it last changed.
  std::chrono::seconds stallTimeout{0};
  curl_off_t lastReceived = -1;
  std::chrono::steady_clock::time_point lastChange = std::chrono::steady_clock::now();
  bool stalled = false;
  int64_t maxBodyBytes = 0;
  bool tooLarge = false;
  std::stop_token stop;
  bool stopped = false;

  // Called before the first body byte, or after the exchange when there was none.
  bool announce() {
    if (responseSeen) return !declined;
    responseSeen = true;
    long code = 0;
    if (api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0) {
      response.status = static_cast<int>(code);
    }
    curl_off_t len = -1;
    if (api->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0) {
      response.contentLength = static_cast<int64_t>(len);
    }
    if (response.reason.empty()) response.reason = std::string(ReasonPhrase(response.status));
    if (callbacks->onResponse && !callbacks->onResponse(response)) {
      declined = true;
      response.bodyAccepted = false;
      return false;
    }
    // Refused before the first byte: no point in taking part of it.
    if (maxBodyBytes > 0 && response.contentLength && *response.contentLength > maxBodyBytes) {
      tooLarge = true;
      declined = true;
    }
    return !declined;
  }
};

// Each response (a redirect, a 100 Continue, the final answer) starts with a
// status line; the headers kept are those after the last one.
size_t onHeaderLine(char* data, size_t size, size_t nitems, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t n = size * nitems;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (strings::StartsWith(line, "HTTP/")) {
    t->response.headers.clear();
    t->response.reason.clear();
    t->response.status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      std::string_view code = rest.substr(0, sp2);
      if (auto v = strings::ParseInt(code)) t->response.status = static_cast<int>(*v);
      if (sp2 != std::string_view::npos)
        t->response.reason = std::string(strings::TrimSpace(rest.substr(sp2 + 1)));
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    t->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(strings::TrimSpace(line.substr(colon + 1))));
  }
  return n;
}

size_t onBodyData(char* data, size_t size, size_t nmemb, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t n = size * nmemb;
  if (!t->announce()) return 0;  // stops the transfer
  if (t->maxBodyBytes > 0 && t->response.bodyBytes + static_cast<int64_t>(n) > t->maxBodyBytes) {
    t->tooLarge = true;
    return 0;
  }
  std::string_view chunk(data, n);
  if (t->callbacks->onBody) {
    auto st = t->callbacks->onBody(chunk);
    if (!st) {
      t->bodyError = st.error();
      return 0;
    }
  } else {
    t->response.body.append(chunk);
  }
  t->response.bodyBytes += static_cast<int64_t>(n);
  return n;
}

// libcurl calls this about once a second even while nothing arrives, which
// is what the stall watch needs (its own low-speed check averages over
// several seconds, so a burst hides a stall behind it).
int onProgressTick(void* userdata, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(userdata);
  if (t->stop.stop_requested()) {
    t->stopped = true;
    return 1;
  }
  auto now = std::chrono::steady_clock::now();
  if (received != t->lastReceived) {
    t->lastReceived = received;
    t->lastChange = now;
  } else if (t->stallTimeout.count() > 0 && now - t->lastChange >= t->stallTimeout) {
    t->stalled = true;
    return 1;  // aborts the transfer
  }
  if (t->responseSeen && !t->declined && t->callbacks->onProgress) {
    t->callbacks->onProgress(t->response.bodyBytes, t->response.contentLength);
  }
  return 0;
}

struct CurlDeleter {
  const CurlApi* api;
  void operator()(CURL* c) const { api->easy_cleanup(c); }
};
struct SlistDeleter {
  const CurlApi* api;
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
};

}  // namespace

std::string Response::StatusText() const {
  std::string s = std::to_string(status);
  if (!reason.empty()) s += " " + reason;
  return s;
}

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (strings::ToLower(k) == strings::ToLower(name)) return v;
  }
  return std::nullopt;
}

Result<Response> Get(const Request& request, const Callbacks& callbacks) {
  auto loaded = loadCurl();
  if (!loaded) return Fail("Get \"" + request.url + "\": " + loaded.error().message());
  const CurlApi* api = *loaded;
  std::unique_ptr<CURL, CurlDeleter> curl(api->easy_init(), CurlDeleter{api});
  if (!curl) return Fail("Get \"" + request.url + "\": cannot create HTTP client");

  Transfer t;
  t.api = api;
  t.callbacks = &callbacks;
  t.curl = curl.get();

  std::unique_ptr<curl_slist, SlistDeleter> headerList(nullptr, SlistDeleter{api});
  for (const auto& [k, v] : request.headers) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    curl_slist* next = api->slist_append(headerList.get(), line.c_str());
    if (!next) return Fail("Get \"" + request.url + "\": out of memory");
    (void)headerList.release();
    headerList.reset(next);
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  api->easy_setopt(c, CURLOPT_URL, request.url.c_str());
  api->easy_setopt(c, CURLOPT_HTTPGET, 1L);
  api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Only web addresses: a pinned URL must never read local files or reach other protocols.
  api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  api->easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  if (request.timeout.count() > 0)
    api->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  t.stallTimeout = request.stallTimeout;
  t.maxBodyBytes = request.maxBodyBytes;
  t.stop = request.stop;
  if (request.stallTimeout.count() > 0)
    api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.stallTimeout.count()));
  if (headerList) api->easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
  api->easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  api->easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeaderLine);
  api->easy_setopt(c, CURLOPT_HEADERDATA, &t);
  api->easy_setopt(c, CURLOPT_WRITEFUNCTION, onBodyData);
  api->easy_setopt(c, CURLOPT_WRITEDATA, &t);
  api->easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
  if (callbacks.onProgress || request.stallTimeout.count() > 0 || request.stop.stop_possible()) {
    api->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgressTick);
    api->easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    api->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = api->easy_perform(c);
  if (t.bodyError) return Fail(*t.bodyError);
  if (t.stopped) return Fail("Get \"" + request.url + "\": interrupted");
  if (t.tooLarge) {
    return Fail("Get \"" + request.url + "\": response body larger than " +
                std::to_string(request.maxBodyBytes) + " bytes");
  }
  if (t.stalled) {
    return Fail("Get \"" + request.url + "\": no data received for " +
                std::to_string(request.stallTimeout.count()) + "s");
  }
  if (rc == CURLE_WRITE_ERROR && t.declined) return std::move(t.response);
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(api->easy_strerror(rc));
    return Fail("Get \"" + request.url + "\": " + detail);
  }
  t.announce();  // a response without a body
  if (t.tooLarge) {
    return Fail("Get \"" + request.url + "\": response body larger than " +
                std::to_string(request.maxBodyBytes) + " bytes");
  }
  return std::move(t.response);
}

std::string ShowBody(std::string_view body, size_t maxBytes) {
  std::string out;
  size_t shown = std::min(body.size(), maxBytes);
  for (size_t i = 0; i < shown; ++i) {
    auto c = static_cast<unsigned char>(body[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x" + strings::Hex(body.substr(i, 1));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (shown < body.size()) out += "... (" + std::to_string(body.size()) + " bytes)";
  return out;
}

std::string_view ReasonPhrase(int status) {
  static constexpr std::pair<int, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return phrase;
  return "";
}

}  // namespace quillmere::net
