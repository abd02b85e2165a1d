/*
 * Declares each program id once as an inline constexpr Pubkey, so every file that includes the
 * header shares one object and every value is fixed at compile time. The using-declaration also
 * brings Pubkey into this namespace for each includer. Grouping comments mark programs that share
 * a pool layout or swap instruction. Their constants still stay distinct, so telling such programs
 * apart remains a plain comparison of ids.
 */
#pragma once
// Program ids of the exchanges whose pools the router can trade through, one constant per
// program, named after the label its pools report. Shared by the pool registry, the pool kinds
// and the account lists of their swap instructions.

#include "solana/pubkey.h"

namespace kestrom::program_interfaces {

using solana::Pubkey;

// The text is turned into a key by from_str_unchecked when the constant is initialised; each id is
// only as right as its string.
inline constexpr Pubkey OPENBOOK_V2_PROGRAM_ID =
    Pubkey::from_str_unchecked("opnb2LAfJYbRMAHHvqjCwQxanZn7ReEHp1k81EohpZb");

// Programs of the token-swap family that share one pool layout.
inline constexpr Pubkey ORCA_V1_PROGRAM_ID =
    Pubkey::from_str_unchecked("DjVE6JNiYqPL2QXyCUUh8rNjHrbz9hXHNYt99MQ59qw1");
// Same layout group as the constant above; each member of a group keeps its own id.
inline constexpr Pubkey ORCA_V2_PROGRAM_ID =
    Pubkey::from_str_unchecked("9W959DqEETiGZocYWCQPaJ6sBmUzgfxXfqGeTEdp3aQP");
inline constexpr Pubkey STEPN_PROGRAM_ID =
    Pubkey::from_str_unchecked("Dooar9JkhdZ7J3LHN3A7YCuoGRUggXhQaG4kijfLGU2j");
inline constexpr Pubkey SAROS_PROGRAM_ID =
    Pubkey::from_str_unchecked("SSwapUtytfBdBn1b9NUGG6foMVPtcWgpRU32HToDUZr");
inline constexpr Pubkey PENGUIN_PROGRAM_ID =
    Pubkey::from_str_unchecked("PSwapMdSai8tjrEXcxFeQth87xC4rRsa4VA5mhGhXkP");
// The last of the five ids in the shared-layout group above.
inline constexpr Pubkey TOKEN_SWAP_PROGRAM_ID =
    Pubkey::from_str_unchecked("SwaPpA9LAaLfeLi3a68M4DjnLqgtticKg6CnyNwgAC8");

// The Raydium AMM v4 program (label "Raydium").
inline constexpr Pubkey RAYDIUM_PROGRAM_ID =
    Pubkey::from_str_unchecked("675kPX9MHTjS2zt1qfr1NYHuzeLXfQM9H24wFSUt1Mp8");

// Cropper is a fork of Whirlpool with the same pool layout and swap instructions.
inline constexpr Pubkey CROPPER_PROGRAM_ID =
    Pubkey::from_str_unchecked("H8W3ctz92svYg6mkn1UtGfu2aQr2fnUFHM1RhScEtQDt");
// Shares layout and swap instructions with CROPPER_PROGRAM_ID, per the comment above, yet is a
// separate id.
inline constexpr Pubkey WHIRLPOOL_PROGRAM_ID =
    Pubkey::from_str_unchecked("whirLbMiicVdio4qvUfM5KAg6Ct8VwpYzGff3uctyCc");

inline constexpr Pubkey SABER_PROGRAM_ID =
    Pubkey::from_str_unchecked("SSwpkEEcbUqx4vtoEByFjSkhKdCT862DNVb52nZg1UZ");
// A different program from SABER_PROGRAM_ID; the shared prefix in the names does not make them one
// id.
inline constexpr Pubkey SABER_DECIMALS_PROGRAM_ID =
    Pubkey::from_str_unchecked("DecZY86MU5Gj7kppfUCEmd4LbXXuyZH1yHaP2NTqdiZB");
inline constexpr Pubkey MERCURIAL_PROGRAM_ID =
    Pubkey::from_str_unchecked("MERLuDFBMmsHnsBPZw2sDQZHvXFMwp8EdjudcU2HKky");
inline constexpr Pubkey MARINADE_PROGRAM_ID =
    Pubkey::from_str_unchecked("MarBmsSgKXdrN1egZf5sqe1TMai9K1rChYNDJgjq7aD");
inline constexpr Pubkey ALDRIN_PROGRAM_ID =
    Pubkey::from_str_unchecked("AMM55ShdkoGRB5jVYPjWziwk8m5MpwyDgsMWHaMSQWH6");
// ALDRIN and ALDRIN_V2 are two programs with two ids; matching one does not cover the other.
inline constexpr Pubkey ALDRIN_V2_PROGRAM_ID =
    Pubkey::from_str_unchecked("CURVGoZn8zycx6FXwwevgBTB2gVvdbGTEpvMJDbgs2t4");
inline constexpr Pubkey RAYDIUM_CLMM_PROGRAM_ID =
    Pubkey::from_str_unchecked("CAMMCzo5YL8w4VFF8KVHrK22GGUsp5VTaW7grrKgrWqK");
inline constexpr Pubkey LIFINITY_V1_PROGRAM_ID =
    Pubkey::from_str_unchecked("EewxydAPCCVuNEyrVN68PuSYdQ7wKn27V9Gjeoi8dy3S");
// Likewise LIFINITY_V1 and LIFINITY_V2 are separate ids.
inline constexpr Pubkey LIFINITY_V2_PROGRAM_ID =
    Pubkey::from_str_unchecked("2wT8Yq49kHgDzXuPxZSaeLaH1qbmGXtEyPy64bL7aD3c");

// Forks of the token-swap program that share the fork swap instruction.
inline constexpr Pubkey OASIS_PROGRAM_ID =
    Pubkey::from_str_unchecked("9tKE7Mbmj4mxDjWatikzGAtkoWosiiZX9y6J4Hfm2R8H");
inline constexpr Pubkey BONKSWAP_PROGRAM_ID =
    Pubkey::from_str_unchecked("BSwp6bEBihVLdqJRKGgzjcGLHkcTuzmSo1TQkHepzH8p");
// The third of the forks grouped above that share the fork swap instruction.
inline constexpr Pubkey GUACSWAP_PROGRAM_ID =
    Pubkey::from_str_unchecked("Gswppe6ERWKpUTXvRPfXdzHhiCyJvLadVvXGfdpBqcE1");

inline constexpr Pubkey CREMA_PROGRAM_ID =
    Pubkey::from_str_unchecked("CLMM9tUoggJu2wagPkkqs9eFG4BWhVBZWkP1qv3Sp7tR");
inline constexpr Pubkey PHOENIX_PROGRAM_ID =
    Pubkey::from_str_unchecked("PhoeNiXZ8ByJGLkxNfZRnkUfjvmuYqLR89jjFHGqdXY");
inline constexpr Pubkey INVARIANT_PROGRAM_ID =
    Pubkey::from_str_unchecked("HyaB3W9q6XdA5xwpU4XnSZV94htfmbmqJXZcEbRaJutt");
// The Meteora dynamic-pool program (label "Meteora").
inline constexpr Pubkey METEORA_PROGRAM_ID =
    Pubkey::from_str_unchecked("Eo7WjKq67rjJQSZxS6z3YkapzY3eMj6Xy8X5EQVn5UaB");
inline constexpr Pubkey BALANSOL_PROGRAM_ID =
    Pubkey::from_str_unchecked("D3BBjqUdCYuP18fNvvMbPAZ8DpcRi4io2EsYHQawJDag");
// The Helium treasury-management program (label "Helium Network").
inline constexpr Pubkey HELIUM_TREASURY_PROGRAM_ID =
    Pubkey::from_str_unchecked("treaf4wWBBty3fHdyBpo35Mz84M8k3heKXmjmi9vFt5");

// Programs of the second token-swap version.
inline constexpr Pubkey FLUXBEAM_PROGRAM_ID =
    Pubkey::from_str_unchecked("FLUXubRmkEi2q6K3Y9kBPg9248ggaZVsoSFhtJHSrm1X");
// Second and last member of the second token-swap version group.
inline constexpr Pubkey DEXLAB_PROGRAM_ID =
    Pubkey::from_str_unchecked("DSwpgjMvXhtGn6BsbqmacdBZyfLj6jSWf3HJpdJtmg6N");

inline constexpr Pubkey PERPS_PROGRAM_ID =
    Pubkey::from_str_unchecked("PERPHjGBqRHArX4DySjwM6UJHiR3sWAatqfdBS2qQJu");
// Kept apart from METEORA_PROGRAM_ID: the dynamic-pool and DLMM programs have different ids.
inline constexpr Pubkey METEORA_DLMM_PROGRAM_ID =
    Pubkey::from_str_unchecked("LBUZKhRxPF3XUpBCjp4YzTKgLccjZhTSDM9YuVaPwxo");
// The Sanctum Infinity controller program.
inline constexpr Pubkey INF_PROGRAM_ID =
    Pubkey::from_str_unchecked("5ocnV1qiCgaQR8Jb8xWnVbApfaygJ8tNoZfgPwsgx9kx");
// Not the same program as RAYDIUM_PROGRAM_ID or RAYDIUM_CLMM_PROGRAM_ID.
inline constexpr Pubkey RAYDIUM_CP_PROGRAM_ID =
    Pubkey::from_str_unchecked("CPMMoo8L3F4NbTegBCKVNunggL7H1ZpdTHKxQB5qKP1C");
inline constexpr Pubkey ONEDEX_PROGRAM_ID =
    Pubkey::from_str_unchecked("DEXYosS6oEGvk8uCDayvwEZz4qEyDJRf9nFgYCaqPMTm");
// The Pump.fun bonding-curve program (label "Pump.fun").
inline constexpr Pubkey PUMP_PROGRAM_ID =
    Pubkey::from_str_unchecked("6EF8rrecthR5Dkzon8Nwu78hRvfCKubJ14M5uBEwF6P");
inline constexpr Pubkey MOONIT_PROGRAM_ID =
    Pubkey::from_str_unchecked("MoonCVVNZFSYkqNXP6bxHLPL6QQJiMagDL3qcqUQTrG");
inline constexpr Pubkey OBRIC_V2_PROGRAM_ID =
    Pubkey::from_str_unchecked("obriQD1zbpyLz95G5n7nJe6a4DPjpFwa5XYPoNm113y");
inline constexpr Pubkey STABBLE_STABLE_SWAP_PROGRAM_ID =
    Pubkey::from_str_unchecked("swapNyd8XiQwJ6ianp9snpu4brUqFxadzvHebnAXjJZ");
// The stable-swap and weighted-swap programs above are two ids despite the shared name prefix.
inline constexpr Pubkey STABBLE_WEIGHTED_SWAP_PROGRAM_ID =
    Pubkey::from_str_unchecked("swapFpHZwjELNnjvThjajtiVmkz3yPQEHjLtka2fwHW");
inline constexpr Pubkey SOLFI_PROGRAM_ID =
    Pubkey::from_str_unchecked("SoLFiHG9TfgtdUXUjWAxi3LtvYuFyDLVhBWxdMZxyCe");
inline constexpr Pubkey SOLAYER_PROGRAM_ID =
    Pubkey::from_str_unchecked("endoLNCKTqDn8gSVnN2hDdpgACUPWHZTwoYnnMybpAT");
inline constexpr Pubkey TOKEN_MILL_PROGRAM_ID =
    Pubkey::from_str_unchecked("JoeaRXgtME3jAoz5WuFXGEndfv4NPH9nBxsLq44hk9J");
inline constexpr Pubkey ZEROFI_PROGRAM_ID =
    Pubkey::from_str_unchecked("ZERor4xhbUycZ6gb9ntrhqscUcZmAbQDjEAtCf4hbZY");
inline constexpr Pubkey VIRTUALS_PROGRAM_ID =
    Pubkey::from_str_unchecked("5U3EU2ubXtK84QcRjWVmYt9RaDyA8gKxdUrPFXmZyaki");
inline constexpr Pubkey PERENA_PROGRAM_ID =
    Pubkey::from_str_unchecked("NUMERUNsFCP3kuNmWZuXtm1AaQCPj9uw6Guv2Ekoi5P");
// The Pump.fun constant-product program (label "Pump.fun Amm").
inline constexpr Pubkey PUMP_AMM_PROGRAM_ID =
    Pubkey::from_str_unchecked("pAMMBay6oceH9fJKBRHGP5D4bD4sWpmSwMn52FMfXEA");
// The GooseFX GAMMA program.
inline constexpr Pubkey GAMMA_PROGRAM_ID =
    Pubkey::from_str_unchecked("GAMMA7meSFWaBXF25oSUgmGRwaW6sCMFLmBNiMSdbHVT");
inline constexpr Pubkey WOOFI_PROGRAM_ID =
    Pubkey::from_str_unchecked("WooFif76YGRNjk1pA8wCsN67aQsD9f9iLsz4NcJ1AVb");
// A further Meteora id, distinct from the dynamic-pool, DLMM and bonding-curve ones.
inline constexpr Pubkey METEORA_DAMM_V2_PROGRAM_ID =
    Pubkey::from_str_unchecked("cpamdpZCGKUy5JxQXB4dcpGPiikHawvSWAd6mEn1sGG");
// The Meteora dynamic bonding curve program (label "Dynamic Bonding Curve").
inline constexpr Pubkey DYNAMIC_BONDING_CURVE_PROGRAM_ID =
    Pubkey::from_str_unchecked("dbcij3LWUppWqq96dh6gJWwBifmcGfLSB5D4DuSMaqN");
inline constexpr Pubkey RAYDIUM_LAUNCHLAB_PROGRAM_ID =
    Pubkey::from_str_unchecked("LanMV9sAd7wArD4vJFi2qDdfnVhFxYSUg6eADduJ3uj");
inline constexpr Pubkey BOOP_PROGRAM_ID =
    Pubkey::from_str_unchecked("boop8hVGQGqehUK2iVEMEnMrL5RbjywRzHKBmBE7ry4");
inline constexpr Pubkey GAVEL_PROGRAM_ID =
    Pubkey::from_str_unchecked("srAMMzfVHVAtgSJc8iH6CfKzuWuUTzLHVCE81QU1rgi");
inline constexpr Pubkey HUMIDIFI_PROGRAM_ID =
    Pubkey::from_str_unchecked("9H6tua7jkLhdm3w8BvgpTn5LZNU7g4ZynDmCiNN3q6Rp");
// Nothing in this header depends on the order of the constants, so a new id can go anywhere in the
// namespace.
inline constexpr Pubkey GOONFI_PROGRAM_ID =
    Pubkey::from_str_unchecked("goonERTdGsjnkZqWuVjs73BZ3Pb9qoCUdBUL17BnS5j");

}  // namespace kestrom::program_interfaces
