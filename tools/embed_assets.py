#!/usr/bin/env python3
"""Embeds a built web bundle: gzips every file, writes an assembler file that includes the
compressed bytes and a C++ table of paths, MIME types and script hashes."""
import base64
import gzip
import hashlib
import os
import sys

MIME = {
    ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
    ".json": "application/json", ".svg": "image/svg+xml", ".png": "image/png", ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg", ".gif": "image/gif", ".webp": "image/webp", ".ico": "image/x-icon",
    ".woff": "font/woff", ".woff2": "font/woff2", ".ttf": "font/ttf", ".wasm": "application/wasm",
    ".txt": "text/plain", ".map": "application/json",
}


def main(dist, out_dir):
    os.makedirs(os.path.join(out_dir, "gz"), exist_ok=True)
    files = []
    for base, _, names in os.walk(dist):
        for name in sorted(names):
            full = os.path.join(base, name)
            files.append("/" + os.path.relpath(full, dist).replace(os.sep, "/"))
    files.sort()
    asm, table = [".section .rodata"], []
    content = hashlib.sha256()
    for i, rel in enumerate(files):
        data = open(os.path.join(dist, rel[1:]), "rb").read()
        gz_path = os.path.join(out_dir, "gz", f"{i}.gz")
        packed = gzip.compress(data, 9, mtime=0)
        content.update(rel.encode() + b"\0" + hashlib.sha256(packed).digest())
        if not os.path.exists(gz_path) or open(gz_path, "rb").read() != packed:
            open(gz_path, "wb").write(packed)
        ext = os.path.splitext(rel)[1].lower()
        mime = MIME.get(ext, "application/octet-stream")
        digest = base64.b64encode(hashlib.sha256(data).digest()).decode() if mime == "text/javascript" else ""
        asm += [f".global vek_asset_{i}", f"vek_asset_{i}:", f'.incbin "{os.path.abspath(gz_path)}"',
                f".global vek_asset_{i}_end", f"vek_asset_{i}_end:"]
        table.append((i, rel, mime, digest))
    asm.append('.section .note.GNU-stack,"",@progbits')
    # The .incbin'd files are not dependencies the build system sees; naming their content
    # here makes this file, and so its object, change whenever the bundle does.
    asm.insert(0, f"/* bundle content {content.hexdigest()} */")
    cpp = ['#include "host/assets.h"', "", "extern \"C\" {"]
    for i, *_ in table:
        cpp.append(f"extern const unsigned char vek_asset_{i}[]; extern const unsigned char vek_asset_{i}_end[];")
    cpp += ["}", "", "namespace vek::host {", "namespace {", "const Asset kAssets[] = {"]
    for i, rel, mime, digest in table:
        cpp.append(f'    {{"{rel}", "{mime}", {{vek_asset_{i}, static_cast<std::size_t>(vek_asset_{i}_end - vek_asset_{i})}}, "{digest}"}},')
    if not table:
        cpp.append('    {"", "", {}, ""},')
    cpp += ["};", "}  // namespace", "",
            "std::span<const Asset> embedded_assets() { return std::span(kAssets, %d); }" % len(table),
            "}  // namespace vek::host", ""]
    write_if_changed(os.path.join(out_dir, "assets_data.S"), "\n".join(asm) + "\n")
    write_if_changed(os.path.join(out_dir, "assets_table.cpp"), "\n".join(cpp))


def write_if_changed(path, text):
    if os.path.exists(path) and open(path).read() == text:
        return
    open(path, "w").write(text)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
