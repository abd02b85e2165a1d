#include "base/one_shot.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace kestrom {
namespace {

namespace asio = boost::asio;
using Shot = OneShot<std::string>;

using Got = std::shared_ptr<std::optional<Result<std::string>>>;

// A fresh one-shot whose receiver a coroutine on `io` awaits, started and suspended; `got` holds
// what it received. `early`, when given, is sent before the coroutine starts.
struct Waiting {
  Shot::Sender sender;
  Got got;
};
Waiting await_on(asio::io_context& io, asio::cancellation_slot slot = {},
                 const char* early = nullptr) {
  auto [sender, receiver] = Shot::create();
  if (early != nullptr) {
    EXPECT_TRUE(sender.send(early));
  }
  auto got = std::make_shared<std::optional<Result<std::string>>>();
  asio::co_spawn(
      io,
      [receiver = std::move(receiver), got]() mutable -> asio::awaitable<void> {
        got->emplace(co_await receiver.receive());
      },
      asio::bind_cancellation_slot(slot, asio::detached));
  io.poll();
  return {std::move(sender), got};
}

TEST(OneShot, CarriesOneValueOrTellsOfASenderGoneUnsent) {
  struct Case {
    const char* name;
    bool send_before_waiting;
    bool send_at_all;
  };
  for (const Case& c : {Case{"sent from another thread while waiting", false, true},
                        Case{"sent before the wait began", true, true},
                        Case{"sender dropped unsent", false, false}}) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto [sender, got] = await_on(io, {}, c.send_before_waiting ? "early" : nullptr);
    std::thread other([&, sender = std::move(sender)]() mutable {
      if (c.send_at_all && !c.send_before_waiting) {
        EXPECT_TRUE(sender.send("late"));
      }
    });
    io.run();
    other.join();
    ASSERT_TRUE(got->has_value());
    if (!c.send_at_all) {
      ASSERT_FALSE(**got);
      EXPECT_EQ((*got)->error().message(), "channel closed");
    } else {
      ASSERT_TRUE(**got) << (*got)->error().message();
      EXPECT_EQ(***got, c.send_before_waiting ? "early" : "late");
    }
  }
}

// The sender finishes after the waiter is gone: its coroutine ended by cancellation, its event
// loop stopped, or its event loop destroyed. The send finds the receiver gone (or, with the loop
// only stopped, nobody resumes), and nothing runs on a gone loop.
TEST(OneShot, SenderMayFinishAfterTheWaiterIsGone) {
  {
    SCOPED_TRACE("waiting coroutine cancelled");
    asio::io_context io;
    asio::cancellation_signal cancel;
    auto [sender, got] = await_on(io, cancel.slot());
    asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
    io.run();
    EXPECT_FALSE(got->has_value());
    std::thread([&] { EXPECT_FALSE(sender.send("too late")); }).join();
  }
  {
    SCOPED_TRACE("event loop stopped, then destroyed");
    Got got;
    {
      asio::io_context io;
      auto waiting = await_on(io);
      got = waiting.got;
      io.stop();
      std::thread([&] { EXPECT_TRUE(waiting.sender.send("unread")); }).join();
      io.poll();
    }
    EXPECT_FALSE(got->has_value());
  }
  for (const bool send : {true, false}) {
    SCOPED_TRACE(send ? "event loop destroyed while waiting, then a send"
                      : "event loop destroyed while waiting, then the sender dropped unsent");
    std::optional<Waiting> waiting;
    {
      asio::io_context io;
      waiting.emplace(await_on(io));
    }
    std::thread([&, sender = std::move(waiting->sender)]() mutable {
      if (send) {
        EXPECT_FALSE(sender.send("too late"));
      }
    }).join();
    EXPECT_FALSE(waiting->got->has_value());
  }
}

// Sends race the waiter's cancellation on a loop run by another thread; a value the waiter got
// was always reported sent.
TEST(OneShot, SendRacingTheWaitersCancellation) {
  for (int round = 0; round < 100; ++round) {
    asio::io_context io;
    asio::cancellation_signal cancel;
    auto [sender, got] = await_on(io, cancel.slot());
    std::thread loop([&] { io.run(); });
    bool sent = false;
    std::thread send([&, sender = std::move(sender)]() mutable { sent = sender.send("v"); });
    asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
    send.join();
    loop.join();
    if (got->has_value()) {
      EXPECT_TRUE(**got);
      EXPECT_TRUE(sent);
    }
  }
}

}  // namespace
}  // namespace kestrom
