/*
 * Serves fixed HTTP answers to GET requests on a loopback port chosen by the OS, one request per
 * connection, on a background thread that the constructor starts. Tests register answers with
 * set() and read the paths that were asked for with requested(); both share mutex_ with the
 * serving thread. The destructor sets stopping_ and then connects once itself, so that the
 * blocking accept returns and the thread can be joined.
 */
#pragma once
// A plain HTTP/1.1 server on 127.0.0.1 answering GETs from a table of documents by path, one
// request per connection, for the tests of clients that fetch files. Header-only; tests only.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace kestrom::testing {

class DocumentServer {
 public:
  struct Document {
    unsigned status = 200;
    std::string content_type = "application/json";
    std::string body;
  };

  // Binding to port 0 lets the OS pick a free port. port_ is read before the thread starts, so
  // base_url() is usable at once.
  DocumentServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~DocumentServer() {
    // accept() blocks, so the flag alone would not end serve(). The throwaway connection below
    // wakes it, and the loop then sees stopping_ and exits.
    stopping_ = true;
    boost::system::error_code ignored;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket wake(io);
    wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ignored);
    thread_.join();
  }

  // "http://127.0.0.1:<port>/".
  std::string base_url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

  // The answer to a GET of `path` ("/token_categories.json"); other paths get 404.
  void set(const std::string& path, Document document) {
    std::lock_guard lock(mutex_);
    documents_[path] = std::move(document);
  }
  std::vector<std::string> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  void serve() {
    namespace http = boost::beast::http;
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      // Accept errors and the destructor's wake-up connection are skipped here; the loop condition
      // then decides whether to go on.
      if (ec || stopping_) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) continue;
      Document document{404, "text/plain", "not found"};
      {
        std::lock_guard lock(mutex_);
        requested_.emplace_back(request.target());
        // The lookup uses the whole request target, so a query string makes the path miss and get
        // the 404 default.
        const auto found = documents_.find(std::string(request.target()));
        if (found != documents_.end()) document = found->second;
      }
      http::response<http::string_body> response(http::int_to_status(document.status), 11);
      // result(unsigned) sets the raw number, so a code that beast's status enum does not name is
      // still sent as given.
      response.result(document.status);
      if (!document.content_type.empty()) {
        response.set(http::field::content_type, document.content_type);
      }
      response.set(http::field::connection, "close");
      response.body() = document.body;
      // Sets Content-Length from the body. Together with "Connection: close", this lets clients
      // read exactly one answer.
      response.prepare_payload();
      http::write(socket, response, ec);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Document> documents_;
  std::vector<std::string> requested_;
};

}  // namespace kestrom::testing
