/*
 * Formats a subscription command for logs as its kind followed by its keys joined with commas.
 */
#include "core/geyser/subscription_command.h"

#include <fmt/format.h>

#include "base/overloaded.h"

namespace kestrom::core {

std::string debug_text(const SubscriptionCommand& command) {
  // Overloaded needs a lambda for each variant alternative, so a new command kind won't compile
  // until it has one here.
  return std::visit(Overloaded{
                        [](const AddAccounts& add) {
                          return fmt::format("AddAccounts([{}])", fmt::join(add.keys, ", "));
                        },
                        [](const RemoveAccounts& remove) {
                          return fmt::format("RemoveAccounts([{}])", fmt::join(remove.keys, ", "));
                        },
                    },
                    command);
}

}  // namespace kestrom::core
