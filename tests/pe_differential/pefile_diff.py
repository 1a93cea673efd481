#!/usr/bin/python3
"""Compares what our PE reader sees (zuvopedump) with Debian's pefile, file by
file, on a folder of real Windows PE files.

    pefile_diff.py ZUVOPEDUMP PATH... [--limit N] [--verbose]

Exit 0 when every file agrees, 1 on any disagreement, 77 when no PE file was
found (the corpus has not been fetched).

Known, deliberate differences are applied to pefile's side before comparing:
- overlay start: a certificate table that lies inside the file and the end of
  the section table also count as image data (pefile counts neither);
- pefile sorts sections by address; both sides are compared in that order;
- pefile drops import descriptors without any function and names functions
  imported by ordinal from its own table; we keep descriptors and never name
  ordinal imports, so descriptors without functions are left out and ordinal
  imports are compared by ordinal.
"""
import json
import os
import subprocess
import sys

import pefile

OPTIONAL_FIELDS = [
    "Magic", "MajorLinkerVersion", "MinorLinkerVersion", "SizeOfCode",
    "SizeOfInitializedData", "SizeOfUninitializedData", "AddressOfEntryPoint",
    "BaseOfCode", "ImageBase", "SectionAlignment", "FileAlignment",
    "MajorOperatingSystemVersion", "MinorOperatingSystemVersion",
    "MajorImageVersion", "MinorImageVersion", "MajorSubsystemVersion",
    "MinorSubsystemVersion", "SizeOfImage", "SizeOfHeaders", "CheckSum",
    "Subsystem", "DllCharacteristics", "SizeOfStackReserve",
    "SizeOfStackCommit", "SizeOfHeapReserve", "SizeOfHeapCommit",
    "LoaderFlags", "NumberOfRvaAndSizes",
]
FILE_FIELDS = [
    "Machine", "NumberOfSections", "TimeDateStamp", "PointerToSymbolTable",
    "NumberOfSymbols", "SizeOfOptionalHeader", "Characteristics",
]


def gather(paths):
    files = []
    for path in paths:
        if os.path.isdir(path):
            for root, _dirs, names in os.walk(path):
                for name in sorted(names):
                    files.append(os.path.join(root, name))
        else:
            files.append(path)
    result = []
    for f in sorted(files):
        try:
            with open(f, "rb") as handle:
                if handle.read(2) == b"MZ":
                    result.append(f)
        except OSError:
            pass
    return result


def ours(tool, files):
    out = {}
    for i in range(0, len(files), 200):
        batch = files[i:i + 200]
        text = subprocess.run([tool] + batch, check=True, capture_output=True).stdout
        for line in text.decode("utf-8").splitlines():
            item = json.loads(line)
            out[item["path"]] = item["pe"]
    return out


def latin1(data):
    return data.decode("latin-1") if data is not None else None


