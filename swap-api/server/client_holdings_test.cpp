#include "swap-api/server/client_holdings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "swap-api/server/connection_limits.h"

namespace kestrom::api {
namespace {

using namespace std::chrono_literals;
using Clock = ClientHoldings::Clock;
using Piece = ClientHoldings::Piece;

// A registry's holders, each noting when it is asked to give way.
struct Holders {
  ClientHoldings registry;
  std::vector<std::string> asked;
  std::vector<std::unique_ptr<ClientHoldings::Holder>> holders;
  std::vector<std::unique_ptr<Piece>> pieces;

  ClientHoldings::Holder& add(std::string name) {
    holders.push_back(std::make_unique<ClientHoldings::Holder>(
        registry, [this, name] { asked.push_back(name); }));
    return *holders.back();
  }
  // A holder with one piece of `bytes` held since `since`, untouched since.
  Piece& add(std::string name, std::size_t bytes, Clock::time_point since) {
    return piece(add(std::move(name)), bytes, since);
  }
  Piece& piece(ClientHoldings::Holder& holder, std::size_t bytes, Clock::time_point since) {
    pieces.push_back(std::make_unique<Piece>(holder));
    pieces.back()->hold(bytes, since);
    return *pieces.back();
  }
};

// The bytes a client moves in `d` at `rate` bytes a second.
std::size_t at_rate(std::size_t rate, Clock::duration d) {
  return static_cast<std::size_t>(static_cast<double>(rate) *
                                  std::chrono::duration<double>(d).count());
}

TEST(ClientHoldings, ThoseHoldingTheMostOldBytesForTheLongestGiveWayUntilTheExcessIsCovered) {
  Holders h;
  const Clock::time_point now = Clock::now();
  h.add("newcomer", 8'000'000, now - 500ms);     // large, but too young to be asked
  h.add("slow reader", 3'000'000, now - 60s);    // 180 MB·s
  h.add("never reads", 4'000'000, now - 30s);    // 120 MB·s
  h.add("a little, long", 100'000, now - 100s);  // 10 MB·s
  EXPECT_EQ(h.registry.relieve(5'000'000, now), 7'000'000u);
  EXPECT_EQ(h.asked, (std::vector<std::string>{"slow reader", "never reads"}));
  // Enough is on its way: nobody else is asked, and those asked are not asked again.
  EXPECT_EQ(h.registry.relieve(7'000'000, now), 0u);
  EXPECT_EQ(h.registry.relieve(7'100'000, now + 400ms), 100'000u);
  EXPECT_EQ(h.asked, (std::vector<std::string>{"slow reader", "never reads", "a little, long"}));
  // Once they have gone, nothing of them is left counted.
  h.pieces[1].reset();
  h.pieces[2].reset();
  h.pieces[3].reset();
  EXPECT_EQ(h.registry.on_its_way(), 0u);
  EXPECT_EQ(h.registry.holding(), 1u);
}

TEST(ClientHoldings, TheTallyCountsWhatEveryPieceHoldsAndWhatOfItIsOld) {
  Holders h;
  const Clock::time_point now = Clock::now();
  ClientHoldings::Holder& proxy = h.add("proxy");
  h.piece(proxy, 300'000, now - GIVE_WAY_MIN_AGE);        // just old enough
  h.piece(proxy, 200'000, now - GIVE_WAY_MIN_AGE + 1ms);  // a tick too young
  h.add("uploader", 50'000, now - 30s);
  h.add("idle");
  const ClientHoldings::Tally tally = h.registry.tally(now);
  EXPECT_EQ(tally.pieces, 3u);
  EXPECT_EQ(tally.bytes, 550'000u);
  EXPECT_EQ(tally.old_pieces, 2u);
  EXPECT_EQ(tally.old_bytes, 350'000u);
  EXPECT_EQ(tally.oldest, 30s);
  // A piece that lets go of its bytes is no longer counted.
  h.pieces[0]->hold(0, now);
  EXPECT_EQ(h.registry.tally(now).pieces, 2u);
  EXPECT_EQ(h.registry.tally(now).old_bytes, 50'000u);
  // An ask is counted when it is made, and answered once its holder has given way.
  EXPECT_GT(h.registry.relieve(40'000, now), 0u);
  EXPECT_EQ(h.asked, (std::vector<std::string>{"uploader"}));
  EXPECT_EQ(h.registry.tally(now).asked, 1u);
  EXPECT_EQ(h.registry.tally(now).answered, 0u);
  h.holders[1]->gave_way();
  EXPECT_EQ(h.registry.tally(now).answered, 1u);
}

TEST(ClientHoldings, NobodyGivesWayWhenWhatOldPiecesHoldCannotCoverTheExcess) {
  // Readers holding a few hundred KB each cannot relieve pressure of 12 MB that the server's own
  // work makes: none is asked, however old. Once old pieces can cover it, they are.
  Holders h;
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < 5; ++i) h.add("reader " + std::to_string(i), 500'000, now - 20s);
  h.add("young upload", 12'000'000, now - 100ms);
  EXPECT_EQ(h.registry.relieve(12'000'000, now), 0u);
  EXPECT_TRUE(h.asked.empty());
  // The same excess a little later: still nobody, and the registry is not walked again at once.
  EXPECT_EQ(h.registry.relieve(12'000'000, now + 1ms), 0u);
  // The upload has stalled: it is what can relieve the pressure, and the readers are left.
  EXPECT_EQ(h.registry.relieve(12'000'000, now + 3s), 12'000'000u);
  EXPECT_EQ(h.asked, (std::vector<std::string>{"young upload"}));
  // An excess that old pieces cover only all together asks them all.
  Holders all;
  for (int i = 0; i < 3; ++i) all.add("reader " + std::to_string(i), 500'000, now - 20s);
  EXPECT_EQ(all.registry.relieve(1'500'000, now), 1'500'000u);
  EXPECT_EQ(all.asked.size(), 3u);
  EXPECT_EQ(all.registry.relieve(1'500'001, now + 1s), 0u);
}

TEST(ClientHoldings, APiecesAgeFollowsItsClientsProgressNotWhatItHolds) {
  // Each piece held 6 MB for `held_for` until `now`; what its client moved meanwhile, and how,
  // decides its age, whatever the piece grew or shrank by, and so whether relieve asks it.
  const Clock::time_point now = Clock::now();
  constexpr Clock::duration tick{1};
  struct Case {
    std::string name;
    Clock::duration held_for;
    std::size_t rate;     // bytes a second its client moved; 0: none
    std::int64_t change;  // bytes a second the piece grew (+) or shrank (-) meanwhile
    bool old;
  };
  const std::vector<Case> cases = {
      {"took nothing", 3s, 0, 0, true},
      {"took nothing for just the minimum age", GIVE_WAY_MIN_AGE, 0, 0, true},
      {"took nothing for a tick less", GIVE_WAY_MIN_AGE - tick, 0, 0, false},
      {"takes 1 MB/s", 3s, 1'000'000, 0, false},
      {"takes at the pace", 3s, GIVE_WAY_PACE + 1, 0, false},
      {"trickles at 300 B/s", 3s, 300, 0, true},
      {"took nothing while more was put in it", 3s, 0, 1'000'000, true},
      {"takes at 300 B/s what then leaves it", 3s, 300, -300, true},
      {"sends its body at 300 B/s", 3s, 300, 300, true},
      {"sends its body at 1 MB/s", 3s, 1'000'000, 1'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holders h;
    const Clock::time_point start = now - c.held_for;
    Piece& piece = h.add(c.name, 6'000'000, start);
    // Moved every 100 ms, as a reader's socket takes an answer or a body's bytes arrive.
    std::int64_t held = 6'000'000;
    for (Clock::time_point t = start + 100ms; t <= now; t += 100ms) {
      held += c.change / 10;
      piece.hold(static_cast<std::size_t>(held), t);
      piece.moved(at_rate(c.rate, 100ms), t);
    }
    EXPECT_EQ(piece.old(now), c.old) << piece.age(now).count();
    EXPECT_EQ(h.registry.relieve(1, now), c.old ? piece.bytes() : 0u);
  }
}

TEST(ClientHoldings, APiecesAgeFollowsItsClientsProgressHoweverItsBytesCome) {
  // Each piece holds 6 MB for 20 s. Its client moves `first` bytes at once, then `burst` bytes
  // every `every` (until `stops`); how it moves them decides whether the piece is ever old: one
  // that keeps the pace on average never is, however far apart its bursts (up to 32 KiB each);
  // one that is slower, or stops, is.
  struct Case {
    std::string name;
    std::size_t first;
    std::size_t burst;
    Clock::duration every;
    bool ever_old;
    Clock::duration stops = 20s;
  };
  const auto pace_of = [](std::size_t bytes, double per_second) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / per_second));
  };
  const std::size_t half = 32 * 1024;
  const std::vector<Case> cases = {
      // An HTTP/2 client: its 64 KiB window at once, then half of it each time it has read that.
      {"h2c at 20 KB/s, half a window at a time", 2 * half, half, pace_of(half, 20'000), false},
      {"h2c at 10 KB/s, half a window at a time", 2 * half, half, pace_of(half, 10'000), false},
      {"h2c at the pace, half a window at a time", 2 * half, half, pace_of(half, GIVE_WAY_PACE),
       false},
      {"h2c at 7 KiB/s, half a window at a time", 2 * half, half, pace_of(half, 7 * 1024), true},
      // A reader whose 16 KB socket buffer drains the server's send queue 16 KB at a time.
      {"HTTP/1.1 at 10 KB/s through a 16 KB buffer", 16 * 1024, 16 * 1024,
       pace_of(16 * 1024, 10'000), false},
      // Bytes moved ahead of the pace count for a burst's worth of silence, no more.
      {"takes 1 MB at once, then nothing", 1'000'000, 0, 100ms, true},
      {"takes 1 MB/s for 10 s, then nothing", 0, 100'000, 100ms, true, 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holders h;
    const Clock::time_point start = Clock::now() - 20s;
    const Clock::time_point end = start + 20s;
    Piece& piece = h.add(c.name, 6'000'000, start);
    piece.moved(c.first, start);
    Clock::time_point next = start + c.every;
    bool ever_old = false;
    for (Clock::time_point t = start; t <= end; t += 50ms) {
      for (; next <= t; next += c.every) {
        if (next - start <= c.stops) piece.moved(c.burst, next);
      }
      ever_old = ever_old || piece.old(t);
    }
    EXPECT_EQ(ever_old, c.ever_old);
  }
  // A client that stops is old at most GIVE_WAY_MIN_AGE after what a burst takes at the pace.
  Holders h;
  const Clock::time_point start = Clock::now() - 20s;
  Piece& piece = h.add("fast, then stalled", 6'000'000, start);
  piece.moved(6'000'000, start);
  EXPECT_FALSE(piece.old(start + pace_of(GIVE_WAY_BURST, GIVE_WAY_PACE) + GIVE_WAY_MIN_AGE - 1ms));
  EXPECT_TRUE(piece.old(start + pace_of(GIVE_WAY_BURST, GIVE_WAY_PACE) + GIVE_WAY_MIN_AGE));
}

TEST(ClientHoldings, TheSteadyReaderOfALongAnswerIsNotAskedBeforeOneThatReadsNothing) {
  // One connection reads its 12 MB answer at 1 MB/s, another has read nothing of its 6 MB for the
  // same 3 s: only the second is asked, whatever the first still holds.
  Holders h;
  const Clock::time_point start = Clock::now() - 3s;
  Piece& steady = h.add("steady", 12'000'000, start);
  h.add("stalled", 6'000'000, start);
  for (int i = 1; i <= 30; ++i) steady.moved(100'000, start + i * 100ms);
  EXPECT_EQ(h.registry.relieve(6'000'000, start + 3s), 6'000'000u);
  EXPECT_EQ(h.asked, (std::vector<std::string>{"stalled"}));
}

TEST(ClientHoldings, OnePieceLeftUntakenMakesItsConnectionOldWhateverItsOtherPiecesTake) {
  // A connection leaves 1 MB unread on one stream for 20 s while its other streams take 100 KB
  // answers every 100 ms; another holds 100 KB for 2 s. The first is the one asked.
  Holders h;
  const Clock::time_point now = Clock::now();
  ClientHoldings::Holder& busy = h.add("one stream unread");
  h.piece(busy, 1'000'000, now - 20s);
  for (int i = 0; i < 200; ++i) {
    Piece fresh(busy);
    const Clock::time_point at = now - 20s + i * 100ms;
    fresh.hold(100'000, at);
    fresh.moved(100'000, at + 10ms);
  }
  Piece& taking = h.piece(busy, 100'000, now - 10ms);
  taking.moved(50'000, now);
  h.add("small and short", 100'000, now - 2s);
  EXPECT_EQ(h.registry.relieve(1'000'000, now), 1'000'000u);
  EXPECT_EQ(h.asked, (std::vector<std::string>{"one stream unread"}));
  EXPECT_EQ(h.holders[0]->old(now).bytes, 1'000'000u);
}

TEST(ClientHoldings, AHolderThatGaveWayMayBeAskedAgainAndTakingMakesItsBytesYoung) {
  Holders h;
  const Clock::time_point start = Clock::now() - 10s;
  ClientHoldings::Holder& holder = h.add("reader");
  Piece& piece = h.piece(holder, 2'000'000, start);
  EXPECT_EQ(h.registry.relieve(1'000'000, start + 10s), 2'000'000u);
  EXPECT_EQ(h.registry.on_its_way(), 2'000'000u);
  // Asked once: not asked again while it acts.
  EXPECT_EQ(h.registry.relieve(3'000'000, start + 10s), 0u);
  EXPECT_EQ(h.asked.size(), 1u);
  // Its client took a burst meanwhile: its bytes are young again, and it has nothing to give.
  piece.moved(1'000'000, start + 10s);
  EXPECT_LT(piece.age(start + 10s), GIVE_WAY_MIN_AGE);
  EXPECT_EQ(holder.old(start + 10s).bytes, 0u);
  holder.gave_way();
  EXPECT_EQ(h.registry.on_its_way(), 0u);
  // Still holding, it ages again when its client stalls, and may then be asked again.
  EXPECT_EQ(h.registry.relieve(1'000'000, start + 10s), 0u);
  EXPECT_EQ(h.registry.relieve(1'000'000, start + 20s), 2'000'000u);
  EXPECT_EQ(h.asked.size(), 2u);
}

TEST(ClientHoldings, AHolderThatHadNothingOldToGiveLetsOthersBeAskedAtOnce) {
  // Asked on what it was seen holding, a connection finds its client took it meanwhile: it gives
  // nothing, and the one that can relieve the pressure is asked without waiting for another take.
  const std::size_t excess = 1'000'000;
  std::vector<std::string> asked;
  ClientHoldings registry([&] { return excess; });
  ClientHoldings::Holder reader(registry, [&] { asked.push_back("reader"); });
  ClientHoldings::Holder stalled(registry, [&] { asked.push_back("stalled"); });
  const Clock::time_point now = Clock::now();
  Piece answer(reader);
  answer.hold(2'000'000, now - 10s);
  Piece upload(stalled);
  upload.hold(1'500'000, now - 5s);
  EXPECT_EQ(registry.relieve(excess, now), 2'000'000u);
  EXPECT_EQ(asked, (std::vector<std::string>{"reader"}));
  answer.moved(2'000'000);
  EXPECT_EQ(reader.old(Clock::now()).bytes, 0u);
  reader.gave_way();
  EXPECT_EQ(asked, (std::vector<std::string>{"reader", "stalled"}));
  EXPECT_EQ(registry.on_its_way(), 1'500'000u);
}

TEST(ClientHoldings, APieceTheServerKeepsWaitingDoesNotAge) {
  Holders h;
  const Clock::time_point start = Clock::now() - 10s;
  Piece& body = h.add("held body", 1'000'000, start);
  for (int i = 1; i <= 10; ++i) body.excuse(start + i * 1s);
  EXPECT_EQ(h.registry.relieve(1'000'000, start + 10s), 0u);
  EXPECT_EQ(h.registry.relieve(1'000'000, start + 12s), 1'000'000u);
}

}  // namespace
}  // namespace kestrom::api
