// Decoding a "getMultipleAccounts" answer of 100 accounts of 1 KiB: the JSON-RPC envelope, the
// account objects and the data (base64 with zstd, or plain base64).

#include <zstd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "json/write.h"
#include "solana/base64.h"
#include "solana/pubkey.h"
#include "solana/rpc/http_sender.h"
#include "solana/rpc/rpc_client.h"
#include "solana/ui_account_json.h"

namespace {

using namespace kestrom;

// Pool-like data: runs of zeros and repeated keys among random words.
std::vector<std::uint8_t> account_data(std::mt19937_64& random) {
  // Only the first 640 bytes get random words, 80 of them at eight bytes each; the last 384 bytes
  // stay zero, which gives zstd a long run to compress.
  std::vector<std::uint8_t> data(1024, 0);
  for (std::size_t i = 0; i < 640; i += 8) {
    const std::uint64_t word = random();
    // Byte b takes bits 8b to 8b+7 of the word, so each word is laid out low byte first.
    for (int b = 0; b < 8; ++b) data[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  return data;
}

std::string answer_text(bool zstd) {
  // The fixed seed makes every call produce the same 100 data blocks, so the zstd and plain
  // answers carry the same accounts.
  std::mt19937_64 random(7);
  std::string out;
  json::Writer w(out);
  w.begin_object().member("jsonrpc", "2.0").key("result").begin_object();
  w.key("context")
      .begin_object()
      .member("apiVersion", "2.0.0")
      .member("slot", 300'000'000u)
      .end_object();
  w.key("value").begin_array();
  for (int i = 0; i < 100; ++i) {
    const std::vector<std::uint8_t> data = account_data(random);
    solana::UiAccount ui;
    ui.lamports = 2'039'280;
    ui.data.form = solana::UiAccountData::Form::Binary;
    if (zstd) {
      // The buffer starts at zstd's worst-case bound for 1,024 bytes and is then cut to the length
      // ZSTD_compress reports, here at level 1.
      std::vector<std::uint8_t> compressed(ZSTD_compressBound(data.size()));
      compressed.resize(
          ZSTD_compress(compressed.data(), compressed.size(), data.data(), data.size(), 1));
      ui.data.text = solana::base64_encode(compressed);
      ui.data.encoding = "base64+zstd";
    } else {
      ui.data.text = solana::base64_encode(data);
      ui.data.encoding = "base64";
    }
    ui.owner = solana::Pubkey::from_seed_text("owner").to_base58();
    ui.rent_epoch = UINT64_MAX;
    ui.space = data.size();
    solana::write_ui_account(w, ui);
  }
  // Closes the value array and the result object, then adds the request id and closes the
  // envelope.
  w.end_array().end_object().member("id", 1).end_object();
  return out;
}

void decode(benchmark::State& state, bool zstd) {
  const std::string text = answer_text(zstd);
  for (auto _ : state) {
    auto result = solana::rpc::read_json_rpc_answer(text);
    auto accounts = solana::rpc::read_multiple_accounts(*result);
    // A missing result, a count other than 100 or an absent last account marks the run as failed
    // and stops the loop, so no further iterations are timed.
    if (!accounts || accounts->value.size() != 100 || !accounts->value[99]->has_value()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(accounts);
  }
  // Throughput counts the whole answer text on every iteration, base64 payload included.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["answer_bytes"] = static_cast<double>(text.size());
}

void parse_only(benchmark::State& state) {
  // Uses the zstd answer, so its time set against BM_MultipleAccountsBase64Zstd separates reading
  // the envelope from decoding the accounts.
  const std::string text = answer_text(true);
  for (auto _ : state) benchmark::DoNotOptimize(solana::rpc::read_json_rpc_answer(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_MultipleAccountsBase64Zstd(benchmark::State& state) {
  decode(state, true);
}
void BM_MultipleAccountsBase64(benchmark::State& state) {
  decode(state, false);
}
void BM_MultipleAccountsJsonOnly(benchmark::State& state) {
  parse_only(state);
}

BENCHMARK(BM_MultipleAccountsBase64Zstd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MultipleAccountsBase64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MultipleAccountsJsonOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
