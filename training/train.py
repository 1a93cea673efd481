#!/usr/bin/python3
"""Trains the model classifier and writes the engine's model folder.

Input: feature lines from `zuvofeatures` and manifests that give each file
its class and source group. The model is a gradient-boosted tree ensemble
(scikit-learn), exported by hand as an ONNX ai.onnx.ml TreeEnsembleClassifier
(ml opset 3, IR 8) whose second output is the [1, 2] probability tensor.

    train.py --features FEATURES.jsonl --benign MANIFEST.tsv --malicious MANIFEST.tsv
             --out PROPERTIES_DIR [--report REPORT.md]
             [--holdout-benign g1,g2] [--holdout-malicious f1,f2]

A manifest is a TSV with a header whose first column is the file path and
second the source group (package group or sample family). With held-out
groups named, a model is first trained without them and evaluated on them;
the model written is then trained on everything.
"""
import argparse
import collections
import datetime
import json
import multiprocessing
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper
from sklearn.ensemble import GradientBoostingClassifier
from sklearn.metrics import roc_auc_score

# Header fields that name the tool chain or the build rather than what a
# program does: left out so the model cannot tell benign from malicious by
# which linker made a file or when.
EXCLUDED = {
    "TimeDateStamp", "PointerToSymbolTable", "NumberOfSymbols", "MajorLinkerVersion",
    "MinorLinkerVersion", "CheckSum", "MajorImageVersion", "MinorImageVersion",
    "MajorOperatingSystemVersion", "MinorOperatingSystemVersion", "MajorSubsystemVersion",
    "MinorSubsystemVersion", "ImageBase",
    # Authenticode is verified on Windows only; elsewhere the same file reads
    # as unsigned, so the flag would mean different things on the two builds.
    "TrustSigned",
}
DLL_NAMES = 64
API_NAMES_PER_CLASS = 192
DLL_BUCKETS, DLL_PAD = 128, 3
API_BUCKETS, API_PAD = 1024, 4
PARAMS = dict(n_estimators=150, max_depth=4, learning_rate=0.1, subsample=0.8, max_features=0.2,
              random_state=20240601)


def crc32(text):
    import zlib
    return zlib.crc32(text.encode("utf-8")) & 0xFFFFFFFF


def load(features_path, manifests):
    """Samples: dicts with path, label, group, base, dlls, apis."""
    wanted = {}
    for label, manifest in manifests:
        with open(manifest) as f:
            next(f)
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) >= 2:
                    wanted[parts[0]] = (label, parts[1])
    samples = []
    skipped = 0
    with open(features_path) as f:
        for line in f:
            row = json.loads(line)
            if row["path"] not in wanted:
                continue
            if row["features"] is None:
                skipped += 1
                continue
            label, group = wanted[row["path"]]
            samples.append({"path": row["path"], "label": label, "group": group,
                            "base": row["features"], "dlls": row["dlls"], "apis": row["apis"]})
    print(f"train: {len(samples)} samples, {skipped} without a feature record", file=sys.stderr)
    return samples


def vocabulary(samples):
    base = []
    seen = set()
    for s in samples:
        for name in s["base"]:
            if name not in seen and name not in EXCLUDED:
                seen.add(name)
                base.append(name)
    dll_count = collections.Counter(d for s in samples for d in set(s["dlls"]))
    dlls = [d for d, _ in dll_count.most_common(DLL_NAMES)]
    apis = []
    for label in (0, 1):
        count = collections.Counter(a for s in samples if s["label"] == label for a in set(s["apis"]))
        for a, _ in count.most_common(API_NAMES_PER_CLASS):
            if a not in apis:
                apis.append(a)
    names = base + [f"Dll_{d}" for d in dlls] + [f"Api_{a}" for a in apis]
    names += [f"DllHash_{b:0{DLL_PAD}d}" for b in range(DLL_BUCKETS)]
    names += [f"ApiHash_{b:0{API_PAD}d}" for b in range(API_BUCKETS)]
    return names


