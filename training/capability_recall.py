#!/usr/bin/env python3
"""How often the capability rules fire where they should and where they should not.

Recall: for each malicious-like family (its name starts with the ATT&CK id of
the technique it shows), the share of its programs, per author, on which the
capability of that technique fires ("exact"), or any capability of the same
parent technique ("parent"). False alarms: the share of real benign files
(class benign, no author) per source on which each capability fires.

Prints Markdown tables, so the output can go straight into evaluation.md.

  capability_recall.py features.jsonl corpus.tsv [--rules capabilities.json]
"""

import argparse
import collections
import csv
import json
import re
import sys

TECHNIQUE = re.compile(r"^(T\d{4})(?:[._](\d{3}))?")


def technique_of(family):
    m = TECHNIQUE.match(family)
    if not m:
        return None
    return m.group(1) + ("." + m.group(2) if m.group(2) else "")


def load(features_path, corpus_path):
    corpus = {}
    with open(corpus_path, newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            corpus[row["path"]] = row
    caps = {}
    with open(features_path) as f:
        for line in f:
            record = json.loads(line)
            caps[record["path"]] = {c["id"] for c in record.get("capabilities", [])}
    return corpus, caps


def parent(technique):
    return technique.split(".")[0]


def recall_table(corpus, caps, rule_ids):
    # (technique, author) -> [programs, exact, parent]
    counts = collections.defaultdict(lambda: [0, 0, 0])
    authors = set()
    for path, row in corpus.items():
        if row["class"] != "malicious" or path not in caps:
            continue
        technique = technique_of(row["family"])
        if not technique:
            continue
        fired = caps[path]
        authors.add(row["author"])
        cell = counts[(technique, row["author"])]
        cell[0] += 1
        cell[1] += technique in fired
        cell[2] += any(parent(c) == parent(technique) for c in fired)
    authors = sorted(authors)
    lines = ["| technique | rule | " + " | ".join(authors) + " |",
             "|---|---|" + "---|" * len(authors)]
    total = collections.defaultdict(lambda: [0, 0, 0])
    for technique in sorted({t for t, _ in counts}):
        cells = []
        for author in authors:
            n, exact, par = counts.get((technique, author), (0, 0, 0))
            for i, v in enumerate((n, exact, par)):
                total[author][i] += v
            cells.append(f"{exact}/{par}/{n}" if n else "")
        has_rule = "yes" if technique in rule_ids else (
            "parent" if any(parent(r) == parent(technique) for r in rule_ids) else "no")
        lines.append(f"| {technique} | {has_rule} | " + " | ".join(cells) + " |")
    lines.append("| all | | " + " | ".join(
        f"{total[a][1]}/{total[a][2]}/{total[a][0]} ({100 * total[a][1] / max(total[a][0], 1):.0f}%)"
        for a in authors) + " |")
    return lines


def false_alarm_table(corpus, caps, rule_ids):
    files = collections.Counter()
    fired = collections.defaultdict(collections.Counter)
    for path, row in corpus.items():
        if row["class"] != "benign" or row["author"] != "-" or path not in caps:
            continue
        files[row["source"]] += 1
        for c in caps[path]:
            fired[c][row["source"]] += 1
    # Small sources are folded together so the table stays readable.
    big = [s for s, n in files.most_common() if n >= 50]
    def group(source):
        return source if source in big else "other"
    groups = big + ["other"]
    group_files = collections.Counter()
    for s, n in files.items():
        group_files[group(s)] += n
    all_files = sum(files.values())
    lines = ["| capability | all | " + " | ".join(f"{g} ({group_files[g]})" for g in groups) + " |",
             "|---|---|" + "---|" * len(groups)]
    for c in sorted(rule_ids):
        by_group = collections.Counter()
        for s, n in fired[c].items():
            by_group[group(s)] += n
        n_all = sum(by_group.values())
        cells = [f"{100 * by_group[g] / group_files[g]:.1f}%" if by_group[g] else "" for g in groups]
        lines.append(f"| {c} | {100 * n_all / max(all_files, 1):.2f}% | " + " | ".join(cells) + " |")
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("features")
    ap.add_argument("corpus")
    ap.add_argument("--rules", default=None)
    args = ap.parse_args()
    corpus, caps = load(args.features, args.corpus)
    if args.rules:
        with open(args.rules) as f:
            rule_ids = {c["id"] for c in json.load(f)["capabilities"]}
    else:
        rule_ids = set().union(*caps.values())
    print("### Capability recall on malicious-like programs\n")
    print("Per technique and author: programs on which the technique's own "
          "capability fires / on which any capability of its parent technique "
          "fires / programs. `rule`: whether a rule for the technique exists.\n")
    print("\n".join(recall_table(corpus, caps, rule_ids)))
    print("\n### Capabilities on real benign files\n")
    print("Share of real benign files (no author) on which each capability "
          "fires, per source (sources under 50 files as `other`).\n")
    print("\n".join(false_alarm_table(corpus, caps, rule_ids)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
