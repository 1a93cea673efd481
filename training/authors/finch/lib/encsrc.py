#!/usr/bin/python3
"""Rewrites a C# or Go source for an encoded build: every S("text") (C#:
Fin.S, Go: S) becomes U("hex"), the text reversed and each byte xored with
0x2a + 7*i, which Fin.U / U decode at run time.

    encsrc.py SOURCE > OUT
"""
import codecs
import re
import sys

LIT = re.compile(r'\bS\("((?:[^"\\]|\\.)*)"\)')


def encode(text):
    raw = codecs.decode(text, "unicode_escape").encode("latin-1")[::-1]
    return "".join(f"{(b ^ (0x2A + 7 * i)) & 0xFF:02x}" for i, b in enumerate(raw))


sys.stdout.write(LIT.sub(lambda m: f'U("{encode(m.group(1))}")', open(sys.argv[1]).read()))