def matrix(samples, names):
    """The model vectors, laid out exactly as the classifier lays them out."""
    index = {n: i for i, n in enumerate(names)}
    X = np.zeros((len(samples), len(names)), dtype=np.float32)
    for r, s in enumerate(samples):
        for name, value in s["base"].items():
            i = index.get(name)
            if i is not None:
                X[r, i] = np.float32(value)
        for prefix, hprefix, dim, pad, values in (("Dll_", "DllHash_", DLL_BUCKETS, DLL_PAD, s["dlls"]),
                                                  ("Api_", "ApiHash_", API_BUCKETS, API_PAD, s["apis"])):
            for v in values:
                i = index.get(prefix + v)
                if i is not None:
                    X[r, i] = 1.0
                i = index.get(f"{hprefix}{crc32(v) % dim:0{pad}d}")
                if i is not None:
                    X[r, i] += 1.0
    y = np.array([s["label"] for s in samples], dtype=np.int64)
    return X, y


# Real (fetched) benign files together weigh this many times as much as our
# own generated benign programs together ...
REAL_OVER_SYNTHETIC = 2.0
# ... and are shared out among their sources by source size to this power
# (1: every file the same; 0.5: the thousands of Wine and Mono files do not
# drown the few EFI images, kernels and installers).
REAL_SOURCE_EXPONENT = 0.5


def class_weights(samples):
    """Our own generated benign programs together weigh as much as the
    malicious-like samples together: both are built by one tool chain with
    the same settings, so the tool chain cannot stand for either class. The
    real benign files lead (REAL_OVER_SYNTHETIC). Without generated benign
    files the two classes weigh the same in total."""
    y = np.array([s["label"] for s in samples])
    groups = np.array([s["group"] for s in samples])
    synthetic = np.array([g.startswith("synthetic-") for g in groups]) & (y == 0)
    real = (y == 0) & ~synthetic
    if not (synthetic.any() and real.any()):
        w = np.where(y == 1, 0.5 / max(1, y.sum()), 0.5 / max(1, (y == 0).sum()))
        return w * len(y) / w.sum()
    w = np.where(y == 1, 1.0 / max(1, y.sum()), 0.0)
    w = np.where(synthetic, 1.0 / synthetic.sum(), w)
    sizes = collections.Counter(groups[real])
    total = sum(n ** REAL_SOURCE_EXPONENT for n in sizes.values())
    for group, n in sizes.items():
        w = np.where(real & (groups == group), REAL_OVER_SYNTHETIC * n ** REAL_SOURCE_EXPONENT / total / n, w)
    return w * len(y) / w.sum()


def fit(X, y, weights=None):
    if weights is None:
        weights = np.where(y == 1, 0.5 / max(1, y.sum()), 0.5 / max(1, (1 - y).sum())) * len(y)
    model = GradientBoostingClassifier(**PARAMS)
    model.fit(X, y, sample_weight=weights)
    return model


def float32_at_most(value):
    """The largest float32 not above `value` (x <= t with x float32 then
    means the same as in double precision)."""
    f = np.float32(value)
    if float(f) > value:
        f = np.nextafter(f, np.float32(-np.inf))
    return float(f)


def export(model, n_features, path):
    base = float(model._raw_predict_init(np.zeros((1, n_features), dtype=np.float32))[0, 0])
    a = collections.defaultdict(list)
    for tree_id, est in enumerate(model.estimators_[:, 0]):
        t = est.tree_
        for node in range(t.node_count):
            a["nodes_treeids"].append(tree_id)
            a["nodes_nodeids"].append(node)
            leaf = t.children_left[node] == -1
            a["nodes_featureids"].append(0 if leaf else int(t.feature[node]))
            a["nodes_values"].append(0.0 if leaf else float32_at_most(float(t.threshold[node])))
            a["nodes_modes"].append("LEAF" if leaf else "BRANCH_LEQ")
            a["nodes_truenodeids"].append(0 if leaf else int(t.children_left[node]))
            a["nodes_falsenodeids"].append(0 if leaf else int(t.children_right[node]))
            a["nodes_missing_value_tracks_true"].append(0)
            if leaf:
                a["class_treeids"].append(tree_id)
                a["class_nodeids"].append(node)
                a["class_ids"].append(0)
                a["class_weights"].append(float(t.value[node][0][0]) * model.learning_rate)
    node = helper.make_node(
        "TreeEnsembleClassifier", ["features"], ["label", "probabilities"], domain="ai.onnx.ml",
        classlabels_int64s=[0, 1], post_transform="LOGISTIC", base_values=[base], **a)
    graph = helper.make_graph(
        [node], "zuvo_pe_model",
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, [None, n_features])],
        [helper.make_tensor_value_info("label", TensorProto.INT64, [None]),
         helper.make_tensor_value_info("probabilities", TensorProto.FLOAT, [None, 2])])
    m = helper.make_model(graph, producer_name="zuvo-training",
                          opset_imports=[helper.make_opsetid("", 17), helper.make_opsetid("ai.onnx.ml", 3)])
    m.ir_version = 8
    onnx.checker.check_model(m)
    onnx.save(m, path)
    return a, base


