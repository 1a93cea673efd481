#!/usr/bin/python3
"""Trains the model classifier and writes the engine's model folder.

Input: feature lines from `zuvofeatures` and one corpus table (corpus.py)
that gives each file its class, source, author, tool chain and family. The
model is a gradient-boosted tree ensemble (XGBoost), exported by hand as
an ONNX ai.onnx.ml TreeEnsembleClassifier (ml opset 3, IR 8) whose second
output is the [1, 2] probability tensor.

    train.py --features FEATURES.jsonl --corpus CORPUS.tsv --out PROPERTIES_DIR
             [--report REPORT.md] [--evaluate]

With --evaluate, three models are first scored on held-out groups: the
shipped feature set (with capability columns), the same without them, and
one on tool-chain features alone; whole authors, whole tool chains and whole
benign sources are held out in turn. The model written is then trained on
everything.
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
import xgboost
from onnx import TensorProto, helper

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
# Features that mainly say which compiler and linker made a file: the Rich
# header, linker and header versions, section names (hashed) and alignment,
# header sizes and stack/heap defaults, timestamps, debug directories, the
# C runtime DLLs, the hash buckets of imported names (most of whose weight
# is the runtime's own functions), and the layout features below. Left out of the shipped model so
# that none of them can decide, alone or together; the evaluation trains a
# model on them alone to show what they would have carried.
TOOLCHAIN_NAMES = {
    "HasRichHeader", "RichHeaderCount", "MajorLinkerVersion", "MinorLinkerVersion",
    "MajorOperatingSystemVersion", "MinorOperatingSystemVersion", "MajorSubsystemVersion",
    "MinorSubsystemVersion", "MajorImageVersion", "MinorImageVersion", "TimeDateStamp",
    "HasInvalidTimestamp", "SectionAlignment", "FileAlignment", "SizeOfHeaders",
    "SizeOfOptionalHeader", "SizeOfStackReserve", "SizeOfStackCommit", "SizeOfHeapReserve",
    "SizeOfHeapCommit", "ImageBase", "LoaderFlags", "NumberOfRvaAndSizes", "PointerToSymbolTable",
    "NumberOfSymbols", "CheckSum", "DebugCount",
}
TOOLCHAIN_PREFIXES = ("SectionHash_", "DllHash_", "ApiHash_",
                      # The layout a compiler and linker give a file: byte and
                      # string-length histograms, section characteristics and
                      # size statistics, data directory and header sizes. Held
                      # out authors showed these learning the writer and the
                      # tool chain rather than what a program does.
                      "ByteHist_", "ByteEnt_", "StringHist_", "Char_", "DataDirectory_",
                      "SectionMin", "SectionMax", "SectionMean", "SizeOf")
RUNTIME_DLLS = ("msvcrt", "msvcp", "vcruntime", "ucrtbase", "api-ms-win-crt", "libgcc", "libstdc++",
                "libwinpthread", "mscoree")


# Imported names of the C runtime (all lower case: `_lock`, `vfprintf`,
# `calloc`) say which runtime a compiler links, not what a program does;
# the lower-case socket functions are the exception.
SOCKET_FUNCTIONS = {"socket", "connect", "send", "recv", "bind", "listen", "accept", "closesocket",
                    "inet_addr", "inet_ntoa", "htons", "htonl", "ntohs", "ntohl", "getaddrinfo",
                    "freeaddrinfo", "gethostbyname", "gethostname", "select", "sendto", "recvfrom",
                    "ioctlsocket", "shutdown", "setsockopt", "getsockopt"}


def is_runtime_function(api):
    return api == api.lower() and api not in SOCKET_FUNCTIONS


def is_toolchain_feature(name):
    if name in TOOLCHAIN_NAMES or name.startswith(TOOLCHAIN_PREFIXES):
        return True
    if name.startswith("Api_"):
        return is_runtime_function(name[4:])
    return name.startswith("Dll_") and name[4:].lower().startswith(RUNTIME_DLLS)


# Feature sets the evaluation compares: the shipped one, the same without the
# capability columns, and the tool-chain features alone.
FEATURE_SETS = ("full", "no-caps", "toolchain-only")


def keep_feature(name, feature_set):
    if feature_set == "toolchain-only":
        return is_toolchain_feature(name)
    if is_toolchain_feature(name):
        return False
    return feature_set == "full" or not name.startswith("Cap_")


DLL_NAMES = 64
API_NAMES_PER_CLASS = 192
DLL_BUCKETS, DLL_PAD = 128, 3
API_BUCKETS, API_PAD = 1024, 4
# Three models of 300 trees of depth 5, 80% of the files per tree and 15% of
# the columns per split (XGBoost's histogram method, one thread: the same
# bytes on every run), one per seed, their margins averaged: single models
# of different seeds disagreed on tens of held-out files. Compared on
# held-out authors, tool chains and sources with scikit-learn's gradient
# boosting of the same shape, histogram boosting, deeper and shallower
# trees, more columns per split, slower learning, stronger regularisation
# and other weightings: none found clearly more, and these kept every
# held-out real benign file below 80.
PARAMS = dict(n_estimators=300, max_depth=5, learning_rate=0.1, subsample=0.8, colsample_bynode=0.15,
              tree_method="hist", n_jobs=1)
SEED = 20240601
BAG_SEEDS = (SEED, 2, 3)


def crc32(text):
    import zlib
    return zlib.crc32(text.encode("utf-8")) & 0xFFFFFFFF


def load(features_path, corpus):
    """Samples: dicts with path, label, group (the source), author,
    toolchain, family, base, dlls, apis."""
    wanted = {}
    with open(corpus) as f:
        header = next(f).rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            wanted[row["path"]] = row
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
            meta = wanted[row["path"]]
            samples.append({"path": row["path"], "label": int(meta["class"] == "malicious"),
                            "group": meta["source"], "author": meta["author"],
                            "toolchain": meta["toolchain"], "family": meta["family"],
                            "base": row["features"], "dlls": row["dlls"], "apis": row["apis"]})
    print(f"train: {len(samples)} samples, {skipped} without a feature record", file=sys.stderr)
    return samples


# A function that nearly every real program of one tool chain imports,
# whatever the program does, belongs to that tool chain's runtime (mingw-w64's
# critical sections and TLS, Go's thread and timer calls, MSVC's and Rust's
# start-up): as a column it says which compiler built a file, so it is a
# tool-chain feature. The capability columns still see every function.
RUNTIME_IMPORT_SHARE = 0.75
RUNTIME_IMPORT_MIN_FILES = 10


def runtime_imports(samples):
    by_chain = collections.defaultdict(list)
    for s in samples:
        if s["label"] == 0 and s["author"] == "-":
            by_chain[s["toolchain"]].append(s)
    names = set()
    for files in by_chain.values():
        if len(files) < RUNTIME_IMPORT_MIN_FILES:
            continue
        count = collections.Counter(a for s in files for a in set(s["apis"]))
        names.update(a for a, n in count.items() if n >= RUNTIME_IMPORT_SHARE * len(files))
    return names


def vocabulary(samples, feature_set="full"):
    base = []
    seen = set()
    for s in samples:
        for name in s["base"]:
            if name not in seen and name not in EXCLUDED:
                seen.add(name)
                base.append(name)
    base = [n for n in base if keep_feature(n, feature_set)]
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
    runtime = runtime_imports(samples)

    def kept(name):
        if name in base:
            return True
        if name.startswith("Api_") and name[4:] in runtime:
            return feature_set == "toolchain-only"
        return keep_feature(name, feature_set)

    return [n for n in names if kept(n)]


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
    """The malicious-like samples together weigh twice as much as our own
    benign programs together, and each author's share of either is the same,
    so neither one author's style nor one tool chain can stand for a class. The
    real benign files lead (REAL_OVER_SYNTHETIC), shared among their sources
    by the square root of each source's size. Without synthetic benign files
    the two classes weigh the same in total."""
    y = np.array([s["label"] for s in samples])
    groups = np.array([s["group"] for s in samples])
    authors = np.array([s["author"] for s in samples])
    synthetic = (y == 0) & (authors != "-")
    real = (y == 0) & ~synthetic
    w = np.zeros(len(samples))

    def share(mask, total):
        names = sorted(set(authors[mask]))
        for a in names:
            m = mask & (authors == a)
            w[m] = total / len(names) / m.sum()

    # Twice the synthetic benign weight: held out, a weight of one let too
    # few unseen authors' programs reach 80, and real benign files stayed at
    # none either way.
    share(y == 1, 2.0)
    if synthetic.any():
        share(synthetic, 1.0)
    real_total = REAL_OVER_SYNTHETIC if synthetic.any() else 1.0
    sizes = collections.Counter(groups[real])
    norm = sum(n ** REAL_SOURCE_EXPONENT for n in sizes.values())
    for group, n in sizes.items():
        w[real & (groups == group)] = real_total * n ** REAL_SOURCE_EXPONENT / norm / n
    return w * len(y) / w.sum()


def monotone_constraints(names):
    """A capability may only raise the score: with it the model cannot learn
    that a program which can do more is the more benign, a trait of our
    authors' benign programs rather than of programs in general, nor explain
    a detection by a capability the file lacks."""
    return "(" + ",".join("1" if n.startswith("Cap_") else "0" for n in names) + ")"


def fit(X, y, weights, names):
    """One model per seed of BAG_SEEDS."""
    models = []
    for seed in BAG_SEEDS:
        model = xgboost.XGBClassifier(monotone_constraints=monotone_constraints(names), random_state=seed,
                                      **PARAMS)
        model.fit(X, y, sample_weight=weights)
        models.append(model)
    return models


def predict(models, X):
    """The class-1 probability of the averaged margin."""
    margin = sum(m.predict(X, output_margin=True).astype(np.float64) for m in models) / len(models)
    return 1.0 / (1.0 + np.exp(-margin))


def total_gains(models, n_features):
    """Each column's share of the ensemble's whole splitting gain (XGBoost's
    own importances average the gain per split, which ranks a column split
    on once above one the trees lean on throughout)."""
    gain = np.zeros(n_features)
    for model in models:
        for key, value in model.get_booster().get_score(importance_type="total_gain").items():
            gain[int(key[1:])] += value
    return gain / gain.sum() if gain.sum() > 0 else gain


def float32_at_most(value):
    """The largest float32 not above `value` (x <= t with x float32 then
    means the same as in double precision)."""
    f = np.float32(value)
    if float(f) > value:
        f = np.nextafter(f, np.float32(-np.inf))
    return float(f)


def tree_nodes(models):
    """The trees of all models as one ensemble, each as (leaf, feature,
    threshold, left, right, value) per node, with the learning rate and the
    share of the average already in the leaf values, and the margin every
    tree adds to. XGBoost goes left when x < t; for a float32 x that is
    x <= the float32 just below t."""
    trees, base = [], 0.0
    for model in models:
        learner = json.loads(bytes(model.get_booster().save_raw("json")))["learner"]
        for t in learner["gradient_booster"]["model"]["trees"]:
            left, right, value = t["left_children"], t["right_children"], t["split_conditions"]
            trees.append([(left[i] == -1, int(t["split_indices"][i]),
                           float(np.nextafter(np.float32(value[i]), np.float32(-np.inf))),
                           int(left[i]), int(right[i]), float(value[i]) / len(models))
                          for i in range(len(left))])
        p = float(learner["learner_model_param"]["base_score"])
        base += float(np.log(p / (1 - p))) / len(models)
    return trees, base


def export(models, n_features, path):
    trees, base = tree_nodes(models)
    a = collections.defaultdict(list)
    for tree_id, nodes in enumerate(trees):
        for node, (leaf, feature, threshold, left, right, value) in enumerate(nodes):
            a["nodes_treeids"].append(tree_id)
            a["nodes_nodeids"].append(node)
            a["nodes_featureids"].append(0 if leaf else feature)
            a["nodes_values"].append(0.0 if leaf else float32_at_most(threshold))
            a["nodes_modes"].append("LEAF" if leaf else "BRANCH_LEQ")
            a["nodes_truenodeids"].append(0 if leaf else left)
            a["nodes_falsenodeids"].append(0 if leaf else right)
            a["nodes_missing_value_tracks_true"].append(0)
            if leaf:
                a["class_treeids"].append(tree_id)
                a["class_nodeids"].append(node)
                a["class_ids"].append(0)
                a["class_weights"].append(value)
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
    comparisons), to check the export against XGBoost."""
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


