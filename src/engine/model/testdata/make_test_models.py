#!/usr/bin/python3
"""Writes the tiny ONNX models the classifier tests run.

Each model passes its input row straight through, so a test chooses the class
probabilities by choosing feature values. Run with Debian's python3-onnx:
    /usr/bin/python3 make_test_models.py
"""
import os

import onnx
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))


def float_tensor(name, columns):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, columns])


def sequence_of_maps(name, key_type):
    # onnx 1.12 has no make_map_type_proto: build seq(map(key, float)) by hand.
    value = onnx.TypeProto()
    value.tensor_type.elem_type = TensorProto.FLOAT
    map_type = onnx.TypeProto()
    map_type.map_type.key_type = key_type
    map_type.map_type.value_type.CopyFrom(value)
    seq = onnx.TypeProto()
    seq.sequence_type.elem_type.CopyFrom(map_type)
    return helper.make_value_info(name, seq)


def save(name, nodes, columns, second_output, extra_outputs=()):
    graph = helper.make_graph(
        nodes, name, [float_tensor("features", columns)],
        [float_tensor("label", columns), second_output, *extra_outputs])
    opsets = [helper.make_opsetid("", 13), helper.make_opsetid("ai.onnx.ml", 3)]
    model = helper.make_model(graph, opset_imports=opsets, producer_name="zuvo-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(HERE, name + ".onnx"))


label = helper.make_node("Identity", ["features"], ["label"])

# Probabilities as a [1, 2] tensor: column 1 is the second feature.
save("tensor_two_columns",
     [label, helper.make_node("Identity", ["features"], ["probabilities"])], 2,
     float_tensor("probabilities", 2))

# A single column cannot hold the probability of class 1.
save("tensor_one_column",
     [label, helper.make_node("Identity", ["features"], ["probabilities"])], 1,
     float_tensor("probabilities", 1))

# A sequence of maps keyed by integer class labels.
save("map_int_keys",
     [label, helper.make_node("ZipMap", ["features"], ["probabilities"],
                              domain="ai.onnx.ml", classlabels_int64s=[0, 1])], 2,
     sequence_of_maps("probabilities", TensorProto.INT64))

# A sequence of maps keyed by text class labels.
save("map_text_keys",
     [label, helper.make_node("ZipMap", ["features"], ["probabilities"],
                              domain="ai.onnx.ml", classlabels_strings=["0", "1"])], 2,
     sequence_of_maps("probabilities", TensorProto.STRING))

# Text keys without "1": nothing to read, so the probability is 0.
save("map_other_keys",
     [label, helper.make_node("ZipMap", ["features"], ["probabilities"],
                              domain="ai.onnx.ml", classlabels_strings=["clean", "bad"])], 2,
     sequence_of_maps("probabilities", TensorProto.STRING))


def capability_tree():
    """One tree over three columns (see capability_tree.json): a file with
    the keystroke-capture capability scores 95, any other 4. Columns 1 and
    2 are never split on."""
    a = dict(nodes_treeids=[0, 0, 0], nodes_nodeids=[0, 1, 2], nodes_featureids=[0, 0, 0],
             nodes_values=[0.5, 0.0, 0.0], nodes_modes=["BRANCH_LEQ", "LEAF", "LEAF"],
             nodes_truenodeids=[1, 0, 0], nodes_falsenodeids=[2, 0, 0],
             nodes_missing_value_tracks_true=[0, 0, 0],
             class_treeids=[0, 0], class_nodeids=[1, 2], class_ids=[0, 0],
             class_weights=[-3.0, 3.0])
    node = helper.make_node(
        "TreeEnsembleClassifier", ["features"], ["label", "probabilities"], domain="ai.onnx.ml",
        classlabels_int64s=[0, 1], post_transform="LOGISTIC", base_values=[0.0], **a)
    graph = helper.make_graph(
        [node], "capability_tree",
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, [None, 3])],
        [helper.make_tensor_value_info("label", TensorProto.INT64, [None]),
         helper.make_tensor_value_info("probabilities", TensorProto.FLOAT, [None, 2])])
    m = helper.make_model(graph, producer_name="zuvo-tests",
                          opset_imports=[helper.make_opsetid("", 17), helper.make_opsetid("ai.onnx.ml", 3)])
    m.ir_version = 8
    onnx.checker.check_model(m)
    onnx.save(m, os.path.join(HERE, "capability_tree.onnx"))


capability_tree()
