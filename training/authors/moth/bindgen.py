#!/usr/bin/python3
"""Rewrites BIND(dll, Function); lines of a moth program for one way of
reaching the function.

    bindgen.py --reach import|name|xor [--key N] SRC.c > OUT.c
"""
import argparse
import re
import sys

BIND = re.compile(r"BIND\(\s*([\w.]+)\s*,\s*(\w+)\s*\);")


def encoded(text, key):
    data = ", ".join(f"0x{(ord(c) ^ ((key + i) & 0xFF)):02x}" for i, c in enumerate(text))
    return (f"MothDecode((const unsigned char[]){{{data}}}, {len(text)}, {key}, "
            f"(char[{len(text) + 1}]){{0}})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reach", choices=["import", "name", "xor"], required=True)
    ap.add_argument("--key", type=int, default=0x5A)
    ap.add_argument("src")
    args = ap.parse_args()
    text = open(args.src).read()

    def rewrite(m):
        dll, fn = m.group(1), m.group(2)
        if args.reach == "import":
            return f"p_{fn} = {fn};"
        if args.reach == "name":
            return f'p_{fn} = (__typeof__(&{fn}))MothResolve("{dll}", "{fn}");'
        key = (args.key + len(fn)) & 0xFF
        return (f"p_{fn} = (__typeof__(&{fn}))MothResolve({encoded(dll, key)}, "
                f"{encoded(fn, key ^ 0x33)});")

    sys.stdout.write(BIND.sub(rewrite, text))


if __name__ == "__main__":
    main()