def check_split(train, test, key):
    both = {s[key] for s in train} & {s[key] for s in test}
    if both:
        sys.exit(f"train: {key} groups on both sides of a split: {sorted(both)}")


# Tool chains held out one at a time: every one the synthetic programs use.
HELD_OUT_TOOLCHAINS = ("gcc64", "gcc32", "clang64", "mcs", "go64", "go32", "rust", "upx")
SOURCE_FOLDS = 8


def splits(samples, seed):
    """(axis, held-out name, train indices, test indices) for each split:
    one author out, one tool chain out, real benign sources dealt into
    SOURCE_FOLDS folds (each fold's sources held out whole). Every split is
    checked: no value of its axis is on both sides."""
    out = []
    authors = sorted({s["author"] for s in samples if s["author"] != "-"})
    for a in authors:
        out.append(("author", a, "author", lambda s, a=a: s["author"] == a))
    chains = [c for c in HELD_OUT_TOOLCHAINS if any(s["toolchain"] == c for s in samples)]
    for c in chains:
        out.append(("toolchain", c, "toolchain", lambda s, c=c: s["toolchain"] == c))
    real = sorted({s["group"] for s in samples if s["label"] == 0 and s["author"] == "-"})
    for i, fold in enumerate(folds_of(real, SOURCE_FOLDS, seed)):
        out.append(("source", f"fold {i + 1}", "group", lambda s, f=fold: s["group"] in f))
    result = []
    for axis, name, key, held in out:
        test = [j for j, s in enumerate(samples) if held(s)]
        train = [j for j, s in enumerate(samples) if not held(s)]
        check_split([samples[j] for j in train], [samples[j] for j in test], key)
        result.append((axis, name, train, test))
    return result


