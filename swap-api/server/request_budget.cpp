#include "swap-api/server/request_budget.h"

namespace kestrom::api {

std::shared_ptr<RequestBudget> process_request_budget() {
  static const auto budget = std::make_shared<RequestBudget>(REQUEST_BUFFER_BUDGET);
  return budget;
}

std::shared_ptr<RequestBudget> process_handler_budget() {
  static const auto budget = std::make_shared<RequestBudget>(HANDLER_MEMORY_BUDGET);
  return budget;
}

}  // namespace kestrom::api
