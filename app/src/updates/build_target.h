#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvar {

// The operating system this program was built for: "linux", "darwin" or "windows".
std::string_view build_target();
// The processor architecture this program was built for: "x86_64", "aarch64", ...
std::string_view build_arch();

// The kind of package the executable was put in, read from a marker inside the executable that
// the packaging step may overwrite; "app" when the marker names no known kind.
std::string bundle_type();
std::string bundle_type_from_marker(std::string_view marker);

// The manifest's platform keys for this build, in the order they are tried:
// "<target>-<arch>-<bundle type>", then "<target>-<arch>".
std::vector<std::string> platform_keys();

}  // namespace zelvar
