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
