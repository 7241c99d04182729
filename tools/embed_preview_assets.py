#!/usr/bin/env python3
"""Embeds the preview frames' bootstrap script and, when they were built, the three UI-kit
bundles: an assembler file that includes their bytes and one C++ file that defines
embedded_preview_assets() over them. The kit's stamp is the first 12 hexadecimal characters
of the SHA-256 over each bundle's name, a NUL byte and its bytes, in order; it must equal the
stamp of the kit manifest the interface carries, or the build stops.

Usage: embed_preview_assets.py <boot.js> <kit dir or ""> <out dir>"""
import hashlib
import json
import os
import sys

BUNDLES = ["core.js", "icons.js", "charts.js"]


def kit_files(kit_dir):
    if not kit_dir or not all(os.path.exists(os.path.join(kit_dir, b)) for b in BUNDLES):
        return [], ""
    files = [(b, os.path.abspath(os.path.join(kit_dir, b))) for b in BUNDLES]
    digest = hashlib.sha256()
    for name, path in files:
        digest.update(name.encode() + b"\0" + open(path, "rb").read())
    stamp = digest.hexdigest()[:12]
    manifest = json.load(open(os.path.join(kit_dir, "manifest.json")))
    if manifest.get("stamp") != stamp:
        sys.exit(f"the kit manifest's stamp {manifest.get('stamp')!r} is not the bundles' stamp {stamp!r}")
    return files, stamp


def main(boot_path, kit_dir, out_dir):
    files, stamp = kit_files(kit_dir)
    blobs = [("boot", os.path.abspath(boot_path))] + [(f"bundle_{i}", path) for i, (_, path) in enumerate(files)]
    content = hashlib.sha256()
    asm = [".section .rodata"]
    for symbol, path in blobs:
        content.update(open(path, "rb").read())
        asm += [f".global vek_preview_{symbol}", f"vek_preview_{symbol}:", f'.incbin "{path}"',
                f".global vek_preview_{symbol}_end", f"vek_preview_{symbol}_end:"]
    asm.append('.section .note.GNU-stack,"",@progbits')
    # The included files are not dependencies the build system sees; naming their content
    # here makes this file, and so its object, change whenever they do.
    asm.insert(0, f"/* preview assets {content.hexdigest()} */")

    view = lambda s: (f"std::string_view(reinterpret_cast<const char*>(vek_preview_{s}), "
                      f"static_cast<std::size_t>(vek_preview_{s}_end - vek_preview_{s}))")
    cpp = ['#include "app/preview/preview_scheme.h"', "", 'extern "C" {']
    for symbol, _ in blobs:
        cpp.append(f"extern const unsigned char vek_preview_{symbol}[]; extern const unsigned char vek_preview_{symbol}_end[];")
    cpp += ["}", "", "namespace vek::app {", "", "PreviewAssets embedded_preview_assets() {",
            "    static const KitBundle bundles[] = {"]
    for i, (name, _) in enumerate(files):
        cpp.append(f'        {{"{name}", {view(f"bundle_{i}")}}},')
    if not files:
        cpp.append('        {"", ""},')
    cpp += ["    };",
            f'    return PreviewAssets{{{view("boot")}, "{stamp}", std::span(bundles, {len(files)})}};',
            "}", "", "}  // namespace vek::app", ""]
    os.makedirs(out_dir, exist_ok=True)
    write_if_changed(os.path.join(out_dir, "preview_assets.S"), "\n".join(asm) + "\n")
    write_if_changed(os.path.join(out_dir, "preview_assets.cpp"), "\n".join(cpp))


def write_if_changed(path, text):
    if os.path.exists(path) and open(path).read() == text:
        return
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
