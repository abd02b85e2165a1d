#include "core/quoters/default_intermediate_mints.h"

#include <array>

#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

// Mints as Orca's own SDK (@orca-so/sdk 1.2.26, constants/tokens) lists them.
constexpr std::array<Pubkey, 27> MINTS = {
    solana::WSOL_MINT,
    // Stablecoins: USDC, USDT, USDH, PAI.
    Pubkey::from_str_unchecked("EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"),
    Pubkey::from_str_unchecked("Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB"),
    Pubkey::from_str_unchecked("USDH1SM1ojwWUga67PGrgFWUHibbjqMvuMaDkRJTgkX"),
    Pubkey::from_str_unchecked("Ea5SjE2Y6yvCeW5dYTn7PYMuW5ikXkvbGdcmSnXeaLjS"),
    // Liquid-staking tokens: mSOL, stSOL, scnSOL, JSOL, daoSOL, pSOL.
    Pubkey::from_str_unchecked("mSoLzYCxHdYgdzU16g5QSh3i5K3z3KZK7ytfqcJm7So"),
    Pubkey::from_str_unchecked("7dHbWXmci3dT8UFYWYZweBLXgycu7Y3iL6trKn1Y7ARj"),
    Pubkey::from_str_unchecked("5oVNBeEEQvYi1cX3ir8Dx5n1P7pdxydbGF2X4TxVusJm"),
    Pubkey::from_str_unchecked("7Q2afV64in6N6SeZsAAB81TJzwDoD6zpqmHkzi9Dcavn"),
    Pubkey::from_str_unchecked("GEJpt3Wjmr628FqXxTgxMce1pLntcPV4uFi8ksxMyPQh"),
    Pubkey::from_str_unchecked("9EaLkQrbjmbbuZG9Wdpo8qfNUEjHATJFSycEmw6f1rGX"),
    // Widely held tokens: whETH, ORCA, RAY, SRM, MNDE, SAMO, SHDW.
    Pubkey::from_str_unchecked("7vfCXTUXx5WJV5JADk17DUJ4ksgau7utNKj4b963voxs"),
    Pubkey::from_str_unchecked("orcaEKTdK7LKz57vaAYr9QeNsVEPfiu6QeMU1kektZE"),
    Pubkey::from_str_unchecked("4k3Dyjzvzp8eMZWUXbBCjEvwSkkk59S5iCNLY3QrkX6R"),
    Pubkey::from_str_unchecked("SRMuApVNdxXokk5GT7XD5cUUgXMBCoAz2LHeuAoKWRt"),
    Pubkey::from_str_unchecked("MNDEFzGvMt87ueuHvVU9VcTqsAP5b3fTGPsHuuPA5ey"),
    Pubkey::from_str_unchecked("7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU"),
    Pubkey::from_str_unchecked("SHDWyBxihqiCj6YekG2GUr7wqKLeLAMK1gHZck9pL6y"),
    // Other liquid tokens: STEP, SBR, SLND, GENE, GST, MNGO, ATLAS, POLIS, FIDA.
    Pubkey::from_str_unchecked("StepAscQoEioFxxWGnh2sLBDFp9d8rvKz2Yp39iDpyT"),
    Pubkey::from_str_unchecked("Saber2gLauYim4Mvftnrasomsv6NvAuncvMEZwcLpD1"),
    Pubkey::from_str_unchecked("SLNDpmoWTVADgEdndyvWzroNL7zSi1dF9PC3xHGtPwp"),
    Pubkey::from_str_unchecked("GENEtH5amGSi8kHAtQoezp1XEXwZJ8vcuePYnXdKrMYz"),
    Pubkey::from_str_unchecked("AFbX8oGjGpmVFywbVouvhQSRmiW2aR1mohfahi4Y2AdB"),
    Pubkey::from_str_unchecked("MangoCzJ36AjZyKwVj3VnYU4GTonjfVEnJmvvWaxLac"),
    Pubkey::from_str_unchecked("ATLASXmbPQxBUYbxPsV97usA3fPQYEqzQBUHgiFCUsXx"),
    Pubkey::from_str_unchecked("poLisWXnNRwC6oBu1vHiuKQzFjGL4XDSu4g9qjz9qVk"),
    Pubkey::from_str_unchecked("EchesyfXePKdLtoiZSL8pBe8Myagyy8ZRqsACNCFGnvp"),
};

}  // namespace

const PubkeySet& default_intermediate_mints() {
  // A function-local static: initialised exactly once, other first callers wait for it.
  static const PubkeySet mints = [] {
    PubkeySet set;
    set.reserve(MINTS.size());
    set.insert(MINTS.begin(), MINTS.end());
    return set;
  }();
  return mints;
}

}  // namespace kestrom::core
