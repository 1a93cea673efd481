/*
 * Checks the tree explainer against arithmetic done by hand, against the ONNX model class and
 * against whole scans. A small protobuf writer assembles an ensemble whose lists a test may alter
 * before they are serialized, so valid, oddly encoded and broken models come from one description.
 * Those bytes go to the explainer directly or through a file that the explainer and the model
 * class both read. Later tests load the shipped model and programs from directories beside the
 * test executable, rebuild the row the scanner scores, and compare margins, probabilities, labels
 * and reasons with it. The rule checked throughout is that bias plus contributions equals the
 * margin.
 */
#include "engine/model/tree_explainer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "core/paths.h"
#include "engine/capabilities/capabilities.h"
#include "engine/features/feature_meanings.h"
#include "engine/features/features.h"
#include "engine/model/onnx_model.h"
#include "engine/model/pe_scanner.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "tests/support/test_support.h"

namespace zuvo::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Builds the path from the executable's own directory, so the tests do not depend on the working
// directory but do need their data deployed next to the binary.
std::string BesideTests(const std::string& a, const std::string& b) {
  return JoinPath(JoinPath(ParentPath(platform::ExecutablePath()), a), b);
}

std::string ShippedModel() {
  return JoinPath(BesideTests("Engine", "Properties"), "model.onnx");
}

double Sum(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0);
}