FOLD_SAMPLES = []


def score_split(job):
    feature_set, train_idx, test_idx = job
    train = [FOLD_SAMPLES[j] for j in train_idx]
    names = vocabulary(train, feature_set)
    Xtr, ytr = matrix(train, names)
    Xte, _ = matrix([FOLD_SAMPLES[j] for j in test_idx], names)
    return predict(fit(Xtr, ytr, class_weights(train), names), Xte)


def held_out_scores(samples, seed, jobs):
    """For each feature set and split, the held-out files' scores."""
    global FOLD_SAMPLES
    FOLD_SAMPLES = samples
    plan = splits(samples, seed)
    work = [(fs, tr, te) for fs in FEATURE_SETS for (_, _, tr, te) in plan]
    with multiprocessing.get_context("fork").Pool(jobs) as pool:
        scores = pool.map(score_split, work, chunksize=1)
    result = {}
    for (fs, _, te), p in zip(work, scores):
        result.setdefault(fs, []).append(p)
    print(f"train: {len(work)} held-out models scored", file=sys.stderr)
    return plan, result


def count(p, threshold):
    return int((p >= threshold).sum())


def cell(p):
    """detected (or flagged) / total at 80 and at 50."""
    if not len(p):
        return "-", "-"
    return f"{count(p, 0.8)}/{len(p)}", f"{count(p, 0.5)}/{len(p)}"