def onnx_probability(arrays, base, X):
    """The exported ensemble evaluated the way the runtime does (float32
    comparisons), to check the export against scikit-learn."""
    trees = collections.defaultdict(dict)
    for i, tree in enumerate(arrays["nodes_treeids"]):
        trees[tree][arrays["nodes_nodeids"][i]] = i
    leaf_weight = {(t, n): w for t, n, w in zip(arrays["class_treeids"], arrays["class_nodeids"],
                                                arrays["class_weights"])}
    out = np.zeros(len(X))
    for r, row in enumerate(X):
        score = base
        for tree, nodes in trees.items():
            n = 0
            while arrays["nodes_modes"][nodes[n]] != "LEAF":
                i = nodes[n]
                go_true = row[arrays["nodes_featureids"][i]] <= np.float32(arrays["nodes_values"][i])
                n = arrays["nodes_truenodeids"][i] if go_true else arrays["nodes_falsenodeids"][i]
            score += leaf_weight[(tree, n)]
        out[r] = 1.0 / (1.0 + np.exp(-score))
    return out


def rates(p, threshold):
    return float((p >= threshold).mean()) if len(p) else float("nan")


def load_onnx_ensemble(path):
    """The tree arrays and base value of an exported model, for scoring it
    the way the runtime does."""
    model = onnx.load(path)
    node = next(n for n in model.graph.node if n.op_type == "TreeEnsembleClassifier")
    arrays = {}
    for attr in node.attribute:
        value = helper.get_attribute_value(attr)
        if isinstance(value, list):
            value = [v.decode() if isinstance(v, bytes) else v for v in value]
        arrays[attr.name] = value
    return arrays, float(arrays["base_values"][0])


def folds_of(groups, k, seed):
    """Groups dealt into k folds: a group's files are all in one fold."""
    order = sorted(groups)
    np.random.RandomState(seed).shuffle(order)
    return [set(order[i::k]) for i in range(k)]


def check_split(train, test):
    both = {s["group"] for s in train} & {s["group"] for s in test}
    if both:
        sys.exit(f"train: groups on both sides of a split: {sorted(both)}")


def cross_validate(samples, k, seed):
    """Scores of every file from a model that never saw the file's group.
    Benign sources and malicious-like families are dealt into folds apart,
    so every fold holds out both."""
    benign = {s["group"] for s in samples if s["label"] == 0}
    malicious = {s["group"] for s in samples if s["label"] == 1}
    folds = [b | m for b, m in zip(folds_of(benign, k, seed), folds_of(malicious, k, seed + 1))]
    p = np.full(len(samples), np.nan)
    splits = []
    for held in folds:
        train_idx = [j for j, s in enumerate(samples) if s["group"] not in held]
        test_idx = [j for j, s in enumerate(samples) if s["group"] in held]
        check_split([samples[j] for j in train_idx], [samples[j] for j in test_idx])
        splits.append((train_idx, test_idx))
    # Two folds at a time (the machines this runs on have two cores).
    global FOLD_SAMPLES
    FOLD_SAMPLES = samples
    with multiprocessing.get_context("fork").Pool(2) as pool:
        for (_, test_idx), scores in zip(splits, pool.map(score_fold, splits)):
            p[test_idx] = scores
    return p, folds


FOLD_SAMPLES = []


def score_fold(split):
    train_idx, test_idx = split
    train = [FOLD_SAMPLES[j] for j in train_idx]
    names = vocabulary(train)
    Xtr, ytr = matrix(train, names)
    Xte, _ = matrix([FOLD_SAMPLES[j] for j in test_idx], names)
    scores = fit(Xtr, ytr, class_weights(train)).predict_proba(Xte)[:, 1]
    print(f"train: fold of {len(test_idx)} held-out files scored", file=sys.stderr)
    return scores