def theirs(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[0, 1, 2, 6, 9, 10])
    size = len(pe.__data__)
    r = {}
    r["file_header"] = {f: getattr(pe.FILE_HEADER, f) for f in FILE_FIELDS}
    r["optional_header"] = {f: getattr(pe.OPTIONAL_HEADER, f) for f in OPTIONAL_FIELDS}
    r["data_directories"] = [[d.VirtualAddress, d.Size] for d in pe.OPTIONAL_HEADER.DATA_DIRECTORY]
    r["sections"] = [
        {"Name": latin1(s.Name.rstrip(b"\0")), "VirtualSize": s.Misc_VirtualSize,
         "VirtualAddress": s.VirtualAddress, "SizeOfRawData": s.SizeOfRawData,
         "PointerToRawData": s.PointerToRawData, "Characteristics": s.Characteristics}
        for s in pe.sections]
    imports = None
    if hasattr(pe, "DIRECTORY_ENTRY_IMPORT"):
        imports = []
        for d in pe.DIRECTORY_ENTRY_IMPORT:
            functions = [i.ordinal if i.import_by_ordinal else latin1(i.name) for i in d.imports]
            imports.append({"dll": latin1(d.dll), "functions": functions})
    r["imports"] = imports
    exports = None
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        exports = [latin1(s.name) for s in pe.DIRECTORY_ENTRY_EXPORT.symbols]
    r["exports"] = exports
    versions = []
    for group in getattr(pe, "FileInfo", []):
        tables = []
        for block in group:
            for table in getattr(block, "StringTable", []):
                tables.append({k.decode("utf-8", "replace"): v.decode("utf-8", "replace")
                               for k, v in table.entries.items()})
        versions.append(tables)
    r["versions"] = versions
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    r["file_flags"] = fixed[0].FileFlags if fixed else None
    r["debug_count"] = len(pe.DIRECTORY_ENTRY_DEBUG) if hasattr(pe, "DIRECTORY_ENTRY_DEBUG") else None
    r["tls_callbacks"] = (pe.DIRECTORY_ENTRY_TLS.struct.AddressOfCallBacks
                          if hasattr(pe, "DIRECTORY_ENTRY_TLS") else None)
    if hasattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG"):
        s = pe.DIRECTORY_ENTRY_LOAD_CONFIG.struct
        r["load_config"] = {"SEHandlerTable": getattr(s, "SEHandlerTable", 0),
                            "GuardCFFunctionTable": getattr(s, "GuardCFFunctionTable", 0)}
    else:
        r["load_config"] = None
    rich = pe.parse_rich_header()
    r["rich_records"] = len(rich["values"]) // 2 if rich else None
    # Overlay, with our two additions to what counts as image data.
    start = pe.get_overlay_data_start_offset()
    end = start if start is not None else size
    table_end = (pe.OPTIONAL_HEADER.get_file_offset() + pe.FILE_HEADER.SizeOfOptionalHeader
                 + 40 * len(pe.sections))
    if table_end <= size:
        end = max(end, table_end)
    dirs = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    if len(dirs) > 4 and dirs[4].VirtualAddress and dirs[4].Size:
        cert_end = dirs[4].VirtualAddress + dirs[4].Size
        if cert_end <= size:
            end = max(end, cert_end)
    r["overlay_start"] = end if end < size else None
    return r


def compare(path, mine, ref):
    problems = []

    def check(what, a, b):
        if a != b:
            problems.append(f"{what}: ours {a!r} pefile {b!r}")

    if mine is None:
        return ["our reader rejected the file"]
    check("file header", mine["file_header"], ref["file_header"])
    oh = dict(mine["optional_header"] or {})
    dirs = oh.pop("DataDirectories", None)
    check("optional header", oh, ref["optional_header"])
    check("data directories", dirs, ref["data_directories"])
    my_sections = sorted(mine["sections"], key=lambda s: s["VirtualAddress"])
    check("sections", my_sections, ref["sections"])
    my_imports = mine["imports"]
    if my_imports is not None:
        my_imports = [d for d in my_imports if d["functions"]]
    ref_imports = ref["imports"]
    if ref_imports is not None or my_imports:
        check("imports", my_imports or [], ref_imports or [])
    my_exports = [s["name"] for s in mine["exports"]] if mine["exports"] is not None else None
    if my_exports or ref["exports"]:
        check("exports", my_exports, ref["exports"])
    my_versions = [[t["strings"] for t in v["string_tables"]] for v in mine["versions"]]
    check("version strings", my_versions, ref["versions"])
    my_flags = next((v["FileFlags"] for v in mine["versions"] if v["FileFlags"] is not None), None)
    check("FileFlags", my_flags, ref["file_flags"])
    check("debug entries", mine["debug_count"], ref["debug_count"])
    check("TLS callbacks", mine["tls_callbacks"], ref["tls_callbacks"])
    my_config = mine["load_config"]
    if my_config is not None:
        my_config = {k: my_config[k] for k in ("SEHandlerTable", "GuardCFFunctionTable")}
    check("load config", my_config, ref["load_config"])
    check("Rich header records", mine["rich_records"] or None, ref["rich_records"] or None)
    check("overlay start", mine["overlay_start"], ref["overlay_start"])
    return problems


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    verbose = "--verbose" in sys.argv
    limit = None
    for a in sys.argv[1:]:
        if a.startswith("--limit="):
            limit = int(a.split("=", 1)[1])
    tool, paths = args[0], args[1:]
    files = gather(paths)
    if limit:
        files = files[:limit]
    if not files:
        print("no PE files found; fetch the corpus first")
        return 77
    mine = ours(tool, files)
    passed = failed = skipped = 0
    for f in files:
        try:
            ref = theirs(f)
        except pefile.PEFormatError:
            skipped += 1  # pefile refuses it: nothing to compare against
            continue
        problems = compare(f, mine.get(f), ref)
        if problems:
            failed += 1
            print(f"DIFF {f}")
            for p in problems:
                print(f"    {p[:600]}")
        else:
            passed += 1
            if verbose:
                print(f"ok   {f}")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
