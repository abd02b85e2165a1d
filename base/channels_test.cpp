/*
 * Tests broadcast delivery to the receivers present at each send, loss counting past capacity,
 * blocking receive ended by a message or a stop, cross-thread wakeups of coroutines, and ends
 * outliving their event loop.
 */
#include "base/channels.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace kestrom {
namespace {

TEST(BroadcastChannel, EveryReceiverOfTheMomentGetsEachMessageAndLaggersCountTheirLoss) {
  BroadcastChannel<int>::Sender sender(3);
  EXPECT_EQ(sender.send(1), 0u);  // nobody listens: dropped
  auto first = sender.subscribe();
  EXPECT_EQ(sender.send(2), 1u);
  // `second` starts at the sequence number after 2, so 2 never reaches it.
  auto second = sender.subscribe();
  EXPECT_EQ(sender.receiver_count(), 2u);
  // Sending 5 and 6 with capacity 3 pushes 2 and 3 out: kept then holds 4, 5, 6, starting at
  // sequence number 2.
  for (int v = 3; v <= 6; ++v) sender.send(v);

  // `second` saw 3..6 sent, capacity 3: it lost 3 and goes on with 4, 5, 6.
  auto lost = second.try_receive();
  ASSERT_TRUE(lost);
  EXPECT_FALSE(lost->value);
  EXPECT_EQ(lost->lagged, 1u);
  for (int v : {4, 5, 6}) EXPECT_EQ(second.try_receive()->value, v);
  EXPECT_FALSE(second.try_receive());
  // `first` missed 2 and 3.
  EXPECT_EQ(first.try_receive()->lagged, 2u);
  EXPECT_EQ(first.try_receive()->value, 4);
  { auto gone = sender.subscribe(); }
  EXPECT_EQ(sender.receiver_count(), 2u);
}

TEST(BroadcastChannel, BlockingReceiveWakesOnSendAndOnStop) {
  BroadcastChannel<std::string>::Sender sender(100);
  auto receiver = sender.subscribe();
  std::thread producer([&] { sender.send("a"); });
  // An empty stop token never stops, so only the message ends this wait; a send landing before the
  // wait is still found by the predicate.
  auto got = receiver.receive({});
  producer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value, "a");

  std::stop_source stop;
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(receiver.receive(stop.get_token()));
  stopper.join();
}

TEST(Channels, CoroutinesWakeOnMessagesFromOtherThreads) {
  boost::asio::io_context io;
  auto [sender, receiver] = UnboundedChannel<int>::create();
  BroadcastChannel<int>::Sender broadcast(10);
  // Subscribed before the producer starts, so the broadcast 10 is kept even if it is sent before
  // the coroutine awaits it.
  auto broadcast_receiver = broadcast.subscribe();
  int sum = 0;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) sum += co_await receiver.receive();
        sum += *(co_await broadcast_receiver.async_receive()).value;
      },
      boost::asio::detached);
  std::thread producer([&, sender = sender] {
    for (int v : {1, 2, 3}) sender.send(v);
    broadcast.send(10);
  });
  io.run();
  producer.join();
  EXPECT_EQ(sum, 16);
}

// Both ends outlive the event loop their coroutine waited on: the loop is torn down with the wait
// pending, messages sent afterwards are kept, and a wait on another loop gets them.
TEST(Channels, EndsOutliveTheEventLoopTheyWaitedOn) {
  auto [sender, receiver] = UnboundedChannel<int>::create();
  BroadcastChannel<int>::Sender broadcast(10);
  auto broadcast_receiver = broadcast.subscribe();
  bool resumed = false;
  {
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          co_await receiver.wait_pending();
          co_await broadcast_receiver.async_receive();
          resumed = true;
        },
        boost::asio::detached);
    // poll runs the coroutine to its first wait; a nonzero count shows it started.
    EXPECT_GT(io.poll(), 0u);
  }
  EXPECT_FALSE(resumed);
  std::thread producer([&, sender = sender] {
    sender.send(1);
    broadcast.send(2);
  });
  producer.join();

  boost::asio::io_context io;
  int sum = 0;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // wait_pending did not take the 1, and the broadcast 2 was never awaited, so both are
        // still there.
        sum += co_await receiver.receive();
        sum += *(co_await broadcast_receiver.async_receive()).value;
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(sum, 3);
}

}  // namespace
}  // namespace kestrom
