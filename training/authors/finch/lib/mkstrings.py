#!/usr/bin/python3
"""Writes fin_strings.h for one program: every FIN_S(id), FIN_T(id, "text")
and X(dll, ret, Name, ...) table entry of the given sources, in fin's own
encoding (see fin_str in fin.c).

    mkstrings.py SOURCE... > fin_strings.h
"""
import ast
import re
import sys

S = re.compile(r'FIN_S\((\w+)\)')
T = re.compile(r'FIN_T\((\w+),\s*("(?:[^"\\]|\\.)*")\)')
X = re.compile(r'^\s*X\(\s*(\w+)\s*,[^,]+,\s*(\w+)\s*,', re.M)


def encode(text):
    raw = text.encode()[::-1]
    assert len(raw) < 256, text
    out = [len(raw)]
    for i, b in enumerate(raw):
        out.append(((b ^ 0x5C) + 3 * i + 1) & 0xFF)
    return out


def main():
    names, texts = {}, {}
    for path in sys.argv[1:]:
        src = open(path).read()
        for m in S.finditer(src):
            names[m.group(1)] = m.group(1)
        for m in X.finditer(src):
            names[m.group(1)] = m.group(1)
            names[m.group(2)] = m.group(2)
        for m in T.finditer(src):
            texts[m.group(1)] = ast.literal_eval(m.group(2))
    print("/* Written by mkstrings.py. */")
    for prefix, table in (("fin_s_", names), ("fin_t_", texts)):
        for key in sorted(table):
            data = ",".join(str(b) for b in encode(table[key]))
            print(f"static const unsigned char {prefix}{key}[] = {{{data},0}};")


if __name__ == "__main__":
    main()
