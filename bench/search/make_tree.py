#!/usr/bin/env python3
"""Writes a kernel-sized C source tree (default /tmp/vek-bench-tree: 72,000 files written, about
66,600 left once repeated names overwrite, 850 MB) for the search benchmark. Text is cut from the
system headers and reshaped into .c/.h files, Makefiles, Kconfig files and docs in a nested folder
layout; a fixed seed makes every run the same tree.
Usage: make_tree.py [dest] [files]"""
import os
import random
import sys

dest = sys.argv[1] if len(sys.argv) > 1 else "/tmp/vek-bench-tree"
total = int(sys.argv[2]) if len(sys.argv) > 2 else 72000
rng = random.Random(18)

lines = []
for top, _, names in os.walk("/usr/include"):
    for n in names:
        if n.endswith(".h"):
            try:
                with open(os.path.join(top, n), "rb") as f:
                    lines.extend(f.read().splitlines(keepends=True))
            except OSError:
                pass
subsystems = ["drivers", "fs", "net", "arch", "sound", "kernel", "mm", "lib", "crypto", "block", "security", "tools"]
words = ["core", "usb", "pci", "gpu", "media", "input", "hid", "scsi", "ata", "phy", "clk", "irq", "dma", "spi",
         "i2c", "mtd", "ext4", "xfs", "nfs", "ipv4", "ipv6", "bpf", "sched", "power", "mfd", "rtc", "tty", "serial"]

def chunk(size):
    out, n = [], 0
    i = rng.randrange(len(lines))
    while n < size:
        if rng.random() < 0.02:
            i = rng.randrange(len(lines))
        line = lines[i % len(lines)]
        out.append(line)
        n += len(line)
        i += 1
    return b"".join(out)

os.makedirs(dest, exist_ok=True)
with open(os.path.join(dest, ".gitignore"), "w") as f:
    f.write("*.o\n*.ko\n/build/\n")
os.makedirs(os.path.join(dest, ".git"), exist_ok=True)
written = 0
while written < total:
    depth = rng.randint(1, 4)
    folder = os.path.join(dest, rng.choice(subsystems), *[rng.choice(words) + str(rng.randint(0, 40)) for _ in range(depth - 1)])
    os.makedirs(folder, exist_ok=True)
    for _ in range(rng.randint(4, 40)):
        kind = rng.random()
        if kind < 0.55:
            name = f"{rng.choice(words)}_{rng.randint(0, 9999)}.c"
        elif kind < 0.85:
            name = f"{rng.choice(words)}_{rng.randint(0, 9999)}.h"
        elif kind < 0.92:
            name = "Makefile"
        elif kind < 0.96:
            name = "Kconfig"
        else:
            name = f"{rng.choice(words)}.rst"
        size = int(min(rng.lognormvariate(8.8, 1.0), 400000))
        with open(os.path.join(folder, name), "wb") as f:
            f.write(chunk(size))
        written += 1
print(f"{written} files under {dest}")
