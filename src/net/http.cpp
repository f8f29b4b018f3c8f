#include "net/http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

#include "base/strings.hpp"

namespace quillmere::net {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const Callbacks* callbacks = nullptr;
  CURL* curl = nullptr;
  Response response;
  bool responseSeen = false;   // onResponse has been called
  bool declined = false;       // onResponse said no to the body
  std::optional<Error> bodyError;

  // Called before the first body byte, or after the exchange when there was none.
  bool announce() {
    if (responseSeen) return !declined;
    responseSeen = true;
    long code = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0) {
      response.status = static_cast<int>(code);
    }
    curl_off_t len = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0) {
      response.contentLength = static_cast<int64_t>(len);
    }
    if (response.reason.empty()) response.reason = std::string(ReasonPhrase(response.status));
    if (callbacks->onResponse && !callbacks->onResponse(response)) {
      declined = true;
      response.bodyAccepted = false;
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
      if (sp2 != std::string_view::npos) t->response.reason = std::string(strings::TrimSpace(rest.substr(sp2 + 1)));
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

int onProgressTick(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(userdata);
  if (t->responseSeen && !t->declined && t->callbacks->onProgress) {
    t->callbacks->onProgress(t->response.bodyBytes, t->response.contentLength);
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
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
  globalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Fail("Get \"" + request.url + "\": cannot create HTTP client");

  Transfer t;
  t.callbacks = &callbacks;
  t.curl = curl.get();

  std::unique_ptr<curl_slist, SlistDeleter> headerList;
  for (const auto& [k, v] : request.headers) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
    if (!next) return Fail("Get \"" + request.url + "\": out of memory");
    (void)headerList.release();
    headerList.reset(next);
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Only web addresses: a pinned URL must never read local files or reach other protocols.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (headerList) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBodyData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
  if (callbacks.onProgress) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgressTick);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(c);
  if (t.bodyError) return Fail(*t.bodyError);
  if (rc == CURLE_WRITE_ERROR && t.declined) return std::move(t.response);
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return Fail("Get \"" + request.url + "\": " + detail);
  }
  t.announce();  // a response without a body
  return std::move(t.response);
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace quillmere::net
