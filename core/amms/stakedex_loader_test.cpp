// Where the liquid-staking token list is read from, and the compiled-in edition when the
// published one cannot be had. Traffic stays on 127.0.0.1.
#include "core/amms/stakedex_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/log.h"
#include "base/testing/run_awaitable.h"
#include "core/amms/loader.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::core {
namespace {

using kestrom::testing::run_awaitable;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Sets the variable (or removes it, for nullopt) for one scope, then puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SanctumLstListUrl, SanctumsAddressUnlessTheEnvironmentSaysOtherwise) {
  EXPECT_EQ(SANCTUM_LST_LIST_URL.size(), 92u);
  EXPECT_THAT(std::string(SANCTUM_LST_LIST_URL), StartsWith("https://"));
  struct Case {
    std::optional<std::string> environment;
    std::string url;
  };
  const Case cases[] = {
      {std::nullopt, std::string(SANCTUM_LST_LIST_URL)},
      {"", ""},  // set and empty: the compiled-in edition
      {"http://127.0.0.1:9/list.toml", "http://127.0.0.1:9/list.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.value_or("<unset>"));
    const ScopedEnvironment scoped("SANCTUM_LST_LIST_URL", c.environment);
    EXPECT_EQ(sanctum_lst_list_url_from_environment(), c.url);
    EXPECT_EQ(LoadAmmsOptions{}.sanctum_lst_list_url, c.url);
  }
}

TEST(SanctumLstList, TheCompiledInEditionStandsInForAnUnreachableOrEmptyAddress) {
  const auto& embedded = pools::sanctum_lst_list::embedded_sanctum_lst_list();
  ASSERT_TRUE(embedded);
  // A loopback port nobody listens on any more: the connection is refused at once.
  std::string closed_url;
  {
    auto node = solana::rpc::testing::NodeDouble::start();
    ASSERT_TRUE(node) << node.error().message();
    closed_url = (*node)->url() + "/lst.toml";
  }
  {
    log::LogCapture capture;
    const auto list = run_awaitable(load_sanctum_lst_list(closed_url));
    EXPECT_EQ(list.sanctum_lst_list.size(), embedded->sanctum_lst_list.size());
    const auto warnings = capture.messages(LOADER_LOG_TARGET, log::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(
        warnings[0],
        StartsWith("Failed to load remote Sanctum LST LIST, use embedded list as fallback: "));
  }
  log::LogCapture capture;
  const auto list = run_awaitable(load_sanctum_lst_list(""));
  EXPECT_EQ(list.sanctum_lst_list.size(), embedded->sanctum_lst_list.size());
  EXPECT_TRUE(capture.messages(LOADER_LOG_TARGET, log::Level::Warn).empty());
}

}  // namespace
}  // namespace kestrom::core
