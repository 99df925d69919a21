/*
 * Reads whole files through a stream and encodes bytes as base64 with libsodium, keeping no state
 * between calls.
 */
#include "files.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace zelvar {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string base64_encode(const std::string& bytes) {
  std::string encoded(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL),
                      '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The length from libsodium counts the closing zero byte: three bytes give 5, cut here to 4
  // characters.
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

}  // namespace zelvar
