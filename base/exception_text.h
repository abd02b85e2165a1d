#pragma once
// The message of a caught exception, for logs: what() of a std::exception, a fixed text for
// anything else.

#include <exception>
#include <string>

namespace kestrom {

inline std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace kestrom
