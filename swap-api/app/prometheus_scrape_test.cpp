// A real Prometheus server scrapes the metrics port of a running API on 127.0.0.1, and the
// scraped series are read back through its HTTP API; promtool checks the exposition text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <prometheus/gauge.h>

#include "json/parse.h"
#include "swap-api/app/api_route_table.h"
#include "swap-api/server/metrics.h"
#include "swap-api/server/testing/curl.h"

// The spawned Prometheus gets this test's environment through `environ`, PATH included.
extern char** environ;

namespace kestrom::api {
namespace {

using testing::CurlResult;
using ::testing::HasSubstr;
using testing::run_curl;

// The first executable of that name on PATH.
std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  // When PATH is unset, the search falls back to "/usr/bin:/bin".
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  // The `<=` bound lets the last entry be tried. For "/a:/b", `find` finds no colon after "/b", so
  // `min` clamps `to` to the size, "/b/name" is checked, and `from` becomes size+1, which ends the
  // loop. An empty entry gives "/name".
  while (from <= dirs.size()) {
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    const std::string candidate = dirs.substr(from, to - from) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return std::nullopt;
}

// A loopback port free at the moment of asking.
std::uint16_t free_port() {
  // Binding port 0 on loopback lets the kernel pick the port, and `getsockname` reads it back. The
  // socket is closed before returning, so the port is only free at that moment. The result is 0
  // when `socket`, `bind` or `getsockname` fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// A child process with its output in a file, ended by SIGTERM (then SIGKILL) when it goes.
class Child {
 public:
  // `args` is taken by value so that `data()` yields writable `char*` strings that stay alive
  // through the `posix_spawn` call. `argv` must end with a null pointer.
  Child(std::vector<std::string> args, const std::string& log_path) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order. Stdout is first opened on the truncated log file, and then stderr
    // is made a copy of it, so both streams land in one file.
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // `posix_spawn` does not search PATH, so `argv[0]` must be a full path, as `find_program`
    // returns. On failure `pid_` stays -1, `started()` is false and the destructor does nothing.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // The child gets up to 100 polls of 100 ms, 10 s in all, to exit after SIGTERM. After that it
    // is killed and reaped with a blocking `waitpid`, so no zombie is left.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and reap the same pid a second time.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  // The result is empty when the file cannot be opened.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of the single series a PromQL query selects, or none while it selects none.
std::optional<std::string> query_value(std::uint16_t port, const std::string& promql) {
  // `-G` with `--data-urlencode` puts the URL-encoded PromQL into the GET query string. The single
  // quotes keep the shell away from its braces and double quotes.
  const CurlResult answer = run_curl(fmt::format(
      "-G --data-urlencode 'query={}' 'http://127.0.0.1:{}/api/v1/query'", promql, port));
  if (answer.status != 200) return std::nullopt;
  auto value = json::parse(answer.body);
  if (!value) return std::nullopt;
  const json::Value* data = value->find("data");
  const json::Value* result = data != nullptr ? data->find("result") : nullptr;
  // Anything other than exactly one series gives none. Zero series means no scrape has landed yet,
  // which keeps the caller polling.
  if (result == nullptr || !result->is_array() || result->elements().size() != 1) {
    return std::nullopt;
  }
  const json::Value* sample = result->elements()[0].find("value");
  // An instant-vector sample is [timestamp, "value"], and the value comes as a string, which is
  // why the expectations compare against "2", "1" and so on.
  if (sample == nullptr || sample->elements().size() != 2) return std::nullopt;
  return sample->elements()[1].string();
}

TEST(PrometheusScrape, ScrapesTheMetricsPortAndReadsTheSeriesBack) {
  const std::optional<std::string> prometheus = find_program("prometheus");
  const std::optional<std::string> promtool = find_program("promtool");
  if (!prometheus || !promtool) {
    GTEST_SKIP() << "prometheus and promtool are not installed (scripts/setup installs Debian's "
                    "prometheus package)";
  }

  // One metric of the process registry, beside the request metrics.
  prometheus::BuildGauge()
      .Name("kestrom_scrape_check")
      .Help("A gauge of the process registry")
      .Register(process_metrics_registry())
      .Add({})
      .Set(42);

  auto metrics = std::make_shared<RequestMetrics>();
  auto state = std::make_shared<ApiState>();
  state->commit_hash = "0123456789abcdef0123456789abcdef01234567";
  auto api =
      HttpServer::start(api_route_table(state, false, false, false, metrics), "127.0.0.1", 0, 2);
  ASSERT_TRUE(api) << api.error().message();
  auto metrics_server = serve_metrics(metrics, "127.0.0.1", 0);
  ASSERT_TRUE(metrics_server) << metrics_server.error().message();
  const std::string base = fmt::format("http://127.0.0.1:{}", (*api)->port());
  // The two GETs of /version are the count of 2 that the polling loop waits for. The OPTIONS
  // request and the single unmatched 404 are checked by the queries after it.
  for (const char* target : {"/version", "/version", "/markets", "/scanner/probe"}) {
    run_curl("'" + base + target + "'");
  }
  run_curl("-X OPTIONS '" + base + "/version'");

  // The exposition text passes promtool's checks.
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / fmt::format("prometheus-scrape-{}", ::getpid());
  // A directory left by an earlier run with the same pid-based name is cleared first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "data");
  const CurlResult text =
      run_curl(fmt::format("'http://127.0.0.1:{}/metrics'", (*metrics_server)->port()));
  ASSERT_EQ(text.status, 200u);
  // The temporary stream is flushed and closed at the end of this statement, before promtool reads
  // the file.
  std::ofstream(dir / "metrics.txt") << text.body;
  const std::string check =
      fmt::format("{} check metrics < '{}' > '{}' 2>&1", *promtool, (dir / "metrics.txt").string(),
                  (dir / "promtool.txt").string());
  // `std::system` returns 0 only when the shell command exits with 0. On failure promtool's own
  // output is shown.
  EXPECT_EQ(std::system(check.c_str()), 0) << read_file(dir / "promtool.txt");

  const std::uint16_t web_port = free_port();
  // A result of 0 means `free_port` failed.
  ASSERT_NE(web_port, 0);
  // A 1 s scrape interval brings the first scrape soon after start. The job name is the `job`
  // label the queries select on.
  std::ofstream(dir / "prometheus.yml") << fmt::format(
      "global:\n"
      "  scrape_interval: 1s\n"
      "scrape_configs:\n"
      "  - job_name: kestrom\n"
      "    static_configs:\n"
      "      - targets: ['127.0.0.1:{}']\n",
      (*metrics_server)->port());
  Child server({*prometheus, "--config.file=" + (dir / "prometheus.yml").string(),
                "--storage.tsdb.path=" + (dir / "data").string(),
                fmt::format("--web.listen-address=127.0.0.1:{}", web_port)},
               (dir / "prometheus.log").string());
  ASSERT_TRUE(server.started());

  // The series appear after Prometheus's first scrape; wait for them for at most 90 s.
  const std::string versions =
      R"(http_requests_total{job="kestrom",method="GET",status="200",endpoint="/version"})";
  std::optional<std::string> scraped;
  // The limit is 180 polls of 500 ms, 90 s in all. An empty optional is not "2", so the first poll
  // always runs.
  for (int i = 0; i < 180 && scraped != "2"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    scraped = query_value(web_port, versions);
  }
  ASSERT_EQ(scraped, "2") << read_file(dir / "prometheus.log");

  // `up` is 1 once a scrape of the target has succeeded.
  EXPECT_EQ(query_value(web_port, R"(up{job="kestrom"})"), "1");
  EXPECT_EQ(query_value(web_port, R"(http_requests_total{endpoint="unmatched",status="404"})"),
            "1");
  EXPECT_EQ(query_value(web_port, R"(http_requests_total{method="OPTIONS",endpoint="/version"})"),
            "1");
  EXPECT_EQ(
      query_value(web_port,
                  R"(http_requests_duration_seconds_count{endpoint="/version",method="GET"})"),
      "2");
  // The le="10" bucket holds both requests, so it equals the count.
  EXPECT_EQ(
      query_value(
          web_port,
          R"(http_requests_duration_seconds_bucket{endpoint="/version",method="GET",le="10"})"),
      "2");
  // quantile="1" is the largest body size observed.
  EXPECT_EQ(
      query_value(web_port, R"(http_response_body_size_bytes{endpoint="/markets",quantile="1"})"),
      "2");  // the body "[]"
  // The pending gauge is back to 0 because every request had finished before the scrape.
  EXPECT_EQ(query_value(web_port, R"(http_requests_pending{endpoint="/version",method="GET"})"),
            "0");
  // The gauge from the process registry is served on the metrics port together with the request
  // metrics.
  EXPECT_EQ(query_value(web_port, "kestrom_scrape_check"), "42");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrom::api