// A file's model row as the scanner fills it: the feature record, then the
// capability columns.
std::vector<float> ScannerRow(const PeScanner& scanner, const CapabilityRules& rules,
                              const std::string& path) {
  auto record = ExtractFeatures(path);
  // EXPECT is used because gtest's ASSERT macros only work in functions returning void. The empty
  // row returned on failure then trips the callers' size assertions.
  EXPECT_TRUE(record) << path;
  if (!record) return {};
  std::vector<float> row = scanner.model_vector(*record);
  auto bytes = platform::ReadFileText(path);
  EXPECT_TRUE(bytes) << path;
  if (!bytes) return row;
  // The capability values are matched to positions by name, so this order must be the one the row
  // was laid out in.
  const std::vector<std::string> order = scanner.feature_order();
  CapabilityReport report =
      rules.Analyze(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  for (const auto& [name, value] : report.Columns(rules)) {
    auto at = std::find(order.begin(), order.end(), name);
    // A capability column that the model's feature order does not list is dropped; the others
    // overwrite what model_vector put at that position.
    if (at != order.end()) row[at - order.begin()] = static_cast<float>(value);
  }
  return row;
}

// ---- A protobuf writer, to build ensembles the tests choose ----

class Message {
 public:
  // Like the other public writers, this appends to the buffer and returns the message for
  // chaining. Nothing is sorted or merged: fields appear in call order, and repeating a field
  // number writes a repeated field.
  Message& Varint(uint32_t field, uint64_t value) {
    Key(field, 0);
    PutVarint(value);
    return *this;
  }
  Message& Bytes(uint32_t field, std::string_view bytes) {
    // Wire type 2 is a key, a byte count and then the bytes. Strings, nested messages and packed
    // lists all share it.
    Key(field, 2);
    PutVarint(bytes.size());
    out_ += bytes;
    return *this;
  }
  // Copies the bytes the nested message holds now, so a child must be complete before it is added;
  // later changes to it do not reach the parent.
  Message& Sub(uint32_t field, const Message& message) { return Bytes(field, message.out_); }
  Message& Float(uint32_t field, float value) {
    Key(field, 5);
    PutLittle(std::bit_cast<uint32_t>(value), 4);
    return *this;
  }
  Message& PackedFloats(uint32_t field, const std::vector<float>& values) {
    // The scratch message collects bare values without keys, and Bytes then puts a single key and
    // the total length in front of them.
    Message packed;
    for (float v : values) packed.PutLittle(std::bit_cast<uint32_t>(v), 4);
    return Bytes(field, packed.out_);
  }
  Message& PackedInts(uint32_t field, const std::vector<int64_t>& values) {
    Message packed;
    // The cast keeps the two's complement bits, so a negative value takes the full ten bytes: -1
    // becomes nine 0xFF bytes and a final 0x01.
    for (int64_t v : values) packed.PutVarint(static_cast<uint64_t>(v));
    return Bytes(field, packed.out_);
  }
  // Appends bytes with no key or length, which lets a test write input that the other methods
  // could not produce.
  Message& Raw(std::string_view bytes) {
    out_ += bytes;
    return *this;
  }
  const std::string& str() const { return out_; }

 private:
  // The low three bits hold the wire type and the rest the field number. Field 7 with type 2 gives
  // 7 * 8 + 2 = 0x3A; field 20 with type 0 gives 160, which itself needs two varint bytes.
  // Widening to 64 bits first keeps the shift from losing high bits.
  void Key(uint32_t field, uint32_t type) { PutVarint((uint64_t{field} << 3) | type); }
  void PutVarint(uint64_t value) {
    // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300
    // becomes 0xAC 0x02. The test sits at the end of the loop so that 0 still writes one byte.
    do {
      uint8_t byte = value & 0x7F;
      value >>= 7;
      out_ += static_cast<char>(byte | (value ? 0x80 : 0));
    } while (value);
  }
  void PutLittle(uint64_t value, int size) {
    // Shifting instead of copying memory gives little-endian output whatever the host's byte
    // order.
    for (int i = 0; i < size; ++i) out_ += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  std::string out_;
};

// AttributeProto: name 1, type 20; f 2, s 4, t 5, floats 7, ints 8, strings 9.
Message Ints(const std::string& name, const std::vector<int64_t>& values, bool packed = true) {
  Message a;
  a.Bytes(1, name).Varint(20, 7);
  if (packed) return a.PackedInts(8, values);
  // The unpacked form repeats the key of field 8 before each value instead of writing one
  // length-prefixed block.
  for (int64_t v : values) a.Varint(8, static_cast<uint64_t>(v));
  return a;
}
Message Floats(const std::string& name, const std::vector<float>& values) {
  Message a;
  return a.Bytes(1, name).Varint(20, 6).PackedFloats(7, values);
}
Message FloatTensor(const std::string& name, const std::vector<float>& values) {
  Message tensor;
  // The tensor has one dimension, the number of values, and element type 1, which is float in
  // ONNX.
  tensor.Varint(1, values.size()).Varint(2, 1);
  std::string raw;
  // Raw tensor data is the plain sequence of four-byte little-endian floats, with no keys between
  // them.
  for (float v : values) {
    uint32_t bits = std::bit_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) raw += static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
  tensor.Bytes(9, raw);
  Message a;
  return a.Bytes(1, name).Varint(20, 4).Sub(5, tensor);
}
Message Strings(const std::string& name, const std::vector<std::string>& values) {
  Message a;
  a.Bytes(1, name).Varint(20, 8);
  // Protobuf packs only numeric fields, so each string gets its own key and length.
  for (const auto& v : values) a.Bytes(9, v);
  return a;
}
Message Text(const std::string& name, const std::string& value) {
  Message a;
  return a.Bytes(1, name).Varint(20, 3).Bytes(4, value);
}

// The attributes of a small ensemble over three features. Each tree's root
// is listed first, as the runtime takes it; the other nodes are out of order
// and the ids are not counted from 0:
//   tree 0: node 5: x0 <= 0.5 (missing goes true) ? leaf 2 (-1.0)
//                   : node 7: x2 < 3 ? leaf 1 (0.5) : leaf 4 (2.0)
//   tree 1: node 3: x1 >= 10 ? leaf 1 (0.75) : leaf 2 (-0.25)
// base value -0.3, logistic.
struct Ensemble {
  // The eight lists from here to missing are parallel: position i describes one node, and a change
  // to one list must keep the others aligned. Node ids 1 and 2 occur in both trees, so a node is
  // identified by tree id and node id together. Position 2, for example, is node 7 of tree 0,
  // testing feature 2 against 3 with children 1 and 4.
  std::vector<int64_t> tree_ids = {0, 0, 0, 0, 0, 1, 1, 1};
  std::vector<int64_t> node_ids = {5, 2, 7, 1, 4, 3, 1, 2};
  std::vector<int64_t> feature_ids = {0, 0, 2, 0, 0, 1, 0, 0};
  std::vector<float> values = {0.5f, 0, 3, 0, 0, 10, 0, 0};
  std::vector<std::string> modes = {"BRANCH_LEQ", "LEAF",       "BRANCH_LT", "LEAF",
                                    "LEAF",       "BRANCH_GTE", "LEAF",      "LEAF"};
  std::vector<int64_t> true_ids = {2, 0, 1, 0, 0, 1, 0, 0};
  std::vector<int64_t> false_ids = {7, 0, 4, 0, 0, 2, 0, 0};
  std::vector<int64_t> missing = {1, 0, 0, 0, 0, 0, 0, 0};
  // These three lists and weights are parallel too, one position per leaf weight: position 0 gives
  // node 2 of tree 0 the weight -1.0 for class 0.
  std::vector<int64_t> class_trees = {0, 0, 0, 1, 1};
  std::vector<int64_t> class_nodes = {2, 1, 4, 1, 2};
  std::vector<int64_t> class_ids = {0, 0, 0, 0, 0};
  std::vector<float> weights = {-1.0f, 0.5f, 2.0f, 0.75f, -0.25f};
  std::vector<float> base = {-0.3f};
  std::string transform = "LOGISTIC";
  bool as_tensors = false;  // values, weights and base as tensors
  bool packed = true;
  // How many times the same ensemble node is written into the graph; 2 makes the model that the
  // explainer must refuse.
  int ensembles = 1;

  // Serializes from the inside out, attributes into the node, node into the graph, graph into the
  // model, because Sub copies finished bytes. It only reads the fields, so a test sets them first
  // and then calls it.
  std::string Model() const {
    Message node;
    node.Bytes(1, "features").Bytes(2, "label").Bytes(2, "probabilities");
    node.Bytes(4, "TreeEnsembleClassifier").Bytes(7, "ai.onnx.ml");
    // The tensor form goes under a different attribute name as well as a different encoding:
    // nodes_values becomes nodes_values_as_tensor.
    auto numbers = [&](const std::string& name, const std::vector<float>& v) {
      return as_tensors ? FloatTensor(name + "_as_tensor", v) : Floats(name, v);
    };
    for (const Message& a :
         {Ints("classlabels_int64s", {0, 1}), Ints("nodes_treeids", tree_ids, packed),
          Ints("nodes_nodeids", node_ids, packed), Ints("nodes_featureids", feature_ids, packed),
          numbers("nodes_values", values), Strings("nodes_modes", modes),
          Ints("nodes_truenodeids", true_ids, packed),
          Ints("nodes_falsenodeids", false_ids, packed),
          Ints("nodes_missing_value_tracks_true", missing, packed),
          Ints("class_treeids", class_trees, packed), Ints("class_nodeids", class_nodes, packed),
          Ints("class_ids", class_ids, packed), numbers("class_weights", weights),
          numbers("base_values", base), Text("post_transform", transform)}) {
      node.Sub(5, a);
    }
    auto tensor_type = [](int elem, std::vector<int64_t> dims) {
      Message shape;
      for (int64_t d : dims) {
        Message dim;
        // A negative size stands for a dimension left open; it is written as the symbolic name N,
        // here for the number of rows, instead of a fixed number.
        if (d < 0) {
          dim.Bytes(2, "N");
        } else {
          dim.Varint(1, d);
        }
        shape.Sub(1, dim);
      }
      Message tensor, type;
      tensor.Varint(1, elem).Sub(2, shape);
      return type.Sub(1, tensor);
    };
    auto value_info = [](const std::string& name, const Message& type) {
      Message info;
      return info.Bytes(1, name).Sub(2, type);
    };
    Message graph;
    for (int i = 0; i < ensembles; ++i) graph.Sub(1, node);
    graph.Bytes(2, "test_trees");
    graph.Sub(11, value_info("features", tensor_type(1, {-1, 3})));
    graph.Sub(12, value_info("label", tensor_type(7, {-1})));
    graph.Sub(12, value_info("probabilities", tensor_type(1, {-1, 2})));
    Message opset, ml_opset, model;
    opset.Bytes(1, "").Varint(2, 17);
    // TreeEnsembleClassifier belongs to the ai.onnx.ml domain, so the model has to import that
    // operator set besides the default one.
    ml_opset.Bytes(1, "ai.onnx.ml").Varint(2, 3);
    model.Varint(1, 8).Bytes(2, "zuvo-tests").Sub(7, graph).Sub(8, opset).Sub(8, ml_opset);
    return model.str();
  }
};

TEST(TreeExplainerTest, CreditsEachSplitOnThePathToItsFeature) {
  std::string error;
  auto explainer = TreeExplainer::FromBytes(Ensemble().Model(), &error);
  ASSERT_TRUE(explainer) << error;
  EXPECT_EQ(explainer->tree_count(), 2u);
  EXPECT_EQ(explainer->columns(), 3u);
  EXPECT_EQ(explainer->transform(), TreeExplainer::Transform::kLogistic);

  // Expected values: tree 0 root (-1 + 0.5 + 2) / 3 = 0.5, node 7 1.25;
  // tree 1 root 0.25. Bias -0.3 + 0.5 + 0.25.
  struct Case {
    std::vector<float> row;
    double margin;
    std::vector<double> contributions;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The second row meets x2 < 3 at exactly 3 and goes false; the third sits exactly on 0.5 and 10
  // and goes true in both. Where tree 0 ends at node 2, x2 is never tested and its contribution
  // stays 0, even for a value of 100.
  for (const Case& c : std::vector<Case>{
           {{1, 12, 2}, -0.3 + 0.5 + 0.75, {0.75, 0.5, -0.75}},
           {{1, 0, 3}, -0.3 + 2.0 - 0.25, {0.75, -0.5, 0.75}},
           {{0.5f, 10, 100}, -0.3 - 1.0 + 0.75, {-1.5, 0.5, 0}},
           {{nan, 9.99f, 0}, -0.3 - 1.0 - 0.25, {-1.5, -0.5, 0}},  // missing goes true
       }) {
    auto result = explainer->Explain(c.row);
    ASSERT_TRUE(result);
    // The tolerance allows for weights and base stored as floats, since -0.3f is not exactly -0.3.
    // The sum and probability checks below compare the result with itself and can be much tighter.
    EXPECT_NEAR(result->bias, 0.45, 1e-6);
    EXPECT_NEAR(result->margin, c.margin, 1e-6);
    ASSERT_EQ(result->contributions.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(result->contributions[i], c.contributions[i], 1e-6);
    EXPECT_NEAR(result->bias + Sum(result->contributions), result->margin, 1e-12);
    EXPECT_NEAR(result->probability, 1 / (1 + std::exp(-result->margin)), 1e-12);
  }
  // A row shorter than the features split on is not explained.
  EXPECT_FALSE(explainer->Explain(std::vector<float>{1, 2}));
}

TEST(TreeExplainerTest, AgreesWithTheRuntimeOnAHandBuiltEnsemble) {
  testing::TempDir dir;
  // Both loaders read this one file, so a difference in the probabilities can only come from how
  // they evaluate it.
  std::string path = dir.WriteFile("trees.onnx", Ensemble().Model());
  std::string error;
  auto model = OnnxModel::Load(path, &error);
  ASSERT_TRUE(model) << error;
  auto explainer = TreeExplainer::FromFile(path, &error);
  ASSERT_TRUE(explainer) << error;
  // Between them the rows touch all three thresholds exactly and also fall close to them, where a
  // wrong comparison operator or rounding would pick another leaf.
  for (std::vector<float> row : {std::vector<float>{1, 12, 2},
                                 {1, 0, 3},
                                 {0.5f, 10, 100},
                                 {0.49f, 10.01f, 2.99f},
                                 {-5, -5, -5}}) {
    auto p = model->ClassOneProbability(row);
    ASSERT_TRUE(p);
    EXPECT_NEAR(explainer->Explain(row)->probability, *p, 1e-6) << row[0];
  }
}

TEST(TreeExplainerTest, ReadsEveryEncodingTheFormatAllows) {
  auto reference = TreeExplainer::FromBytes(Ensemble().Model());
  ASSERT_TRUE(reference);
  const std::vector<float> row = {1, 0, 3};
  auto expected = reference->Explain(row);
  Ensemble tensors;
  tensors.as_tensors = true;
  Ensemble unpacked;
  unpacked.packed = false;
  Ensemble identity;
  identity.transform = "NONE";
  // The variants carry the same numbers, so the contributions must be identical and not merely
  // close. The transform changes only the probability, which is why NONE belongs in this loop.
  for (const Ensemble& e : {tensors, unpacked, identity}) {
    std::string error;
    auto explainer = TreeExplainer::FromBytes(e.Model(), &error);
    ASSERT_TRUE(explainer) << error;
    auto result = explainer->Explain(row);
    EXPECT_DOUBLE_EQ(result->margin, expected->margin);
    EXPECT_EQ(result->contributions, expected->contributions);
  }
  // Without a transform the probability field carries the raw margin.
  EXPECT_DOUBLE_EQ(TreeExplainer::FromBytes(identity.Model())->Explain(row)->probability,
                   expected->margin);
  // Weights for class 1 are the ones explained when the ensemble has them.
  Ensemble two_columns;
  // Gives node 1 of tree 1 a second weight, 4.0, this time for class 1. All four lists grow
  // together to stay aligned.
  two_columns.class_trees.push_back(1);
  two_columns.class_nodes.push_back(1);
  two_columns.class_ids.push_back(1);
  two_columns.weights.push_back(4.0f);
  two_columns.base = {0.0f, 1.0f};
  auto result =
      TreeExplainer::FromBytes(two_columns.Model())->Explain(std::vector<float>{0, 12, 0});
  // x1 = 12 reaches node 1 of tree 1, so its 4.0 is added to the class 1 base value of 1.0; the
  // class 0 weights play no part.
  EXPECT_DOUBLE_EQ(result->margin, 1.0 + 4.0);
  // Tree 1 averages 4.0 with its other leaf, which has no class 1 weight and counts as 0, giving
  // 2.0.
  EXPECT_DOUBLE_EQ(result->bias, 1.0 + 0.0 + 2.0);  // tree 0 has no class-1 weight
}

TEST(TreeExplainerTest, MalformedModelsGiveAnErrorNotACrash) {
  std::string shipped = platform::ReadFileText(ShippedModel()).value_or("");
  // The cuts and the random damage below need a model of real size, and the damage loop divides by
  // its length.
  ASSERT_GT(shipped.size(), 1000u);
  // Starts from a fresh, valid ensemble each time, so a case fails only for its own change and
  // cases cannot affect one another.
  auto broken = [](auto change) {
    Ensemble e;
    change(e);
    return e.Model();
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // The raw byte cases break the wire format itself. Twelve 0xFF bytes never end a varint that may
  // take ten at most; 0x3B is field 7 with wire type 3, a group; 0x3A 0x7F announces 127 bytes for
  // field 7 and supplies none. The cases built from an ensemble are valid protobuf with
  // inconsistent contents.
  const std::vector<Case> cases = {
      {"empty", "", "no graph"},
      {"text", "this is not a model at all", ""},
      {"overlong number", std::string(12, '\xFF'), "overlong"},
      {"group wire type", Message().Varint(1, 8).Raw("\x3B").str(), "wire type"},
      {"length past the end", Message().Raw("\x3A\x7F").str(), "truncated"},
      {"no ensemble", Message().Sub(7, Message().Sub(1, Message().Bytes(4, "Relu"))).str(),
       "no TreeEnsembleClassifier"},
      {"two ensembles", broken([](Ensemble& e) { e.ensembles = 2; }), "more than one"},
      {"short list", broken([](Ensemble& e) { e.false_ids.pop_back(); }), "differ in length"},
      {"branch to nowhere", broken([](Ensemble& e) { e.true_ids[2] = 99; }), "does not exist"},
      {"cycle", broken([](Ensemble& e) {
         e.modes[3] = "BRANCH_LEQ";  // node 1 back to its parent, node 7
         e.true_ids[3] = 7;
         e.false_ids[3] = 4;
       }),
       "twice"},
      {"shared child", broken([](Ensemble& e) { e.false_ids[0] = 1; }), ""},
      {"self loop", broken([](Ensemble& e) { e.true_ids[2] = 7; }), ""},
      {"root listed later", broken([](Ensemble& e) {
         // Rotates the five nodes of tree 0 by one place, so ids 5, 2, 7, 1, 4 become 2, 7, 1, 4,
         // 5 and the root comes last. All eight node lists must turn together, or the nodes
         // themselves would change.
         auto later = [](auto& v) { std::rotate(v.begin(), v.begin() + 1, v.begin() + 5); };
         later(e.tree_ids), later(e.node_ids), later(e.feature_ids), later(e.values);
         later(e.modes), later(e.true_ids), later(e.false_ids), later(e.missing);
       }),
       "first"},
      {"repeated node id", broken([](Ensemble& e) { e.node_ids[1] = 7; }), "repeated"},
      {"unknown mode", broken([](Ensemble& e) { e.modes[2] = "BRANCH_SOMETIMES"; }), "mode"},
      {"softmax", broken([](Ensemble& e) { e.transform = "SOFTMAX"; }), "post_transform"},
      {"negative feature", broken([](Ensemble& e) { e.feature_ids[2] = -1; }), "feature id"},
      {"weight for no node", broken([](Ensemble& e) { e.class_nodes[0] = 42; }), "no node"},
      {"truncated shipped model", shipped.substr(0, shipped.size() / 2), "truncated"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(TreeExplainer::FromBytes(c.bytes, &error)) << c.name;
    EXPECT_THAT(error, Not(IsEmpty())) << c.name;
    EXPECT_THAT(error, HasSubstr(c.error)) << c.name;
  }
  // Every cut inside the graph, and random damage anywhere: an answer
  // either way, never a crash.
  for (size_t size = 0; size + 64 < shipped.size(); size += 1 + size / 8) {
    // The step grows with the size: 1 below 8, 2 from 8, 9 at 64. Early cuts are therefore tried
    // one by one while a large model still needs few rounds. The loop stops short of the last 64
    // bytes, where a cut could fall behind the graph.
    EXPECT_FALSE(TreeExplainer::FromBytes(shipped.substr(0, size))) << size;
  }
  // The fixed seed repeats the same damage on every run, so a failure can be reproduced.
  std::mt19937 random(21);
  for (int i = 0; i < 300; ++i) {
    std::string damaged = shipped;
    for (int j = 0; j < 4; ++j) damaged[random() % damaged.size()] = static_cast<char>(random());
    // Damaged bytes may still parse, and then the tree walk must cope with them too. The row has
    // exactly columns() values because a shorter one would be refused before any walk.
    if (auto explainer = TreeExplainer::FromBytes(damaged)) {
      (void)explainer->Explain(std::vector<float>(explainer->columns(), 1.0f));
    }
  }
  std::string error;
  EXPECT_FALSE(TreeExplainer::FromFile(BesideTests("model_testdata", "missing.onnx"), &error));
  EXPECT_THAT(error, Not(IsEmpty()));
}

// The shipped model over the test programs: the contributions add up to the
// model's margin, and its transform is what the runtime computes.
TEST(TreeExplainerTest, ShippedModelExplanationsSumToTheRuntimeScore) {
  std::string error;
  auto explainer = TreeExplainer::FromFile(ShippedModel(), &error);
  ASSERT_TRUE(explainer) << error;
  EXPECT_EQ(explainer->transform(), TreeExplainer::Transform::kLogistic);
  auto model = OnnxModel::Load(ShippedModel(), &error);
  ASSERT_TRUE(model) << error;
  PeScanner scanner;
  ASSERT_TRUE(scanner.load_path(BesideTests("Engine", "Properties"), nullptr).available());
  ASSERT_TRUE(scanner.can_explain(&error)) << error;
  auto rules = CapabilityRules::Load(
      JoinPath(BesideTests("Engine", "Properties"), "capabilities.json"), &error);
  ASSERT_TRUE(rules) << error;
  struct Case {
    const char* file;
    bool detected;
  };
  for (const Case& c : {Case{"malicious_like.exe", true}, Case{"benign_console.exe", false},
                        Case{"benign_window.exe", false}}) {
    SCOPED_TRACE(c.file);
    std::vector<float> row = ScannerRow(scanner, *rules, BesideTests("model_testdata", c.file));
    // Explain refuses a row that is too short, so the length is checked first; this also catches a
    // fixture that could not be read.
    ASSERT_GE(row.size(), explainer->columns());
    auto p = model->ClassOneProbability(row);
    ASSERT_TRUE(p);
    auto result = explainer->Explain(row);
    ASSERT_TRUE(result);
    // The tolerance scales with the margin, because rounding errors in a sum over many trees grow
    // with the size of the numbers.
    EXPECT_NEAR(result->bias + Sum(result->contributions), result->margin,
                1e-9 * (1 + std::abs(result->margin)));
    EXPECT_NEAR(result->probability, *p, 1e-5);
    // Detected means at least Suspicious: the shipped model scores the
    // malicious-like fixture between the two thresholds.
    EXPECT_EQ(ScoreForProbability(result->probability) >= 50, c.detected);
    // The same rows with a few features changed take other paths.
    for (size_t column : {size_t{0}, row.size() / 3, row.size() - 1}) {
      std::vector<float> changed = row;
      // Adding 1 makes sure that a feature that was 0 changes too, which multiplying alone would
      // not do.
      changed[column] = changed[column] * 3 + 1;
      auto q = model->ClassOneProbability(changed);
      auto other = explainer->Explain(changed);
      EXPECT_NEAR(other->bias + Sum(other->contributions), other->margin, 1e-9);
      EXPECT_NEAR(other->probability, *q, 1e-5);
    }
  }
}

TEST(TreeExplainerTest, DetectionsCarryTheirTopReasonsAndCleanFilesNone) {
  PeScanner scanner;
  ASSERT_TRUE(scanner.load_path(BesideTests("Engine", "Properties"), nullptr).available());
  std::string path = BesideTests("model_testdata", "malicious_like.exe");
  Verdict verdict = scanner.pe_scan(path, true);
  ASSERT_TRUE(verdict.detected()) << verdict;
  const Explanation* why = verdict.explanation();
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(why->reasons.size(), PeScanner::kExplainedReasons);
  EXPECT_NEAR(why->probability, 1 / (1 + std::exp(-why->margin)), 1e-12);
  int score = ScoreForProbability(why->probability);
  // The label is rebuilt from the explained probability, so the two cannot drift apart: a score of
  // 62 must read General:WinPE/Suspicious.62!ml, and from 80 up the word is Malware.
  EXPECT_EQ(std::string("General:WinPE/") + (score >= 80 ? "Malware." : "Suspicious.") +
                std::to_string(score) + "!ml",
            verdict.label());
  std::string error;
  auto rules = CapabilityRules::Load(
      JoinPath(BesideTests("Engine", "Properties"), "capabilities.json"), &error);
  ASSERT_TRUE(rules) << error;
  // The reasons tell the values of the row the scanner scored, capability
  // columns included.
  std::vector<float> row = ScannerRow(scanner, *rules, path);
  std::vector<std::string> order = scanner.feature_order();
  // Starting at infinity lets the first reason pass; after that each contribution may equal the
  // one before it but not exceed it.
  double largest = std::numeric_limits<double>::infinity();
  for (const auto& reason : why->reasons) {
    SCOPED_TRACE(reason.feature);
    // What raised the score, most first.
    EXPECT_LE(reason.contribution, largest);
    EXPECT_GT(reason.contribution, 0.0);
    largest = reason.contribution;
    EXPECT_THAT(reason.meaning, Not(IsEmpty()));
    // A feature name that is not in the order yields the length of the order, which the next
    // assertion rejects when the row has one value per name.
    auto column = std::find(order.begin(), order.end(), reason.feature) - order.begin();
    ASSERT_LT(static_cast<size_t>(column), row.size());
    // Compared without a tolerance: the reason must report the very value in the row, not a
    // rounded or recomputed one.
    EXPECT_EQ(reason.value, row[column]);
  }

  for (const char* clean : {"benign_console.exe", "benign_window.exe"}) {
    Verdict v = scanner.pe_scan(BesideTests("model_testdata", clean), true);
    EXPECT_TRUE(v.clean()) << clean;
    EXPECT_EQ(v.explanation(), nullptr) << clean;
  }
}

// The first loop ties the meanings to the shipped model: a feature added to the model without a
// description fails here by name. The table then pins the wording for each kind of name.
TEST(FeatureMeaningTest, EveryShippedFeatureHasAPlainMeaning) {
  PeScanner scanner;
  ASSERT_TRUE(scanner.load_path(BesideTests("Engine", "Properties"), nullptr).available());
  for (const std::string& name : scanner.feature_order()) {
    EXPECT_THAT(FeatureMeaning(name), Not(IsEmpty())) << name;
  }
  struct Case {
    const char* name;
    const char* meaning;
  };
  // Several names carry an index that has to be decoded. In ByteEnt_F3 the first hex digit is the
  // randomness level, 15, and the second the byte range from 0x30. StringHist counts from the
  // space character, so 33 is 32 + 33 = 65, the letter A, while 95 would be 127, which is not
  // printable. Data directories run from 0 to 15, so 16 is one too far.
  for (const Case& c : {
           Case{"Api_VirtualAllocEx", "whether it imports the function VirtualAllocEx"},
           Case{"Cap_T1056_001",
                "whether it can do ATT&CK technique T1056.001 (2: seen in its code)"},
           Case{"Cap_T1113", "whether it can do ATT&CK technique T1113 (2: seen in its code)"},
           Case{"Cap_EncodedNameCount",
                "number of functions it looks up at run time by an encoded name"},
           Case{"Cap_", ""},
           Case{"Cap_Tx", ""},
           Case{"Dll_ws2_32.dll", "whether it imports the DLL ws2_32.dll"},
           Case{"ByteHist_7E", "share of bytes of value 0x7E"},
           Case{"ByteEnt_F3", "share of bytes 0x30-0x3F in stretches of randomness level 15 of 15"},
           Case{"StringHist_33", "share of the character 'A' in the text strings"},
           Case{"DataDirectory_9_Size", "size of the TLS data"},
           Case{"Char_80000000_Count", "number of writable sections"},
           Case{"CompanyNameLength", "length of the version information's CompanyName"},
           Case{"ApiHash_0976", "number of imported function names in hash group 0976"},
           Case{"StringHist_95", ""},
           Case{"DataDirectory_16_VA", ""},
           Case{"ByteHist_G0", ""},
           Case{"NoSuchFeature", ""},
       }) {
    EXPECT_EQ(FeatureMeaning(c.name), c.meaning) << c.name;
  }
}

}  // namespace
}  // namespace zuvo::engine
