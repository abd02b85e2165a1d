#include "pools/invariant/traced_error.h"

#include <fmt/format.h>

namespace kestrom::pools::invariant {

Error TracedError::to_error(std::string_view prefix) const {
  return Error(fmt::format("{}{}", prefix, cause_));
}

std::string trace_location(std::string_view function, std::string_view file, int line) {
  // Keep the path from the module directory on, whatever the build's source root.
  if (const auto at = file.rfind("pools/"); at != std::string_view::npos) file.remove_prefix(at);
  return fmt::format("{}:{}:{}", function, file, line);
}

}  // namespace kestrom::pools::invariant
