/*
 * Builds error text and wrapping: full_message recurses depth-first through the causes, and
 * context makes this error the only cause of a new one, copying it from an lvalue and moving it
 * from an rvalue.
 */
#include "base/error.h"

namespace kestrom {

std::string Error::full_message() const {
  std::string text = message_;
  for (const auto& cause : causes_) {
    text += ": ";
    text += cause.full_message();
  }
  return text;
}

Error Error::context(std::string context) const& {
  Error wrapped(std::move(context));
  wrapped.causes_.push_back(*this);
  return wrapped;
}

Error Error::context(std::string context) && {
  Error wrapped(std::move(context));
  wrapped.causes_.push_back(std::move(*this));
  return wrapped;
}

Error condition_failed(std::string_view expr) {
  return Error(fmt::format("Condition failed: `{}`", expr));
}

}  // namespace kestrom
