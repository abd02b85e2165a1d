#pragma once
// Jito's tip accounts, to which a swap that pays its priority as a tip transfers the tip, and
// the pick of an anti-front-running marker account.

#include <array>

#include "solana/pubkey.h"

namespace kestrom::core {

inline constexpr std::array<solana::Pubkey, 8> JITO_TIP_ACCOUNTS = {
    solana::Pubkey::from_str_unchecked("96gYZGLnJYVFmbjzopPSU6QiEV5fGqZNyN9nmNhvrZU5"),
    solana::Pubkey::from_str_unchecked("HFqU5x63VTqvQss8hp11i4wVV8bD44PvwucfZ2bU7gRe"),
    solana::Pubkey::from_str_unchecked("Cw8CFyM9FkoMi7K7Crf6HNQqf4uEMzpKw6QNghXLvLkY"),
    solana::Pubkey::from_str_unchecked("ADaUMid9yfUytqMBgopwjb2DTLSokTSzL1zt6iGPaS49"),
    solana::Pubkey::from_str_unchecked("DfXygSm4jCyNCybVYYK6DwvWqjKee8pbDmJGcLWNDXjh"),
    solana::Pubkey::from_str_unchecked("ADuUkR4vqLUMWXxW9gh6D6L8pMSawimctcNZ5pGwDcEt"),
    solana::Pubkey::from_str_unchecked("DttWaMuVvTiduZRnguLF7jNxTgiMBZ1hyAumKUiL2KRL"),
    solana::Pubkey::from_str_unchecked("3AVi9Tg9Uo68tJfuvoKvqKNWKkC5wPdSSdeBnizKZ6jT"),
};

// One of the tip accounts, uniformly at random (this thread's generator).
solana::Pubkey pick_jito_tip_account();

// One of the aggregator deployment's anti-front-running marker accounts, uniformly at random.
solana::Pubkey pick_anti_mev_account();

}  // namespace kestrom::core
