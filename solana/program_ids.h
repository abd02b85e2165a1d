/*
 * Fixed addresses as base58 literals, each turned into a Pubkey by from_str_unchecked while
 * compiling, because the constants are constexpr: a typo in a literal stops the build instead of
 * aborting at run time. Being inline variables, each constant is one object shared by every file
 * that includes this header.
 */
#pragma once
// Well-known program, sysvar and mint addresses.

#include "solana/pubkey.h"

namespace kestrom::solana {

inline constexpr Pubkey SYSTEM_PROGRAM_ID =
    Pubkey::from_str_unchecked("11111111111111111111111111111111");
inline constexpr Pubkey TOKEN_PROGRAM_ID =
    Pubkey::from_str_unchecked("TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA");
inline constexpr Pubkey TOKEN_2022_PROGRAM_ID =
    Pubkey::from_str_unchecked("TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb");
inline constexpr Pubkey ASSOCIATED_TOKEN_PROGRAM_ID =
    Pubkey::from_str_unchecked("ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL");
inline constexpr Pubkey MEMO_PROGRAM_ID =
    Pubkey::from_str_unchecked("MemoSq4gqABAXKb96qnH8TysNcWxMyWCqXgDLGmfcHr");
inline constexpr Pubkey COMPUTE_BUDGET_PROGRAM_ID =
    Pubkey::from_str_unchecked("ComputeBudget111111111111111111111111111111");
// The sysvar ids name accounts that hold chain state, not programs.
inline constexpr Pubkey SYSVAR_RENT_ID =
    Pubkey::from_str_unchecked("SysvarRent111111111111111111111111111111111");
inline constexpr Pubkey SYSVAR_CLOCK_ID =
    Pubkey::from_str_unchecked("SysvarC1ock11111111111111111111111111111111");
inline constexpr Pubkey SYSVAR_INSTRUCTIONS_ID =
    Pubkey::from_str_unchecked("Sysvar1nstructions1111111111111111111111111");
// The wrapped SOL mint (the SPL Token native mint).
inline constexpr Pubkey WSOL_MINT =
    Pubkey::from_str_unchecked("So11111111111111111111111111111111111111112");

}  // namespace kestrom::solana
