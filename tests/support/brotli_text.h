#pragma once

// Brotli compression of a text, the form in which the program embeds its built-in pages.

#include <brotli/encode.h>

#include <cstdint>
#include <string_view>
#include <vector>

// The compressed bytes, or nothing when the encoder fails.
inline std::vector<std::uint8_t> brotli_compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             out.data()))
    return {};
  out.resize(size);
  return out;
}
