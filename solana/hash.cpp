/*
 * Computes SHA-256 through OpenSSL's EVP interface, feeding any number of byte spans into one
 * digest so that split input hashes the same as the joined buffer, and takes 8-byte discriminators
 * from the digest of a prefix followed by a name. The algorithm handle is fetched once per
 * process, and each thread keeps its own context, which is re-initialised at the start of every
 * call.
 */
#include "solana/hash.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <openssl/evp.h>

namespace kestrom::solana {

namespace {

// OpenSSL fails here only when it cannot allocate or its SHA-256 provider is
// missing: the process cannot work without hashing, so it stops.
[[noreturn]] void openssl_failure(const char* what) {
  std::fprintf(stderr, "fatal: OpenSSL SHA-256 %s failed\n", what);
  std::abort();
}

const EVP_MD* sha256_md() {
  // Runs once, on the first hash; a static local's initialiser is not run twice even when threads
  // race to it, and the handle is kept for the rest of the process.
  static const EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) openssl_failure("fetch");
    return fetched;
  }();
  return md;
}

// One digest context per thread, reused: hashing runs on hot paths (address
// derivation tries up to 255 hashes per address).
struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

Sha256Digest digest_parts(std::initializer_list<std::span<const std::uint8_t>> head,
                          std::span<const std::span<const std::uint8_t>> parts) {
  // Made on a thread's first hash and freed when that thread ends; EVP_DigestInit_ex2 resets it,
  // so nothing from the previous digest carries into this one.
  thread_local DigestContext context;
  EVP_MD_CTX* ctx = context.ctx;
  if (ctx == nullptr) openssl_failure("context allocation");
  if (EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) != 1) openssl_failure("init");
  for (auto part : head) {
    if (EVP_DigestUpdate(ctx, part.data(), part.size()) != 1) openssl_failure("update");
  }
  for (auto part : parts) {
    if (EVP_DigestUpdate(ctx, part.data(), part.size()) != 1) openssl_failure("update");
  }
  Sha256Digest out;
  unsigned int length = 0;
  // A length other than 32 would leave part of `out` unset, so it is treated as a failure too.
  if (EVP_DigestFinal_ex(ctx, out.data(), &length) != 1 || length != out.size()) {
    openssl_failure("final");
  }
  return out;
}

Discriminator discriminator(std::string_view prefix, std::string_view name) {
  const Sha256Digest digest =
      digest_parts({{reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()},
                    {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}},
                   {});
  // Keeps the first 8 of the 32 digest bytes; prefix "global:" and name "swap" hash the single
  // buffer "global:swap".
  Discriminator out;
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  return digest_parts({data}, {});
}

Sha256Digest sha256_parts(std::span<const std::span<const std::uint8_t>> parts) {
  return digest_parts({}, parts);
}

Discriminator account_discriminator(std::string_view name) {
  return discriminator("account:", name);
}

Discriminator instruction_discriminator(std::string_view name) {
  return discriminator("global:", name);
}

}  // namespace kestrom::solana
