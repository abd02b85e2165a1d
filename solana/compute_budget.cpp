/*
 * Builds the two Compute Budget instructions by writing the one-byte instruction number and then
 * its argument into the data, with an empty account list.
 */
#include "solana/compute_budget.h"

#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::solana {

Instruction set_compute_unit_limit(std::uint32_t units) {
  BorshWriter data;
  data.u8(2).u32(units);
  return Instruction{
      .program_id = COMPUTE_BUDGET_PROGRAM_ID, .accounts = {}, .data = std::move(data).take()};
}

Instruction set_compute_unit_price(std::uint64_t micro_lamports) {
  BorshWriter data;
  // Nine bytes of data: the number 3, then the eight-byte price.
  data.u8(3).u64(micro_lamports);
  return Instruction{
      .program_id = COMPUTE_BUDGET_PROGRAM_ID, .accounts = {}, .data = std::move(data).take()};
}

}  // namespace kestrom::solana
