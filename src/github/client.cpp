#include "github/client.hpp"

#include <cstdio>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/strings.hpp"
#include "env/settings.hpp"
#include "logger/logger.hpp"
#include "net/http.hpp"

namespace quillmere::github {

namespace {

constexpr const char* kAccept = "application/vnd.github.v3+json";
// The API refuses requests without a User-Agent, and the HTTP layer sends none by itself.
constexpr const char* kUserAgent = "quillmere";

using nlohmann::json;

Status readString(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Fail(std::string("field \"") + key + "\" is not a string");
  out = it->get<std::string>();
  return Ok();
}

Result<Asset> parseAsset(const json& obj) {
  if (!obj.is_object()) return Fail("asset is not an object");
  Asset a;
  TRY(readString(obj, "name", a.Name));
  TRY(readString(obj, "browser_download_url", a.BrowserDownloadURL));
  TRY(readString(obj, "content_type", a.ContentType));
  TRY(readString(obj, "digest", a.Digest));
  auto size = obj.find("size");
  if (size != obj.end() && !size->is_null()) {
    if (size->is_number_unsigned()) {
      auto v = size->get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return Fail("field \"size\" is out of range");
      a.Size = static_cast<int64_t>(v);
    } else if (size->is_number_integer()) {
      a.Size = size->get<int64_t>();
    } else {
      return Fail("field \"size\" is not an integer");
    }
  }
  return a;
}

// QUILLMERE_GITHUB_API_URL: the API base address (scheme http or https).
const env::EnvVar& APIURLVar() {
  static const env::EnvVar v{strings::ToUpper("quillmere") + "_GITHUB_API_URL",
                             std::string(kDefaultAPIBase), "Base address of the GitHub REST API"};
  return v;
}

// QUILLMERE_GITHUB_RETRY_DELAY_MS: the first wait between attempts, doubled
// after each wait (tests shorten it).
const env::EnvVar& RetryDelayVar() {
  static const env::EnvVar v{
      strings::ToUpper("quillmere") + "_GITHUB_RETRY_DELAY_MS", "1000",
      "First wait in milliseconds between GitHub API attempts (doubled after each wait)"};
  return v;
}

}  // namespace

Result<std::string> APIBase() {
  const std::string& name = APIURLVar().Name;
  std::string raw = env::Get(name.c_str());
  std::string v(strings::TrimSpace(raw));
  if (v.empty()) return APIURLVar().DefaultValue;
  auto bad = [&](const char* why) {
    return Fail("invalid " + name + " \"" + net::ShowBody(raw, 200) + "\": " + why,
                ErrorKind::InvalidArgument);
  };
  std::string lower = strings::ToLower(v);
  size_t scheme = strings::StartsWith(lower, "https://")  ? 8
                  : strings::StartsWith(lower, "http://") ? 7
                                                          : 0;
  if (scheme == 0) return bad("want an http:// or https:// address");
  while (v.size() > scheme && v.back() == '/') v.pop_back();
  std::string_view host = std::string_view(v).substr(scheme);
  host = host.substr(0, host.find('/'));
  if (host.empty() || host.front() == ':' || host.front() == '@')
    return bad("the address has no host");
  for (char c : v) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return bad("the address holds a space or control character");
  }
  return v;
}

std::chrono::milliseconds RetryDelay() {
  auto fallback = std::chrono::milliseconds(*strings::ParseInt(RetryDelayVar().DefaultValue));
  std::string v = env::Get(RetryDelayVar().Name.c_str());
  if (v.empty()) return fallback;
  auto n = strings::ParseInt(v);
  if (!n || *n < 0 || *n > 600000) return fallback;
  return std::chrono::milliseconds(*n);
}

bool isNonRetryableError(const Error& err) {
  return err.Is(ErrorKind::NotFound) || err.Is(ErrorKind::RateLimit);
}

std::string EscapePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  bool dotsOnly = segment == "." || segment == "..";
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '~' || (c == '.' && !dotsOnly);
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

Result<Release> ParseRelease(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return Fail(e.what());
  }
  if (!doc.is_object()) return Fail("release is not a JSON object");
  Release r;
  TRY(readString(doc, "tag_name", r.TagName));
  auto assets = doc.find("assets");
  if (assets != doc.end() && !assets->is_null()) {
    if (!assets->is_array()) return Fail("field \"assets\" is not a list");
    for (const auto& item : *assets) r.Assets.push_back(TRY(parseAsset(item)));
  }
  return r;
}

Client::Client(std::string apiBase, std::string token, std::chrono::milliseconds timeout)
    : timeout_(timeout), token_(std::move(token)), apiBase_(std::move(apiBase)) {}

Result<Client> NewClient() {
  std::string base = TRY(APIBase());
  return Client(base, env::Get("GITHUB_TOKEN"), kRequestTimeout);
}

Result<Release> Client::GetRelease(std::string_view owner, std::string_view repo,
                                   std::string_view tag) const {
  std::string url = apiBase_ + "/repos/" + EscapePathSegment(owner) + "/" +
                    EscapePathSegment(repo) + "/releases/tags/" + EscapePathSegment(tag);
  std::fprintf(stdout, "%s\n", url.c_str());
  std::fflush(stdout);
  return fetchRelease(url);
}

Result<Release> Client::GetLatestRelease(std::string_view owner, std::string_view repo) const {
  std::string url = apiBase_ + "/repos/" + EscapePathSegment(owner) + "/" +
                    EscapePathSegment(repo) + "/releases/latest";
  return fetchRelease(url);
}

Result<Release> Client::fetchRelease(const std::string& url) const {
  auto wait = RetryDelay();
  Error last;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (attempt > 1) {
      std::this_thread::sleep_for(wait);
      wait *= 2;
    }
    auto r = doRequest(url);
    if (r) return r;
    if (isNonRetryableError(r.error())) return r;
    last = r.error();
    logger::Get().Debug("GitHub API request failed",
                        {{"url", url}, {"attempt", attempt}, {"error", last.message()}});
  }
  return Fail(last);
}

Result<Release> Client::doRequest(const std::string& url) const {
  net::Request req(url, {{"Accept", kAccept}, {"User-Agent", kUserAgent}});
  if (!token_.empty()) req.headers.emplace_back("Authorization", "Bearer " + token_);
  req.timeout = timeout_;
  req.maxBodyBytes = kMaxBodyBytes;
  auto resp = net::Get(req);
  if (!resp) return FailWrap(resp.error(), "request failed");
  switch (resp->status) {
    case 404:
      return Fail("release not found: " + url, ErrorKind::NotFound);
    case 403:
      return Fail(
          "GitHub API rate limit exceeded. Set GITHUB_TOKEN environment variable for higher "
          "limits.",
          ErrorKind::RateLimit);
    case 200: {
      auto release = ParseRelease(resp->body);
      if (!release) return FailWrap(release.error(), "failed to decode response");
      return release;
    }
    default:
      // The body is the server's text, shown to the user: short and inert.
      return Fail("unexpected status code " + std::to_string(resp->status) + ": " +
                  net::ShowBody(resp->body));
  }
}

}  // namespace quillmere::github
