#pragma once
// Test helper: runs the curl command against a loopback server and splits its answer.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/temp_file.h"

namespace kestrom::api::testing {

struct CurlResult {
  unsigned status = 0;
  std::string headers;  // the header block of the final answer
  std::string body;
  std::string trace;  // curl's stderr with -v
};

using kestrom::testing::unique_temp_file;

// The standard output of a shell command.
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

// The standard output of curl with `args` (fixed texts of the test); its stderr is dropped.
inline std::string run_curl_output(const std::string& args) {
  return command_output("curl -s --max-time 20 " + args + " 2>/dev/null");
}

// Runs the curl command against the server; `args` are fixed texts of the test.
inline CurlResult run_curl(const std::string& args) {
  const std::string err_path = unique_temp_file("curl_stderr");
  const std::string command =
      "curl -s -i --max-time 20 " + args + " 2>" + err_path + "; echo curl exit $? >>" + err_path;
  const std::string out = command_output(command);
  CurlResult result;
  {
    std::ifstream err(err_path);
    result.trace.assign(std::istreambuf_iterator<char>(err), {});
  }
  std::remove(err_path.c_str());
  // Skip interim answers (100 Continue): the last header block is the answer.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = out.find("\r\n\r\n", start);
    if (end == std::string::npos) {
      result.trace += out;
      return result;
    }
    result.headers = out.substr(start, end - start);
    result.body = out.substr(end + 4);
    if (std::sscanf(result.headers.c_str(), "HTTP/%*s %u", &result.status) != 1) return result;
    if (result.status != 100) return result;
    start = end + 4;
  }
}

inline std::string header_value(const std::string& headers, std::string name) {
  std::string lower = headers;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  std::size_t from = at + 2 + name.size() + 1;
  while (from < headers.size() && headers[from] == ' ') ++from;
  return headers.substr(from, headers.find("\r\n", from) - from);
}

}  // namespace kestrom::api::testing
