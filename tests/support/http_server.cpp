/*
 * Answers GET requests on a loopback port from route lists that a test sets, and remembers what
 * was asked. Set, Serve and Redirect all end in SetSequence, which stores a list under a path;
 * handle() then counts the request, picks one route from that list and sends its body whole,
 * chunked or cut short. The listener has its own thread and handlers run on httplib's workers, so
 * the tables shared with the test sit behind one mutex.
 */
#include "support/http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quillmere::testing {

struct HttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards the four maps below, which handlers write while the test sets routes or reads counts;
  // mutable so that const getters can lock it.
  mutable std::mutex mu;
  std::map<std::string, std::vector<Route>> routes;
  std::map<std::string, int> counts;
  std::map<std::string, std::map<std::string, std::string>> lastHeaders;
  std::map<std::string, std::string> lastTargets;

  void handle(const httplib::Request& req, httplib::Response& res) {
    // Copied out under the lock, so the delay and the answer run unlocked and a slow route holds
    // up neither other requests nor the test's calls.
    Route route;
    bool known = false;
    {
      std::lock_guard lk(mu);
      int n = counts[req.path]++;
      lastTargets[req.path] = req.target;
      auto& h = lastHeaders[req.path];
      h.clear();
      for (const auto& [k, v] : req.headers) {
        std::string key = k;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        h[key] = v;
      }
      auto it = routes.find(req.path);
      if (it != routes.end() && !it->second.empty()) {
        known = true;
        // The old count is the zero-based index, held at the last route: with two routes, requests
        // one to four take indexes 0, 1, 1, 1.
        route = it->second[std::min(static_cast<size_t>(n), it->second.size() - 1)];
      }
    }
    if (!known) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (route.delay.count() > 0) std::this_thread::sleep_for(route.delay);
    res.status = route.status;
    for (const auto& [k, v] : route.headers) res.set_header(k, v);
    // Shared because the provider lambdas run after handle() has returned and its local route is
    // gone.
    auto body = std::make_shared<std::string>(std::move(route.body));
    switch (route.length) {
      case Route::Length::Declared:
        res.set_content(*body, "application/octet-stream");
        break;
      case Route::Length::Chunked:
        res.set_chunked_content_provider(
            "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
              if (offset < body->size()) {
                size_t n = std::min<size_t>(body->size() - offset, 16384);
                sink.write(body->data() + offset, n);
              } else {
                sink.done();
              }
              return true;
            });
        break;
      case Route::Length::Truncated: {
        // Capped at the body's size, so a longer declaredLength cannot make the provider read past
        // the end. With 100 bytes and truncateAt 40, 40 are written, then the call at offset 40
        // stalls and fails.
        size_t cut = std::min(route.truncateAt, body->size());
        auto stall = route.stall;
        res.set_content_provider(
            route.declaredLength ? route.declaredLength : body->size(), "application/octet-stream",
            [body, cut, stall](size_t offset, size_t length, httplib::DataSink& sink) {
              if (offset >= cut) {
                std::this_thread::sleep_for(stall);
                return false;  // drops the connection
              }
              sink.write(body->data() + offset, std::min(length, cut - offset));
              return true;
            });
        break;
      }
    }
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  impl_->server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    impl_->handle(req, res);
  });
  // Binding before the thread starts makes the port known to URL() and lets a failure throw while
  // there is no thread to join yet.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("test HTTP server: cannot bind 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  for (int i = 0; i < 2000 && !impl_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpServer::~HttpServer() {
  // stop() makes listen_after_bind() return, without which join() would not end; the thread must
  // finish before impl_ is freed, since it uses the server inside.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

int HttpServer::port() const { return impl_->port; }

void HttpServer::Set(const std::string& path, Route route) {
  SetSequence(path, {std::move(route)});
}

void HttpServer::SetSequence(const std::string& path, std::vector<Route> routes) {
  std::lock_guard lk(impl_->mu);
  // Request counts are kept, so a list set after three requests to the path is entered at index 3,
  // or at its last route if shorter.
  impl_->routes[path] = std::move(routes);
}

void HttpServer::Serve(const std::string& path, std::string body, int status) {
  Route r;
  r.status = status;
  r.body = std::move(body);
  Set(path, std::move(r));
}

void HttpServer::Redirect(const std::string& path, const std::string& to, int status) {
  Route r;
  r.status = status;
  r.headers.emplace_back("Location", to);
  Set(path, std::move(r));
}

int HttpServer::Requests(const std::string& path) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::map<std::string, std::string> HttpServer::LastHeaders(const std::string& path) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->lastHeaders.find(path);
  return it == impl_->lastHeaders.end() ? std::map<std::string, std::string>{} : it->second;
}

std::string HttpServer::LastTarget(const std::string& path) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->lastTargets.find(path);
  return it == impl_->lastTargets.end() ? std::string() : it->second;
}

}  // namespace quillmere::testing
