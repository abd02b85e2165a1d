#include "math/wide_uint.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace kestrom::math::detail {

namespace {

constexpr std::uint64_t kTen19 = 10'000'000'000'000'000'000ULL;

// (hi * 2^64 + lo) / d for hi < d, so that the quotient fits in 64 bits.
inline std::uint64_t div_2by1(std::uint64_t hi, std::uint64_t lo, std::uint64_t d,
                              std::uint64_t& rem) {
#if defined(__x86_64__)
  std::uint64_t q;
  __asm__("divq %[d]" : "=a"(q), "=d"(rem) : "a"(lo), "d"(hi), [d] "rm"(d) : "cc");
  return q;
#else
  const u128 num = (u128{hi} << 64) | lo;
  const auto q = static_cast<std::uint64_t>(num / d);
  rem = static_cast<std::uint64_t>(num - u128{q} * d);
  return q;
#endif
}

// Divides the n limbs in place by a single limb; returns the remainder.
std::uint64_t div_small(std::uint64_t* limbs, std::size_t n, std::uint64_t divisor) {
  std::uint64_t rem = 0;
  for (std::size_t i = n; i-- > 0;) limbs[i] = div_2by1(rem, limbs[i], divisor, rem);
  return rem;
}

}  // namespace

void divmod_limbs(const std::uint64_t* u, std::size_t m, const std::uint64_t* v, std::size_t n,
                  std::uint64_t* q, std::uint64_t* r) {
  if (n == 1) {
    std::copy(u, u + m, q);
    r[0] = div_small(q, m, v[0]);
    return;
  }

  // Knuth's algorithm D: normalise so that the divisor's top limb has its high bit set, then
  // estimate each quotient limb from the top two limbs and correct it at most twice.
  const unsigned shift = static_cast<unsigned>(std::countl_zero(v[n - 1]));
  std::uint64_t vn_small[8], un_small[17];
  std::vector<std::uint64_t> vn_big, un_big;
  std::uint64_t* vn = vn_small;
  std::uint64_t* un = un_small;
  if (n > 8 || m + 1 > 17) {
    vn_big.resize(n);
    un_big.resize(m + 1);
    vn = vn_big.data();
    un = un_big.data();
  }
  for (std::size_t i = n; i-- > 1;)
    vn[i] = shift == 0 ? v[i] : (v[i] << shift) | (v[i - 1] >> (64 - shift));
  vn[0] = v[0] << shift;
  un[m] = shift == 0 ? 0 : u[m - 1] >> (64 - shift);
  for (std::size_t i = m; i-- > 1;)
    un[i] = shift == 0 ? u[i] : (u[i] << shift) | (u[i - 1] >> (64 - shift));
  un[0] = u[0] << shift;

  const u128 base = u128{1} << 64;
  const std::uint64_t vtop = vn[n - 1];
  const std::uint64_t vnext = vn[n - 2];
  for (std::size_t j = m - n + 1; j-- > 0;) {
    // The top limb never exceeds vtop; when it equals it the estimate is capped at base - 1.
    u128 qhat, rhat;
    if (un[j + n] >= vtop) {
      qhat = base - 1;
      rhat = u128{un[j + n - 1]} + vtop;
    } else {
      std::uint64_t r64;
      qhat = div_2by1(un[j + n], un[j + n - 1], vtop, r64);
      rhat = r64;
    }
    while (rhat < base && qhat * vnext > ((rhat << 64) | un[j + n - 2])) {
      --qhat;
      rhat += vtop;
    }

    // Multiply and subtract qhat * vn from un[j .. j + n].
    std::uint64_t borrow = 0;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      u128 p = qhat * vn[i] + carry;
      carry = static_cast<std::uint64_t>(p >> 64);
      u128 sub = u128{static_cast<std::uint64_t>(p)} + borrow;
      std::uint64_t cur = un[i + j];
      un[i + j] = cur - static_cast<std::uint64_t>(sub);
      borrow = u128{cur} < sub ? 1 : 0;
    }
    u128 sub = u128{carry} + borrow;
    std::uint64_t top = un[j + n];
    un[j + n] = top - static_cast<std::uint64_t>(sub);
    if (u128{top} < sub) {
      // The estimate was one too large: add the divisor back.
      --qhat;
      std::uint64_t c = 0;
      for (std::size_t i = 0; i < n; ++i) {
        u128 s = u128{un[i + j]} + vn[i] + c;
        un[i + j] = static_cast<std::uint64_t>(s);
        c = static_cast<std::uint64_t>(s >> 64);
      }
      un[j + n] += c;
    }
    q[j] = static_cast<std::uint64_t>(qhat);
  }

  for (std::size_t i = 0; i < n; ++i)
    r[i] = shift == 0 ? un[i] : (un[i] >> shift) | (un[i + 1] << (64 - shift));
}

std::string limbs_to_dec_string(const std::uint64_t* limbs, std::size_t n) {
  std::vector<std::uint64_t> work(limbs, limbs + n);
  std::vector<std::uint64_t> chunks;  // base 10^19, least significant first
  auto nonzero = [&] {
    return std::any_of(work.begin(), work.end(), [](std::uint64_t l) { return l != 0; });
  };
  while (nonzero()) chunks.push_back(div_small(work.data(), n, kTen19));
  if (chunks.empty()) return "0";
  std::string out = fmt::format("{}", chunks.back());
  for (std::size_t i = chunks.size() - 1; i-- > 0;) out += fmt::format("{:019}", chunks[i]);
  return out;
}

Result<void> limbs_from_dec_string(std::string_view text, std::uint64_t* limbs, std::size_t n) {
  if (text.empty()) return fail("Cannot parse an integer from empty text");
  std::fill(limbs, limbs + n, 0);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = std::min<std::size_t>(19, text.size() - pos);
    std::uint64_t chunk = 0, scale = 1;
    for (std::size_t i = 0; i < len; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return failf("Invalid digit in integer text \"{}\"", text);
      chunk = chunk * 10 + static_cast<std::uint64_t>(c - '0');
      scale *= 10;
    }
    pos += len;
    // limbs = limbs * scale + chunk
    std::uint64_t carry = chunk;
    for (std::size_t i = 0; i < n; ++i) {
      u128 t = u128{limbs[i]} * scale + carry;
      limbs[i] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    if (carry != 0) return failf("Integer text \"{}\" does not fit in {} bits", text, 64 * n);
  }
  return {};
}

}  // namespace kestrom::math::detail