def table(samples, columns):
    """Per-group rows: detection (malicious-like) or false positives (benign)
    at 80 and 50, for each named score column."""
    y = np.array([s["label"] for s in samples])
    groups = sorted({(s["label"], s["group"]) for s in samples}, key=lambda g: (-g[0], g[1]))
    head = "| group | class | files | " + " | ".join(f"{c} >= 80 | {c} >= 50" for c in columns) + " |"
    lines = [head, "|" + "---|" * (3 + 2 * len(columns))]

    def row(label, title, mask):
        cells = []
        for c in columns.values():
            cells += [f"{rates(c[mask], 0.8):.1%} ({int((c[mask] >= 0.8).sum())})",
                      f"{rates(c[mask], 0.5):.1%}"]
        cls = "malicious-like" if label else "benign"
        lines.append(f"| {title} | {cls} | {int(mask.sum())} | " + " | ".join(cells) + " |")

    for label, group in groups:
        row(label, group, np.array([s["group"] == group and s["label"] == label for s in samples]))
    real = np.array([s["label"] == 0 and not s["group"].startswith("synthetic-") for s in samples])
    row(0, "**all real benign**", real)
    row(0, "**all synthetic benign**", (y == 0) & ~real)
    row(1, "**all malicious-like**", y == 1)
    return lines


def evaluate(samples, k, seed, baseline):
    p, folds = cross_validate(samples, k, seed)
    y = np.array([s["label"] for s in samples])
    columns = {"new": p}
    if baseline is not None:
        columns["old"] = baseline
    lines = [f"Grouped {k}-fold evaluation: benign sources and malicious-like families are dealt "
             f"into {k} folds; each file is scored by a model trained without its whole group "
             f"(same features and settings as the shipped model). Folds: " +
             "; ".join(", ".join(sorted(f)) for f in folds) + ".\n",
             "Cells: share of files at or above the score (count at 80). Malware is reported at "
             "80, Suspicious (enhanced mode) at 50. `old` is the previously shipped model scored on "
             "the same files (it had seen some benign sources, and none of these families, in "
             "training).\n"]
    for name, c in columns.items():
        lines.append(f"ROC AUC ({name}): **{roc_auc_score(y, c):.4f}**; real benign only against "
                     f"all malicious-like: "
                     f"{roc_auc_score(y[(y == 1) | real_mask(samples)], c[(y == 1) | real_mask(samples)]):.4f}\n")
    lines += table(samples, columns)
    worst = sorted(((p[i], samples[i]["path"]) for i in range(len(samples)) if y[i] == 0), reverse=True)[:8]
    lines.append("\nHighest-scoring held-out benign files (new):\n")
    for score, path in worst:
        lines.append(f"- {int(score * 100)}: `{os.path.relpath(path, os.path.dirname(os.path.dirname(path)))}`")
    missed = collections.Counter(s["group"] for i, s in enumerate(samples) if y[i] == 1 and p[i] < 0.5)
    return "\n".join(lines), p


def real_mask(samples):
    return np.array([s["label"] == 0 and not s["group"].startswith("synthetic-") for s in samples])


def export_bytes(samples, tmp):
    """The exported model's bytes for a model trained on `samples`."""
    names = vocabulary(samples)
    X, y = matrix(samples, names)
    export(fit(X, y, class_weights(samples)), len(names), tmp)
    with open(tmp, "rb") as f:
        return f.read()


