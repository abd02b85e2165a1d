#include "solana/zstd.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>

namespace kestrom::solana {
namespace {

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

std::unexpected<Error> exceeds(std::size_t max_output) {
  return failf("Decompressed data exceeds {} bytes", max_output);
}

// A frame may declare a window of up to 2^27 bytes by default, which the decoder allocates
// before producing any output. A window larger than the output we accept is never needed, so
// bound it by the cap (but not below 2^23, the window of ordinary compression levels, so that
// small caps still accept their frames).
int window_log_max(std::size_t max_output) {
  const int needed = static_cast<int>(std::bit_width(std::max<std::size_t>(max_output, 1) - 1));
  const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
  return std::clamp(needed, std::max(23, bounds.lowerBound), bounds.upperBound);
}

}  // namespace

Result<std::vector<std::uint8_t>> zstd_decompress(std::span<const std::uint8_t> input,
                                                  std::size_t max_output) {
  if (input.empty()) return fail("Invalid zstd data: no frame");

  const unsigned long long declared = ZSTD_getFrameContentSize(input.data(), input.size());
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR &&
      declared > max_output)
    return exceeds(max_output);

  // One context and one output buffer per thread, reused: creating them costs more than
  // decompressing a typical account.
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxDeleter> ctx(ZSTD_createDCtx());
  thread_local std::vector<std::uint8_t> chunk(ZSTD_DStreamOutSize());
  if (!ctx) return fail("zstd: out of memory for a decompression context");
  ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_and_parameters);
  const std::size_t set =
      ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, window_log_max(max_output));
  if (ZSTD_isError(set)) return failf("zstd: {}", ZSTD_getErrorName(set));

  std::vector<std::uint8_t> out;
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  std::size_t frame_state = 0;  // 0 once the current frame is complete and flushed
  for (;;) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    frame_state = ZSTD_decompressStream(ctx.get(), &o, &in);
    if (ZSTD_isError(frame_state))
      return failf("Invalid zstd data: {}", ZSTD_getErrorName(frame_state));
    if (o.pos > max_output - out.size()) return exceeds(max_output);
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(o.pos));
    // A full output chunk may leave data buffered inside the decoder: go round again.
    if (in.pos == in.size && o.pos < o.size) break;
  }
  if (frame_state != 0) return fail("Invalid zstd data: truncated frame");
  return out;
}

}  // namespace kestrom::solana
