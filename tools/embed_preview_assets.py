#!/usr/bin/env python3
"""Embeds the preview frames' bootstrap script and, when they were built, the three UI-kit
bundles, as byte arrays in one C++ file that defines embedded_preview_assets(). The kit's
stamp is the first 12 hexadecimal characters of the SHA-256 of the bundles in order."""
import hashlib
import os
import sys

BUNDLES = ["core.js", "icons.js", "charts.js"]


def array(name, data):
    body = ",".join(str(b) for b in data)
    return f"const unsigned char {name}[] = {{{body}{',' if data else ''}0}};"


def main(boot_path, kit_dir, out_path):
    boot = open(boot_path, "rb").read()
    bundles = []
    if kit_dir and all(os.path.exists(os.path.join(kit_dir, b)) for b in BUNDLES):
        bundles = [(b, open(os.path.join(kit_dir, b), "rb").read()) for b in BUNDLES]
    stamp = ""
    if bundles:
        digest = hashlib.sha256()
        for name, data in bundles:
            digest.update(name.encode() + b"\0" + data)
        stamp = digest.hexdigest()[:12]
    lines = ['#include "app/preview/preview_scheme.h"', "", "namespace vek::app {", "namespace {",
             array("kBoot", boot)]
    for i, (_, data) in enumerate(bundles):
        lines.append(array(f"kBundle{i}", data))
    view = lambda n, size: f"std::string_view(reinterpret_cast<const char*>({n}), {size})"
    lines.append("const KitBundle kBundles[] = {")
    for i, (name, data) in enumerate(bundles):
        lines.append(f'    {{"{name}", {view(f"kBundle{i}", len(data))}}},')
    if not bundles:
        lines.append('    {"", ""},')
    lines += ["};", "}  // namespace", "",
              "PreviewAssets embedded_preview_assets() {",
              f'    return PreviewAssets{{{view("kBoot", len(boot))}, "{stamp}", std::span(kBundles, {len(bundles)})}};',
              "}", "}  // namespace vek::app", ""]
    text = "\n".join(lines)
    if not os.path.exists(out_path) or open(out_path).read() != text:
        os.makedirs(os.path.dirname(out_path), exist_ok=True)
        open(out_path, "w").write(text)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 3 else "", sys.argv[-1])
