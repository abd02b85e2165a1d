#pragma once
// The message of a caught exception, for logs at the boundary where exceptions are caught.

#include <exception>
#include <string>

namespace kestrom {

// Its what(), or "unknown exception" for one not derived from std::exception.
std::string exception_text(const std::exception_ptr& failure);

}  // namespace kestrom
