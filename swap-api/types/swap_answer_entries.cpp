/*
 * Writes the JSON pieces that the swap answers share, and reads the simulation error record back.
 * Each entry writer emits its own key and then its value, so a caller opens the answer object and
 * calls the writers in the order the keys should appear. Absent optionals go through
 * write_optional as null. The blockhash record is the only writer that returns a Result, and its
 * entry wrapper passes that failure on.
 */
#include "swap-api/types/swap_answer_entries.h"

#include <chrono>

#include "json/read.h"
#include "solana/base64.h"
#include "swap-api/types/json_values.h"

namespace kestrom::api {

void ui_simulation_error_serialize(json::Writer& out, const UiSimulationError& error) {
  out.begin_object().member("errorCode", error.error_code).member("error", error.error);
  out.end_object();
}

Result<UiSimulationError> ui_simulation_error_from_value(const json::Value& v) {
  UiSimulationError e;
  // text(x) builds a member reader that stores the string into x. It holds x by reference, which
  // stays valid because e lives until the return.
  const auto text = [](std::string& target) {
    return [&target](const json::Value& x) -> Result<void> {
      target = std::string(KESTROM_TRY(json::as_str(x)));
      return {};
    };
  };
  KESTROM_TRY(json::ObjectReader("struct UiSimulationError")
                  .required("errorCode", text(e.error_code))
                  .required("error", text(e.error))
                  .read(v));
  return e;
}

Result<void> blockhash_with_metadata_serialize(json::Writer& out,
                                               const core::BlockhashWithMetadata& blockhash) {
  using namespace std::chrono;
  // The time is converted to nanoseconds first, so that one signed count settles both the sign
  // check and the split below.
  const auto since_epoch = duration_cast<nanoseconds>(blockhash.fetched_at.time_since_epoch());
  // The check comes before begin_object, so on failure nothing of the record has been written to
  // out.
  if (since_epoch.count() < 0) return fail("SystemTime must be later than UNIX_EPOCH");
  // Whole seconds come first, then the remainder. A fetch time 1.5 s after the epoch gives secs 1
  // and nanos 500000000; the remainder is below one second, so it always fits the u32 cast.
  const auto secs = duration_cast<seconds>(since_epoch);
  const auto nanos = since_epoch - secs;
  out.begin_object().key("blockhash").begin_array();
  // The hash goes out as an array of numbers, one per byte, rather than as a text.
  for (std::uint8_t byte : blockhash.blockhash) out.value(byte);
  out.end_array().member("lastValidBlockHeight", blockhash.last_valid_block_height);
  out.key("fetchedAt")
      .begin_object()
      .member("secs_since_epoch", static_cast<std::uint64_t>(secs.count()))
      .member("nanos_since_epoch", static_cast<std::uint32_t>(nanos.count()))
      .end_object();
  out.end_object();
  return {};
}

void api_account_meta_serialize(json::Writer& out, const solana::AccountMeta& meta) {
  out.begin_object().key("pubkey");
  write_pubkey(out, meta.pubkey);
  out.member("isSigner", meta.is_signer).member("isWritable", meta.is_writable).end_object();
}

void api_instruction_serialize(json::Writer& out, const solana::Instruction& instruction) {
  out.begin_object().key("programId");
  write_pubkey(out, instruction.program_id);
  out.key("accounts").begin_array();
  for (const solana::AccountMeta& meta : instruction.accounts)
    api_account_meta_serialize(out, meta);
  out.end_array().key("data");
  // The instruction's data bytes are base64-encoded into the string value that the writer hands to
  // the lambda.
  out.string_with([&](std::string& text) { solana::base64_encode_append(instruction.data, text); });
  out.end_object();
}

void write_cleanup_instruction_entry(json::Writer& out,
                                     const std::optional<solana::Instruction>& instruction) {
  out.key("cleanupInstruction");
  write_optional(out, instruction, api_instruction_serialize);
}

void write_other_instructions_entry(json::Writer& out,
                                    const std::vector<solana::Instruction>& instructions) {
  out.key("otherInstructions").begin_array();
  for (const solana::Instruction& instruction : instructions) {
    api_instruction_serialize(out, instruction);
  }
  out.end_array();
}

void write_address_lookup_table_addresses_entry(json::Writer& out,
                                                const std::vector<solana::Pubkey>& addresses) {
  out.key("addressLookupTableAddresses").begin_array();
  for (const solana::Pubkey& address : addresses) write_pubkey(out, address);
  out.end_array();
}

void write_prioritization_fee_lamports_entry(json::Writer& out, std::uint64_t lamports) {
  out.member("prioritizationFeeLamports", lamports);
}

void write_compute_unit_limit_entry(json::Writer& out, std::uint32_t limit) {
  out.member("computeUnitLimit", limit);
}

Result<void> write_blockhash_with_metadata_entry(json::Writer& out,
                                                 const core::BlockhashWithMetadata& blockhash) {
  out.key("blockhashWithMetadata");
  // The key is written before the value, so if the blockhash fails, the key is left in out without
  // a value.
  return blockhash_with_metadata_serialize(out, blockhash);
}

void write_prioritization_type_entry(json::Writer& out,
                                     const std::optional<PrioritizationType>& type) {
  out.key("prioritizationType");
  write_optional(out, type, prioritization_type_serialize);
}

void write_simulation_slot_entry(json::Writer& out, std::optional<std::uint64_t> slot) {
  out.key("simulationSlot");
  // A bare u64 has no serializer of its own, so a lambda writes it as a number.
  write_optional(out, slot, [](json::Writer& w, std::uint64_t s) { w.value(s); });
}

void write_dynamic_slippage_report_entry(json::Writer& out,
                                         const std::optional<DynamicSlippageReport>& report) {
  out.key("dynamicSlippageReport");
  write_optional(out, report, dynamic_slippage_report_serialize);
}

void write_simulation_error_entry(json::Writer& out,
                                  const std::optional<UiSimulationError>& error) {
  out.key("simulationError");
  write_optional(out, error, ui_simulation_error_serialize);
}

void write_addresses_by_lookup_table_address_entry(
    json::Writer& out, const std::optional<AddressesByLookupTableAddress>& addresses) {
  out.key("addressesByLookupTableAddress");
  // std::map iterates in key order, so the tables come out sorted by their address text whatever
  // order they were inserted in.
  write_optional(out, addresses, [](json::Writer& w, const AddressesByLookupTableAddress& map) {
    w.begin_object();
    for (const auto& [table, keys] : map) {
      w.key(table).begin_array();
      for (const std::string& key : keys) w.value(key);
      w.end_array();
    }
    w.end_object();
  });
}

}  // namespace kestrom::api
