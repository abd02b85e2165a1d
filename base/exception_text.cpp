/*
 * Rethrows the stored exception to read what() from a std::exception, else returns a fixed text.
 */
#include "base/exception_text.h"

namespace kestrom {

std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace kestrom