def split_tables(samples, plan, scores, baseline):
    """Markdown: per held-out group, per class kind, per feature set."""
    columns = list(FEATURE_SETS) + (["old model"] if baseline is not None else [])
    head = ("| held out | files | " +
            " | ".join(f"{c} >= 80 | {c} >= 50" for c in columns) + " |")
    rule = "|" + "---|" * (2 + 2 * len(columns))
    lines = []
    kinds = (("malicious-like detected", lambda s: s["label"] == 1),
             ("synthetic benign flagged", lambda s: s["label"] == 0 and s["author"] != "-"),
             ("real benign flagged", lambda s: s["label"] == 0 and s["author"] == "-"))
    summary = {}
    for axis, title in (("author", "Leave one author out"), ("toolchain", "Leave one tool chain out"),
                        ("source", "Leave one source out")):
        lines += [f"\n### {title}\n", head, rule]
        for i, (ax, name, _, test) in enumerate(plan):
            if ax != axis:
                continue
            by_group = {}
            if axis == "source":
                # One row per held-out source of the fold.
                for k, j in enumerate(test):
                    by_group.setdefault(samples[j]["group"], []).append(k)
            else:
                by_group[name] = list(range(len(test)))
            for group, ks in sorted(by_group.items()):
                for kind, pred in kinds:
                    sel = [k for k in ks if pred(samples[test[k]])]
                    if not sel:
                        continue
                    cells = []
                    for c in FEATURE_SETS:
                        p = scores[c][i][sel]
                        cells += cell(p)
                        summary.setdefault((axis, kind, c), []).append(p)
                    if baseline is not None:
                        p = baseline[[test[k] for k in sel]]
                        cells += cell(p)
                        summary.setdefault((axis, kind, "old model"), []).append(p)
                    lines.append(f"| {group}: {kind} | {len(sel)} | " + " | ".join(cells) + " |")
        for kind, _ in kinds:
            if (axis, kind, FEATURE_SETS[0]) not in summary:
                continue
            cells = []
            for c in columns:
                cells += cell(np.concatenate(summary[(axis, kind, c)]))
            n = len(np.concatenate(summary[(axis, kind, FEATURE_SETS[0])]))
            lines.append(f"| **all: {kind}** | {n} | " + " | ".join(f"**{x}**" for x in cells) + " |")
    return lines


