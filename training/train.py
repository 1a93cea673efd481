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
}
DLL_NAMES = 64
API_NAMES_PER_CLASS = 128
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


def fit(X, y):
    # Both classes weigh the same in total, however many files each has.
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


def evaluate(samples, names, holdout_benign, holdout_malicious):
    train = [s for s in samples if s["group"] not in holdout_benign | holdout_malicious]
    test = [s for s in samples if s["group"] in holdout_benign | holdout_malicious]
    names = vocabulary(train)
    Xtr, ytr = matrix(train, names)
    Xte, yte = matrix(test, names)
    model = fit(Xtr, ytr)
    p = model.predict_proba(Xte)[:, 1]
    lines = []
    lines.append(f"Trained on {len(train)} files ({int(ytr.sum())} malicious-like, {int((1 - ytr).sum())} benign) "
                 f"from the groups {', '.join(sorted({s['group'] for s in train}))}; evaluated on "
                 f"{len(test)} files of the held-out groups.\n")
    if len(set(yte)) == 2:
        lines.append(f"ROC AUC on the held-out files: **{roc_auc_score(yte, p):.4f}**\n")
    lines.append("| held-out group | class | files | score >= 80 (Malware) | score >= 50 (Suspicious, enhanced mode) |")
    lines.append("|---|---|---|---|---|")
    for group in sorted({s["group"] for s in test}):
        mask = np.array([s["group"] == group for s in test])
        cls = "malicious-like" if yte[mask][0] == 1 else "benign"
        what = "detection" if cls == "malicious-like" else "false positives"
        lines.append(f"| {group} | {cls} | {mask.sum()} | {what} {rates(p[mask], 0.8):.2%} | "
                     f"{what} {rates(p[mask], 0.5):.2%} |")
    benign = yte == 0
    lines.append(f"| **all benign** | benign | {benign.sum()} | false positives {rates(p[benign], 0.8):.2%} | "
                 f"false positives {rates(p[benign], 0.5):.2%} |")
    lines.append(f"| **all malicious-like** | malicious-like | {(~benign).sum()} | detection "
                 f"{rates(p[~benign], 0.8):.2%} | detection {rates(p[~benign], 0.5):.2%} |")
    worst = sorted(((p[i], test[i]["path"]) for i in range(len(test)) if yte[i] == 0), reverse=True)[:5]
    lines.append("\nHighest-scoring held-out benign files:\n")
    for score, path in worst:
        lines.append(f"- {int(score * 100)}: `{os.path.relpath(path, os.path.dirname(os.path.dirname(path)))}`")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--features", required=True)
    ap.add_argument("--benign", required=True)
    ap.add_argument("--malicious", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--report")
    ap.add_argument("--expected", help="write path and expected score of some files here")
    ap.add_argument("--holdout-benign", default="")
    ap.add_argument("--holdout-malicious", default="")
    args = ap.parse_args()

    samples = load(args.features, [(0, args.benign), (1, args.malicious)])
    holdout_b = {g for g in args.holdout_benign.split(",") if g}
    holdout_m = {g for g in args.holdout_malicious.split(",") if g}

    report = ["# Model evaluation", "",
              f"Generated by `training/train.py` on {datetime.date.today().isoformat()}.", ""]
    groups = collections.Counter((s["label"], s["group"]) for s in samples)
    report.append("Corpus (files with a feature record):\n")
    report.append("| group | class | files |")
    report.append("|---|---|---|")
    for (label, group), count in sorted(groups.items()):
        report.append(f"| {group} | {'malicious-like' if label else 'benign'} | {count} |")
    report.append("")
    if holdout_b or holdout_m:
        report.append("## Held-out evaluation\n")
        report.append(evaluate(samples, None, holdout_b, holdout_m))
        report.append("")

    names = vocabulary(samples)
    X, y = matrix(samples, names)
    model = fit(X, y)
    os.makedirs(args.out, exist_ok=True)
    model_path = os.path.join(args.out, "model.onnx")
    arrays, base = export(model, len(names), model_path)
    with open(os.path.join(args.out, "features.json"), "w") as f:
        json.dump(names, f, indent=0)
        f.write("\n")
    # The export must answer as scikit-learn does.
    check = X[:: max(1, len(X) // 300)]
    diff = np.abs(onnx_probability(arrays, base, check) - model.predict_proba(check)[:, 1]).max()
    if diff > 1e-4:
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
    importances = sorted(zip(model.feature_importances_, names), reverse=True)[:15]
    report.append("Most used features: " + ", ".join(f"`{n}`" for _, n in importances) + ".\n")
    text = "\n".join(report)
    print(text)
    if args.report:
        with open(args.report, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
