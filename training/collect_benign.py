#!/usr/bin/python3
"""Collects the benign corpus from the unpacked Debian packages.

Every Windows PE file found below UNPACKED/<group>/<package>/ is taken once
(by SHA-256). Files that carry a COFF symbol table or debug sections are
stripped, and Wine's marker in the DOS header area is blanked, so that "has
symbols" or "is a Wine file" cannot stand in for "benign".

    collect_benign.py UNPACKED_DIR OUT_DIR

Writes OUT_DIR/<group>/<sha256><ext> and OUT_DIR/manifest.tsv.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

STRIP = shutil.which("x86_64-w64-mingw32-strip")
WINE_MARKERS = (b"Wine builtin DLL", b"Wine placeholder DLL")


def pe_info(data):
    """(has_symbols, section names) of a PE image, or None."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        return None
    symbols_at, symbol_count = struct.unpack_from("<II", data, pe + 12)
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    opt = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + opt
    names = []
    for i in range(sections):
        off = table + 40 * i
        if off + 8 > len(data):
            break
        names.append(data[off:off + 8].rstrip(b"\0"))
    has_debug = any(n.startswith(b".debug") or n.startswith(b"/") for n in names)
    return (symbols_at != 0 and symbol_count != 0) or has_debug, names


def blank_markers(data):
    head = bytearray(data[:0x200])
    for marker in WINE_MARKERS:
        at = head.find(marker)
        if at >= 0:
            head[at:at + len(marker)] = b"\0" * len(marker)
    return bytes(head) + data[0x200:]


def strip_copy(data, tmp):
    src = os.path.join(tmp, "in")
    out = os.path.join(tmp, "out")
    with open(src, "wb") as f:
        f.write(data)
    done = subprocess.run([STRIP, "--strip-debug", "--strip-unneeded", "-o", out, src],
                          capture_output=True)
    if done.returncode != 0 or not os.path.exists(out):
        return None
    with open(out, "rb") as f:
        stripped = f.read()
    return stripped if pe_info(stripped) else None


def main():
    unpacked, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    seen = set()
    rows = []
    stripped_count = 0
    with tempfile.TemporaryDirectory() as tmp:
        for group in sorted(os.listdir(unpacked)):
            for package in sorted(os.listdir(os.path.join(unpacked, group))):
                root = os.path.join(unpacked, group, package)
                for folder, _, files in sorted(os.walk(root)):
                    for name in sorted(files):
                        path = os.path.join(folder, name)
                        if os.path.islink(path) or not os.path.isfile(path):
                            continue
                        with open(path, "rb") as f:
                            data = f.read()
                        info = pe_info(data)
                        if not info:
                            continue
                        digest = hashlib.sha256(data).hexdigest()
                        if digest in seen:
                            continue
                        seen.add(digest)
                        has_symbols, _ = info
                        if has_symbols and STRIP:
                            stripped = strip_copy(data, tmp)
                            if stripped:
                                data = stripped
                                stripped_count += 1
                        data = blank_markers(data)
                        ext = os.path.splitext(name)[1].lower() or ".bin"
                        os.makedirs(os.path.join(out_dir, group), exist_ok=True)
                        target = os.path.join(out_dir, group, digest + ext)
                        with open(target, "wb") as f:
                            f.write(data)
                        rows.append(f"{target}\t{group}\t{package}\t{os.path.relpath(path, root)}")
    with open(os.path.join(out_dir, "manifest.tsv"), "w") as f:
        f.write("path\tgroup\tpackage\tsource\n" + "\n".join(rows) + "\n")
    print(f"collect_benign: {len(rows)} unique PE files, {stripped_count} stripped", file=sys.stderr)


if __name__ == "__main__":
    main()