def evaluate(samples, seed, baseline, jobs):
    plan, scores = held_out_scores(samples, seed, jobs)
    lines = ["Every file below is scored by a model that never saw its group: one author's "
             "programs (malicious-like and benign) held out at a time; every file one tool chain "
             "built held out at a time (synthetic and real); the real benign sources dealt into "
             f"{SOURCE_FOLDS} folds, each fold's sources held out whole. The run stops when a "
             "group is on both sides of a split.\n",
             "Cells: files at or above the score / files, at 80 (Malware) and 50 (Suspicious). "
             "`full` is the shipped feature set (capability columns, no tool-chain features); "
             "`no-caps` the same without the capability columns; `toolchain-only` a model "
             "trained on the tool-chain features alone (Rich header, linker and header versions, "
             "section names and alignment, timestamps, debug directories, C runtime DLLs, "
             "hash buckets of imported names, byte and string histograms, section and header "
             "size statistics); `old model` the previously shipped model, not "
             "retrained, scored on the same files (it was trained on some of them).\n"]
    lines += split_tables(samples, plan, scores, baseline)
    # The strongest held-out benign scores of the shipped feature set.
    worst = []
    for i, (axis, _, _, test) in enumerate(plan):
        for k, j in enumerate(test):
            if samples[j]["label"] == 0:
                worst.append((float(scores["full"][i][k]), axis, samples[j]))
    worst.sort(key=lambda t: -t[0])
    lines.append("\nHighest-scoring held-out benign files (full):\n")
    for score, axis, s in worst[:12]:
        lines.append(f"- {int(score * 100)} ({axis} split): `{s['group']}` "
                     f"{s['toolchain']} `{os.path.basename(s['path'])}`")
    return "\n".join(lines)


def real_mask(samples):
    return np.array([s["label"] == 0 and not s["group"].startswith("synthetic-") for s in samples])