def check_reproducible(samples, tmp_dir):
    """One seed, one model: train twice on a small subset and compare bytes."""
    rng = np.random.RandomState(5)
    pick = []
    for label in (0, 1):
        idx = [i for i, s in enumerate(samples) if s["label"] == label]
        pick += list(rng.choice(idx, size=min(150, len(idx)), replace=False))
    subset = [samples[i] for i in sorted(pick)]
    first = export_bytes(subset, os.path.join(tmp_dir, "first.onnx"))
    second = export_bytes(subset, os.path.join(tmp_dir, "second.onnx"))
    if first != second:
        sys.exit("train: two runs with one seed gave different model bytes")
    print(f"train: same seed, same model bytes ({len(first)} bytes)", file=sys.stderr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--features", required=True)
    ap.add_argument("--benign", required=True)
    ap.add_argument("--malicious", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--report")
    ap.add_argument("--expected", help="write path and expected score of some files here")
    ap.add_argument("--folds", type=int, default=0, help="grouped folds for the evaluation (0: none)")
    ap.add_argument("--baseline", help="a previous model folder to score beside the new model")
    ap.add_argument("--work", default="/tmp")
    args = ap.parse_args()

    samples = load(args.features, [(0, args.benign), (1, args.malicious)])
    baseline = None
    if args.baseline and os.path.exists(os.path.join(args.baseline, "model.onnx")):
        arrays, base = load_onnx_ensemble(os.path.join(args.baseline, "model.onnx"))
        with open(os.path.join(args.baseline, "features.json")) as f:
            old_names = json.load(f)
        baseline = onnx_probability(arrays, base, matrix(samples, old_names)[0])
    check_reproducible(samples, args.work)

    report = ["# Model evaluation", "",
              f"Generated by `training/train.py` on {datetime.date.today().isoformat()}.", ""]
    groups = collections.Counter((s["label"], s["group"]) for s in samples)
    report.append("Corpus (files with a feature record):\n")
    report.append("| group | class | files |")
    report.append("|---|---|---|")
    for (label, group), count in sorted(groups.items()):
        report.append(f"| {group} | {'malicious-like' if label else 'benign'} | {count} |")
    report.append("")
    if args.folds:
        report.append("## Held-out evaluation\n")
        report.append(evaluate(samples, args.folds, PARAMS["random_state"], baseline)[0])
        report.append("")

    names = vocabulary(samples)
    X, y = matrix(samples, names)
    model = fit(X, y, class_weights(samples))
    os.makedirs(args.out, exist_ok=True)
    model_path = os.path.join(args.out, "model.onnx")
    arrays, base = export(model, len(names), model_path)
    with open(os.path.join(args.out, "features.json"), "w") as f:
        json.dump(names, f, indent=0)
        f.write("\n")
    # The export must answer as scikit-learn does.
    check = X[np.random.RandomState(3).choice(len(X), size=min(200, len(X)), replace=False)]
    diff = np.abs(onnx_probability(arrays, base, check) - model.predict_proba(check)[:, 1]).max()
    if diff > 1e-6:
        sys.exit(f"train: exported model differs from scikit-learn by {diff}")
    train_p = model.predict_proba(X)[:, 1]
    if args.expected:
        with open(args.expected, "w") as f:
            for i in range(0, len(samples), max(1, len(samples) // 400)):
                f.write(f"{samples[i]['path']}\t{int(train_p[i] * 100)}\n")
    report.append("## Shipped model\n")
    report.append(f"Trained on all {len(samples)} files; {len(names)} features "
                  f"({len(names) - DLL_BUCKETS - API_BUCKETS} named, {DLL_BUCKETS} DLL-name buckets, "
                  f"{API_BUCKETS} function-name buckets); {PARAMS['n_estimators']} trees of depth "
                  f"{PARAMS['max_depth']}; {os.path.getsize(model_path) // 1024} KiB. Export checked "
                  f"against scikit-learn: largest probability difference {diff:.2e}. On its own "
                  f"training files: false positives {rates(train_p[y == 0], 0.8):.2%}, detection "
                  f"{rates(train_p[y == 1], 0.8):.2%} (score >= 80).\n")
    # Files the shipped model was trained on, by group: what it makes of the
    # kinds of files it has seen (the held-out table above is the fairer
    # figure).
    report.append("Trained-on files at or above 80, by group: " + "; ".join(
        f"{group} {int((train_p[m] >= 0.8).sum())} of {int(m.sum())}"
        for group, m in ((g, np.array([s["group"] == g for s in samples]))
                         for g in sorted({s["group"] for s in samples}))) + ".\n")
    importances = sorted(zip(model.feature_importances_, names), reverse=True)[:15]
    report.append("Most used features: " + ", ".join(f"`{n}`" for _, n in importances) + ".\n")
    text = "\n".join(report)
    print(text)
    if args.report:
        with open(args.report, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
