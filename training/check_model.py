#!/usr/bin/python3
"""Checks the written model through the program itself: zuvoscan (hash,
features, ONNX Runtime) must label each file as the trainer's score says.

    check_model.py ZUVOSCAN ENGINE_DIR EXPECTED.tsv
"""
import json
import subprocess
import sys


def label_for(score):
    if score >= 80:
        return f"General:WinPE/Malware.{score}!ml"
    if score >= 50:
        return f"General:WinPE/Suspicious.{score}!ml"
    return None


def main():
    zuvoscan, engine, expected_path = sys.argv[1:4]
    expected = {}
    with open(expected_path) as f:
        for line in f:
            path, score = line.rstrip("\n").split("\t")
            expected[path] = int(score)
    run = subprocess.run([zuvoscan, "--json", "--sensitive", "--engine", engine, *expected],
                         capture_output=True, text=True)
    if run.returncode not in (0, 1):
        sys.exit(f"check_model: zuvoscan failed ({run.returncode}): {run.stderr}")
    wrong = 0
    for line in run.stdout.splitlines():
        row = json.loads(line)
        score = expected[row["path"]]
        want = label_for(score)
        # Sums of float32 leaf weights may land a hair across a boundary.
        near = any(abs(score - b) <= 1 for b in (50, 80))
        if row.get("verdict") != want and not near:
            wrong += 1
            print(f"check_model: {row['path']}: expected {want}, got {row.get('verdict')}", file=sys.stderr)
    print(f"check_model: {len(expected)} files, {wrong} labelled differently", file=sys.stderr)
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
