#pragma once
// Test helper: polls a condition from the test's thread until it holds or a generous limit
// passes (the machine may be busy). The limit only bounds a failing test; nothing is timed.

#include <chrono>
#include <thread>

namespace kestrom::api::testing {

template <class F>
bool eventually(F&& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kestrom::api::testing
