/*
 * Finds built-in assets by exact path and unpacks them from Brotli on request. A lookup walks the
 * table in order and decodes the first match afresh, so no unpacked copy is kept between calls.
 */
#include "toolkit/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace toolkit {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> input) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder)
    return std::nullopt;
  std::string output;
  const std::uint8_t* next_in = input.data();
  size_t available_in = input.size();
  char buffer[16384];
  for (;;) {
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    size_t available_out = sizeof buffer;
    auto status = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    // available_out now holds the unused part of the buffer, so only this round's bytes are
    // appended: with 384 of 16384 left, 16000 are.
    output.append(buffer, sizeof buffer - available_out);
    if (status == BROTLI_DECODER_RESULT_SUCCESS)
      return output;
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
      continue;
    return std::nullopt;  // corrupt or truncated data
  }
}

}  // namespace

// Nothing comes back both for an unknown path and for data that fails to decode; the caller cannot
// tell the two apart.
std::optional<std::string> AssetTable::get(std::string_view path) const {
  for (auto& asset : assets_) {
    if (asset.path == path)
      return brotli_decode(asset.brotli);
  }
  return std::nullopt;
}

std::vector<std::string_view> AssetTable::paths() const {
  std::vector<std::string_view> paths;
  for (auto& asset : assets_)
    paths.push_back(asset.path);
  return paths;
}

}  // namespace toolkit
