#!/usr/bin/env python3
"""Writes a C++ source that carries build-time data of the program.

With --config, the configuration alone: each program variant links its own, and it compiles in
an instant. Otherwise the data every variant shares: the permission data, the Brotli-compressed
start page, the default icon's RGBA pixels and the same icon drawn larger."""
import argparse
import json
import subprocess
import sys


def byte_array(name, data):
    rows = []
    for i in range(0, len(data), 16):
        rows.append("  " + ", ".join(str(b) for b in data[i:i + 16]) + ",")
    body = "\n".join(rows) if rows else "  0,"
    return (f"const std::uint8_t k_{name}[] = {{\n{body}\n}};\n"
            f"extern const std::span<const std::uint8_t> {name}(k_{name}, {len(data)});\n")


def text(name, value):
    data = value.encode("utf-8")
    return byte_array(name + "_bytes", data) + (
        f"extern const std::string_view {name}(reinterpret_cast<const char*>(k_{name}_bytes), {len(data)});\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", help="write only this configuration")
    parser.add_argument("--capabilities")
    parser.add_argument("--manifest")
    parser.add_argument("--index")
    parser.add_argument("--icon")
    parser.add_argument("--larger-icon", action="append", default=[],
                        help="a square PNG of the same icon, larger than 32x32 (repeatable)")
    parser.add_argument("--server-url")
    parser.add_argument("--brotli", default="brotli", help="the brotli program")
    parser.add_argument("--convert", default="convert", help="ImageMagick's convert program")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    if args.config:
        with open(args.config, encoding="utf-8") as f:
            config = f.read()
        write(args.out, text("config_json", config))
        return
    for name in ("capabilities", "manifest", "index", "icon", "server_url"):
        if getattr(args, name) is None:
            parser.error(f"--{name.replace('_', '-')} is required without --config")

    with open(args.capabilities, encoding="utf-8") as f:
        capabilities = f.read()
    with open(args.manifest, encoding="utf-8") as f:
        manifest = f.read()
    with open(args.index, encoding="utf-8") as f:
        # The address sits inside a JavaScript string literal in the page.
        index = f.read().replace("@ZELVAR_SERVER_URL@", json.dumps(args.server_url)[1:-1])
    compressed = subprocess.run([args.brotli, "-c", "-q", "11", "-"], input=index.encode("utf-8"),
                                capture_output=True, check=True).stdout
    rgba = subprocess.run([args.convert, args.icon, "-depth", "8", "RGBA:-"],
                          capture_output=True, check=True).stdout
    if len(rgba) != 32 * 32 * 4:
        sys.exit(f"embed: {args.icon} must be a 32x32 image, got {len(rgba)} RGBA bytes")

    larger = []
    for path in args.larger_icon:
        size = subprocess.run([args.convert, path, "-format", "%w %h", "info:"],
                              capture_output=True, check=True, text=True).stdout.split()
        width, height = int(size[0]), int(size[1])
        if width != height or width <= 32:
            sys.exit(f"embed: {path} must be a square image larger than 32x32, got {width}x{height}")
        pixels = subprocess.run([args.convert, path, "-depth", "8", "RGBA:-"],
                                capture_output=True, check=True).stdout
        larger.append((width, pixels))
    larger.sort()

    larger_source = ""
    for i, (size, pixels) in enumerate(larger):
        larger_source += byte_array(f"larger_icon_{i}_rgba", pixels)
    if larger:
        entries = ", ".join(
            f"{{std::span<const std::uint8_t>(k_larger_icon_{i}_rgba, {len(pixels)}), {size}}}"
            for i, (size, pixels) in enumerate(larger))
        larger_source += (f"const SquareImage k_larger_icons[] = {{{entries}}};\n"
                          f"extern const std::span<const SquareImage> larger_icons(k_larger_icons, {len(larger)});\n")
    else:
        larger_source += "extern const std::span<const SquareImage> larger_icons{};\n"

    write(args.out,
          text("capabilities_json", capabilities)
          + text("manifest_json", manifest)
          + byte_array("index_html_br", compressed)
          + byte_array("icon_rgba", rgba)
          + larger_source)


def write(path, definitions):
    source = ("// Generated at build time. Do not edit.\n"
              "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
              "#include \"program/embedded.h\"\n\n"
              "namespace zelvar::embedded {\n\n"
              + definitions
              + "\n}  // namespace zelvar::embedded\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write(source)


if __name__ == "__main__":
    main()