def export_bytes(samples, tmp):
    """The exported model's bytes for a model trained on `samples`."""
    names = vocabulary(samples)
    X, y = matrix(samples, names)
    export(fit(X, y, class_weights(samples), names), len(names), tmp)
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
    ap.add_argument("--corpus", required=True, help="corpus table from corpus.py")
    ap.add_argument("--out", required=True)
    ap.add_argument("--report")
    ap.add_argument("--expected", help="write path and expected score of some files here")
    ap.add_argument("--evaluate", action="store_true", help="score held-out authors, tool chains and sources")
    ap.add_argument("--jobs", type=int, default=4, help="models trained at once in the evaluation")
    ap.add_argument("--baseline", help="a previous model folder to score beside the new model")
    ap.add_argument("--work", default="/tmp")
    args = ap.parse_args()

    samples = load(args.features, args.corpus)
    baseline = None
    if args.baseline and os.path.exists(os.path.join(args.baseline, "model.onnx")):
        arrays, base = load_onnx_ensemble(os.path.join(args.baseline, "model.onnx"))
        with open(os.path.join(args.baseline, "features.json")) as f:
            old_names = json.load(f)
        baseline = onnx_probability(arrays, base, matrix(samples, old_names)[0])

    report = ["# Model evaluation", "",
              f"Generated by `training/train.py` on {datetime.date.today().isoformat()}.", ""]
    report.append(f"Corpus: {len(samples)} files with a feature record.\n")
    for key, title in (("author", "author (synthetic programs; `-` real files)"), ("toolchain", "tool chain"),
                       ("group", "source")):
        counts = collections.Counter((s[key], s["label"]) for s in samples)
        report.append(f"By {title}:\n")
        report.append("| " + key + " | malicious-like | benign |")
        report.append("|---|---|---|")
        for value in sorted({k for k, _ in counts}):
            report.append(f"| {value} | {counts[(value, 1)]} | {counts[(value, 0)]} |")
        report.append("")
    if args.evaluate:
        report.append("## Held-out evaluation\n")
        report.append(evaluate(samples, SEED, baseline, args.jobs))
        report.append("")
    # Only after the evaluation's worker processes: XGBoost's OpenMP threads,
    # once started in this process, hang the children it forks.
    check_reproducible(samples, args.work)

    names = vocabulary(samples, "full")
    X, y = matrix(samples, names)
    model = fit(X, y, class_weights(samples), names)
    os.makedirs(args.out, exist_ok=True)
    model_path = os.path.join(args.out, "model.onnx")
    arrays, base = export(model, len(names), model_path)
    with open(os.path.join(args.out, "features.json"), "w") as f:
        json.dump(names, f, indent=0)
        f.write("\n")
    # The export must answer as XGBoost does (which sums its trees in float32,
    # as the runtime does: hence not closer than 1e-5).
    check = X[np.random.RandomState(3).choice(len(X), size=min(200, len(X)), replace=False)]
    diff = np.abs(onnx_probability(arrays, base, check) - predict(model, check)).max()
    if diff > 1e-5:
        sys.exit(f"train: exported model differs from XGBoost by {diff}")
    train_p = predict(model, X)
    if args.expected:
        with open(args.expected, "w") as f:
            for i in range(0, len(samples), max(1, len(samples) // 400)):
                f.write(f"{samples[i]['path']}\t{int(train_p[i] * 100)}\n")
    report.append("## Shipped model\n")
    n_caps = sum(n.startswith("Cap_") for n in names)
    report.append(f"Trained on all {len(samples)} files; {len(names)} features ({n_caps} capability "
                  f"columns, no name-hash buckets); {len(BAG_SEEDS)} x {PARAMS['n_estimators']} trees of depth "
                  f"{PARAMS['max_depth']}; {os.path.getsize(model_path) // 1024} KiB. Export checked "
                  f"against XGBoost: largest probability difference {diff:.2e}. On its own "
                  f"training files: false positives {rates(train_p[y == 0], 0.8):.2%}, detection "
                  f"{rates(train_p[y == 1], 0.8):.2%} (score >= 80).\n")
    # Files the shipped model was trained on, by group: what it makes of the
    # kinds of files it has seen (the held-out table above is the fairer
    # figure).
    report.append("Trained-on files at or above 80, by group: " + "; ".join(
        f"{group} {int((train_p[m] >= 0.8).sum())} of {int(m.sum())}"
        for group, m in ((g, np.array([s["group"] == g for s in samples]))
                         for g in sorted({s["group"] for s in samples}))) + ".\n")
    importances = sorted(zip(total_gains(model, len(names)), names), reverse=True)
    report.append("Most used features: " + ", ".join(f"`{n}`" for _, n in importances[:20]) + ".\n")
    caps = sum(v for v, n in importances if n.startswith("Cap_"))
    report.append(f"Share of the model's splitting gain on capability columns: {caps:.1%}; "
                  f"tool-chain features: none (left out).\n")
    text = "\n".join(report)
    print(text)
    if args.report:
        with open(args.report, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
