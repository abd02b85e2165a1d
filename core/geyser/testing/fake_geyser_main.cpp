// Runs the fake geyser server for end-to-end scripts, driven by commands on standard input:
//
//   fake-geyser-server
//
// The first line of standard output is the server's endpoint. Each command answers one line:
//
//   wait-subscribed KEY          "ok" once an open stream's account filter names KEY (20 s
//                                at most), else "timeout"
//   accounts FILE SLOT [WV]      streams each account of FILE (a JSON array of {"pubkey",
//                                "account": RPC account form}) at SLOT with write version WV
//                                (default 1) to the streams that follow it: "sent N"
//   slot SLOT STATUS             streams a slot status to every subscribed stream: "sent N"
//   x-tokens                     the x-token headers the streams opened with, in order, one
//                                "-" for a stream without one, separated by spaces
//
// It ends at the end of its input.

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "core/geyser/testing/fake_geyser_server.h"
#include "solana/rpc/testing/node_double.h"

namespace {

using kestrom::testing::FakeGeyserServer;

void answer(const std::string& line) {
  std::cout << line << std::endl;
}

std::string send_accounts(FakeGeyserServer& server, const std::string& path, std::uint64_t slot,
                          std::uint64_t write_version) {
  auto accounts = kestrom::solana::rpc::testing::read_keyed_accounts_file(path);
  if (!accounts) return "error: " + accounts.error().full_message();
  std::size_t sent = 0;
  for (const auto& [key, account] : *accounts) {
    sent += server.send_account(key, account, slot, write_version);
  }
  return "sent " + std::to_string(sent);
}

}  // namespace

int main() {
  FakeGeyserServer server;
  answer(server.endpoint());
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command.empty()) continue;
    if (command == "wait-subscribed") {
      std::string key;
      words >> key;
      const bool ok = server.wait_for([&](const auto& calls) {
        for (const auto& call : calls) {
          if (!call.open) continue;
          for (const auto& named : call.client) {
            if (named == key) return true;
          }
        }
        return false;
      });
      answer(ok ? "ok" : "timeout");
    } else if (command == "accounts") {
      std::string path;
      std::uint64_t slot = 0;
      std::uint64_t write_version = 1;
      if (!(words >> path >> slot)) {
        answer("error: usage: accounts FILE SLOT [WRITE_VERSION]");
        continue;
      }
      words >> write_version;
      answer(send_accounts(server, path, slot, write_version));
    } else if (command == "slot") {
      std::uint64_t slot = 0;
      int status = 0;
      if (!(words >> slot >> status)) {
        answer("error: usage: slot SLOT STATUS");
        continue;
      }
      answer("sent " + std::to_string(server.send_slot(slot, status)));
    } else if (command == "x-tokens") {
      std::string tokens;
      for (const auto& call : server.calls()) {
        if (!tokens.empty()) tokens += ' ';
        tokens += call.x_token.value_or("-");
      }
      answer(tokens);
    } else {
      answer("error: unknown command " + command);
    }
  }
  return 0;
}
