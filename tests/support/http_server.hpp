#pragma once
// A real HTTP server on 127.0.0.1 for tests of downloads and API clients.
// Routes are exact paths; every request is counted and its headers kept.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::testing {

struct Route {
  enum class Length {
    Declared,   // Content-Length sent, whole body
    Chunked,    // no Content-Length: chunked transfer
    Truncated,  // Content-Length of the whole body, connection closed after `truncateAt` bytes
  };
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Length length = Length::Declared;
  size_t truncateAt = 0;
  std::chrono::milliseconds delay{0};  // before answering
  // Truncated: Content-Length to announce instead of the body's size, and
  // how long to stay silent after `truncateAt` bytes before dropping.
  size_t declaredLength = 0;
  std::chrono::milliseconds stall{0};
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:<port><path>".
  std::string URL(const std::string& path) const;
  int port() const;

  void Set(const std::string& path, Route route);
  // The n-th request gets the n-th route; the last one repeats.
  void SetSequence(const std::string& path, std::vector<Route> routes);
  void Serve(const std::string& path, std::string body, int status = 200);
  void Redirect(const std::string& path, const std::string& to, int status = 302);

  // Requests for a path so far (unknown paths answer 404 and count too).
  int Requests(const std::string& path) const;
  // Headers of the last request for a path (names in lower case).
  std::map<std::string, std::string> LastHeaders(const std::string& path) const;
  // Request target of the last request for a (decoded) path, as sent:
  // percent-escapes and query included.
  std::string LastTarget(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::testing
