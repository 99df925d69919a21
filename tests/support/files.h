#pragma once

// Whole files and base64, as the tests and benchmarks handle keys, signatures and packages.

#include <filesystem>
#include <string>

namespace zelvar {

// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Standard base64 with padding, the form of minisign keys and signatures in a configuration.
std::string base64_encode(const std::string& bytes);

}  // namespace zelvar
