/*
 * Reads the decision trees out of the bytes of an ONNX model and explains a score by the features
 * that moved it. FromFile passes the file's bytes to FromBytes, which walks the protobuf fields
 * with Wire, gathers the classifier's attributes as parallel lists and links their rows into
 * trees. Finish must then check each tree and fill in its means, because Explain relies on both as
 * it follows a row from root to leaf. Parse failures travel as exceptions up to FromBytes, which
 * turns them into a null result and an error text.
 */
#include "engine/model/tree_explainer.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "platform/filesystem.h"

namespace zuvo::engine {
namespace {

// Used for malformed bytes as well as for models this parser does not support; FromBytes catches
// it along with every other std::exception.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Field numbers of the ONNX messages read here.
constexpr uint32_t kModelGraph = 7;
constexpr uint32_t kGraphNode = 1;
constexpr uint32_t kNodeOpType = 4, kNodeAttribute = 5, kNodeDomain = 7;
constexpr uint32_t kAttrName = 1, kAttrF = 2, kAttrI = 3, kAttrS = 4, kAttrT = 5, kAttrFloats = 7,
                   kAttrInts = 8, kAttrStrings = 9;
constexpr uint32_t kTensorDataType = 2, kTensorFloatData = 4, kTensorRawData = 9,
                   kTensorDoubleData = 10;
// Values of the tensor's data type field, not field numbers: they tell whether raw bytes are split
// into 4-byte or 8-byte elements.
constexpr uint64_t kTensorFloat = 1, kTensorDouble = 11;

// Types 3 and 4, protobuf's old group markers, are left out, so Skip rejects a message that holds
// them.
enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// The protobuf wire format over a byte range: every read is bounds-checked
// and a short or malformed message throws ParseError.
class Wire {
 public:
  // Holds only a view: the bytes must outlive this reader and every view that Bytes() returns.
  explicit Wire(std::string_view bytes) : data_(bytes) {}

  bool done() const { return pos_ >= data_.size(); }

  // The next field's number and wire type.
  std::pair<uint32_t, uint32_t> Key() {
    // A key packs the field number above three bits of wire type: 0x3A is 58, so field 58 >> 3 = 7
    // and type 58 & 7 = 2, a length-delimited field. Zero and numbers beyond 29 bits are not valid
    // protobuf field numbers.
    uint64_t key = Varint();
    if ((key >> 3) == 0 || (key >> 3) > 0x1FFFFFFF) throw ParseError("bad field number");
    return {static_cast<uint32_t>(key >> 3), static_cast<uint32_t>(key & 7)};
  }
  uint64_t Varint() {
    uint64_t value = 0;
    // Seven bits per byte, lowest group first, with the top bit meaning that more follow: AC 02
    // gives 0x2C + (2 << 7) = 300. The shift reaches 63 at most, so a number that has not ended
    // after ten bytes is refused.
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= data_.size()) throw ParseError("truncated");
      uint8_t byte = static_cast<uint8_t>(data_[pos_++]);
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return value;
    }
    throw ParseError("overlong number");
  }
  std::string_view Bytes() {
    uint64_t size = Varint();
    // Compares with what is left instead of computing pos_ + size, which could wrap for a huge
    // size. The subtraction cannot wrap, as pos_ never passes the end.
    if (size > data_.size() - pos_) throw ParseError("truncated");
    std::string_view bytes = data_.substr(pos_, size);
    pos_ += size;
    return bytes;
  }
  uint32_t Fixed32() { return static_cast<uint32_t>(Little(4)); }
  uint64_t Fixed64() { return Little(8); }
  // Moves past a field the caller does not use. The value still has to be read, since its length
  // is known only from its wire type, and it gets the same bounds checks.
  void Skip(uint32_t type) {
    switch (type) {
      case kVarint:
        Varint();
        break;
      case kFixed64:
        Fixed64();
        break;
      case kLengthDelimited:
        Bytes();
        break;
      case kFixed32:
        Fixed32();
        break;
      default:
        throw ParseError("unsupported wire type");
    }
  }

 private:
  uint64_t Little(size_t size) {
    if (size > data_.size() - pos_) throw ParseError("truncated");
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
      // Builds the value from the lowest byte up, so the result does not depend on the host's byte
      // order: 00 00 80 3F becomes 0x3F800000, which is 1.0 as a float.
      value |= static_cast<uint64_t>(static_cast<uint8_t>(data_[pos_ + i])) << (8 * i);
    }
    pos_ += size;
    return value;
  }

  std::string_view data_;
  size_t pos_ = 0;
};

// Called before a known field is read, since reading it as the wrong type would leave the position
// in the middle of a value.
void Expect(uint32_t type, uint32_t wanted) {
  if (type != wanted) throw ParseError("unexpected wire type");
}

float AsFloat(uint32_t bits) {
  return std::bit_cast<float>(bits);
}
double AsDouble(uint64_t bits) {
  return std::bit_cast<double>(bits);
}

// Packed (one length-delimited run) or one element per field, as protobuf
// allows for repeated numbers.
void ReadFloats(Wire& wire, uint32_t type, std::vector<double>* out) {
  // One call handles one field and appends to the list, so a list split over several fields,
  // packed or not, keeps its order.
  if (type == kFixed32) {
    out->push_back(AsFloat(wire.Fixed32()));
    return;
  }
  Expect(type, kLengthDelimited);
  std::string_view bytes = wire.Bytes();
  // Checked before the loop so that a bad length adds no values at all.
  if (bytes.size() % 4) throw ParseError("bad float list");
  Wire packed(bytes);
  while (!packed.done()) out->push_back(AsFloat(packed.Fixed32()));
}

void ReadDoubles(Wire& wire, uint32_t type, std::vector<double>* out) {
  if (type == kFixed64) {
    out->push_back(AsDouble(wire.Fixed64()));
    return;
  }
  Expect(type, kLengthDelimited);
  std::string_view bytes = wire.Bytes();
  if (bytes.size() % 8) throw ParseError("bad double list");
  Wire packed(bytes);
  while (!packed.done()) out->push_back(AsDouble(packed.Fixed64()));
}

void ReadInts(Wire& wire, uint32_t type, std::vector<int64_t>* out) {
  if (type == kVarint) {
    // Negative numbers are stored as their 64-bit two's complement, so the cast brings them back:
    // a varint with all 64 bits set becomes -1.
    out->push_back(static_cast<int64_t>(wire.Varint()));
    return;
  }
  Expect(type, kLengthDelimited);
  // Elements vary in length, so there is no size to check beforehand; a run that stops inside a
  // number throws from Varint().
  Wire packed(wire.Bytes());
  while (!packed.done()) out->push_back(static_cast<int64_t>(packed.Varint()));
}

// A float or double tensor's values (the "*_as_tensor" attributes).
std::vector<double> ReadTensor(std::string_view bytes) {
  Wire wire(bytes);
  uint64_t data_type = 0;
  std::vector<double> values;
  // The raw bytes are kept until the whole message is read, because the data type that gives their
  // element size may come after them.
  std::string_view raw;
  bool has_raw = false;
  while (!wire.done()) {
    auto [field, type] = wire.Key();
    if (field == kTensorDataType) {
      Expect(type, kVarint);
      data_type = wire.Varint();
    } else if (field == kTensorFloatData) {
      ReadFloats(wire, type, &values);
    } else if (field == kTensorDoubleData) {
      ReadDoubles(wire, type, &values);
    } else if (field == kTensorRawData) {
      Expect(type, kLengthDelimited);
      raw = wire.Bytes();
      has_raw = true;
    } else {
      wire.Skip(type);
    }
  }
  // A tensor that names no type keeps 0 here and is refused as well.
  if (data_type != kTensorFloat && data_type != kTensorDouble)
    throw ParseError("tensor attribute is not float or double");
  if (has_raw) {
    size_t size = data_type == kTensorFloat ? 4 : 8;
    if (raw.size() % size) throw ParseError("bad tensor data");
    Wire packed(raw);
    while (!packed.done()) {
      values.push_back(data_type == kTensorFloat ? AsFloat(packed.Fixed32())
                                                 : AsDouble(packed.Fixed64()));
    }
  }
  return values;
}

// The field that an attribute's value came from is not kept, so a single value and a list of one
// look the same to the code that reads them.
struct Attribute {
  std::vector<double> numbers;       // f, floats or a tensor's values
  std::vector<int64_t> ints;         // i or ints
  std::vector<std::string> strings;  // s or strings
};

using Attributes = std::map<std::string, Attribute, std::less<>>;

void ReadAttribute(std::string_view bytes, Attributes* attributes) {
  Wire wire(bytes);
  // The name may follow the values on the wire, so the attribute is stored only after the loop. A
  // later attribute of the same name replaces the earlier one.
  std::string name;
  Attribute a;
  while (!wire.done()) {
    auto [field, type] = wire.Key();
    switch (field) {
      case kAttrName:
        Expect(type, kLengthDelimited);
        name = wire.Bytes();
        break;
      case kAttrF:
        Expect(type, kFixed32);
        a.numbers.push_back(AsFloat(wire.Fixed32()));
        break;
      case kAttrI:
        Expect(type, kVarint);
        a.ints.push_back(static_cast<int64_t>(wire.Varint()));
        break;
      case kAttrS:
      case kAttrStrings:
        Expect(type, kLengthDelimited);
        a.strings.emplace_back(wire.Bytes());
        break;
      case kAttrT: {
        Expect(type, kLengthDelimited);
        std::vector<double> values = ReadTensor(wire.Bytes());
        a.numbers.insert(a.numbers.end(), values.begin(), values.end());
        break;
      }
      case kAttrFloats:
        ReadFloats(wire, type, &a.numbers);
        break;
      case kAttrInts:
        ReadInts(wire, type, &a.ints);
        break;
      default:
        wire.Skip(type);
    }
  }
  (*attributes)[name] = std::move(a);
}

// The attributes of the graph's one TreeEnsembleClassifier node.
Attributes ReadEnsembleAttributes(std::string_view model) {
  // A view into the model bytes, as are the node and attribute views below; the attributes
  // returned hold copies and depend on none of them.
  std::optional<std::string_view> graph;
  Wire top(model);
  while (!top.done()) {
    auto [field, type] = top.Key();
    if (field == kModelGraph) {
      Expect(type, kLengthDelimited);
      graph = top.Bytes();
    } else {
      top.Skip(type);
    }
  }
  if (!graph) throw ParseError("no graph in the model");
  std::optional<Attributes> found;
  Wire nodes(*graph);
  while (!nodes.done()) {
    auto [field, type] = nodes.Key();
    if (field != kGraphNode) {
      nodes.Skip(type);
      continue;
    }
    Expect(type, kLengthDelimited);
    Wire node(nodes.Bytes());
    std::string op_type, domain;
    // Attributes can come before the operator type, so their bytes are set aside and parsed only
    // once the node is known to be the wanted one. Other nodes may then carry attributes this
    // parser could not read.
    std::vector<std::string_view> attribute_bytes;
    while (!node.done()) {
      auto [nfield, ntype] = node.Key();
      if (nfield == kNodeOpType || nfield == kNodeDomain || nfield == kNodeAttribute) {
        Expect(ntype, kLengthDelimited);
        std::string_view bytes = node.Bytes();
        if (nfield == kNodeOpType) op_type = bytes;
        if (nfield == kNodeDomain) domain = bytes;
        if (nfield == kNodeAttribute) attribute_bytes.push_back(bytes);
      } else {
        node.Skip(ntype);
      }
    }
    if (op_type != "TreeEnsembleClassifier" || domain != "ai.onnx.ml") continue;
    // With two ensembles there would be no single set of trees to explain, so the model is refused
    // instead of one being picked.
    if (found) throw ParseError("more than one TreeEnsembleClassifier");
    found.emplace();
    for (std::string_view bytes : attribute_bytes) ReadAttribute(bytes, &*found);
  }
  if (!found) throw ParseError("no TreeEnsembleClassifier in the model");
  return *found;
}

// A missing attribute reads as empty lists, which lets callers treat absent and empty alike. The
// shared empty value is static so that the returned reference stays valid.
const Attribute& Get(const Attributes& attributes, std::string_view name) {
  static const Attribute kNone;
  auto it = attributes.find(name);
  return it == attributes.end() ? kNone : it->second;
}

// A number list given as floats or as a tensor ("nodes_values" or
// "nodes_values_as_tensor").
const std::vector<double>& Numbers(const Attributes& attributes, const std::string& name) {
  // The plain form wins when it has values; the tensor form is looked up only when it is empty.
  const Attribute& plain = Get(attributes, name);
  return plain.numbers.empty() ? Get(attributes, name + "_as_tensor").numbers : plain.numbers;
}

// An unknown mode is an error and gets no default, since a wrong guess would send rows down the
// wrong branch.
TreeExplainer::Node::Mode ModeOf(const std::string& mode) {
  using Mode = TreeExplainer::Node::Mode;
  if (mode == "LEAF") return Mode::kLeaf;
  if (mode == "BRANCH_LEQ") return Mode::kLeq;
  if (mode == "BRANCH_LT") return Mode::kLt;
  if (mode == "BRANCH_GTE") return Mode::kGte;
  if (mode == "BRANCH_GT") return Mode::kGt;
  if (mode == "BRANCH_EQ") return Mode::kEq;
  if (mode == "BRANCH_NEQ") return Mode::kNeq;
  throw ParseError("unknown node mode " + mode);
}

bool GoesTrue(const TreeExplainer::Node& node, float x) {
  using Mode = TreeExplainer::Node::Mode;
  // Without the flag a NaN goes through the comparisons, where it fails all of them except kNeq,
  // which holds for NaN.
  if (std::isnan(x) && node.missing_tracks_true) return true;
  switch (node.mode) {
    case Mode::kLeq:
      return x <= node.threshold;
    case Mode::kLt:
      return x < node.threshold;
    case Mode::kGte:
      return x >= node.threshold;
    case Mode::kGt:
      return x > node.threshold;
    case Mode::kEq:
      return x == node.threshold;
    case Mode::kNeq:
      return x != node.threshold;
    case Mode::kLeaf:
      break;
  }
  return false;
}

// Checks that the tree's first listed node, where the runtime starts, is its
// one root (the one node no branch points at) and that every node below it
// is reached once, and sets each node's expected value: the mean of the
// leaves below it.
void Finish(TreeExplainer::Tree& tree) {
  // The child indices are used unchecked here, so FromBytes must have resolved every branch first.
  const size_t n = tree.nodes.size();
  std::vector<uint8_t> pointed(n, 0);
  for (const auto& node : tree.nodes) {
    if (node.mode == TreeExplainer::Node::Mode::kLeaf) continue;
    pointed[node.if_true] = 1;
    pointed[node.if_false] = 1;
  }
  size_t roots = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!pointed[i]) {
      tree.root = static_cast<uint32_t>(i);
      ++roots;
    }
  }
  // No root means that every node is pointed at, as in a cycle; several mean separate pieces under
  // one tree id.
  if (roots != 1) throw ParseError("a tree without exactly one root");
  if (tree.root != 0) throw ParseError("a tree whose first node is not its root");

  // Post-order without recursion: a tree may be deep.
  std::vector<uint8_t> state(n, 0);  // 0 new, 1 children pending, 2 done
  // Sums and counts are carried up separately so that every leaf weighs the same. A root with the
  // leaf 0.9 and a branch over the leaves 0.2 and 0.4 gets 1.5 / 3 = 0.5, not the average of 0.9
  // and 0.3.
  std::vector<double> leaf_sum(n, 0), leaf_count(n, 0);
  std::vector<uint32_t> stack = {tree.root};
  while (!stack.empty()) {
    uint32_t i = stack.back();
    TreeExplainer::Node& node = tree.nodes[i];
    if (node.mode == TreeExplainer::Node::Mode::kLeaf) {
      // Two branches can both push a node while it is still new; the second copy is caught here
      // for a leaf, and in the last case for a branch.
      if (state[i] != 0) throw ParseError("a node reached twice");
      state[i] = 2;
      leaf_sum[i] = node.leaf;
      leaf_count[i] = 1;
      node.mean = node.leaf;
      stack.pop_back();
    } else if (state[i] == 0) {
      // The node stays on the stack under its children, so it comes to the top again only when
      // both are done and their sums are ready.
      state[i] = 1;
      if (node.if_true == node.if_false) throw ParseError("a node reached twice");
      for (uint32_t child : {node.if_true, node.if_false}) {
        // A child that is already pending is an ancestor, so this also stops a cycle from looping
        // forever.
        if (state[child] != 0) throw ParseError("a node reached twice");
        stack.push_back(child);
      }
    } else if (state[i] == 1) {
      state[i] = 2;
      leaf_sum[i] = leaf_sum[node.if_true] + leaf_sum[node.if_false];
      leaf_count[i] = leaf_count[node.if_true] + leaf_count[node.if_false];
      node.mean = leaf_sum[i] / leaf_count[i];
      stack.pop_back();
    } else {
      throw ParseError("a node reached twice");
    }
  }
}

}  // namespace

std::unique_ptr<TreeExplainer> TreeExplainer::FromFile(const std::string& path,
                                                       std::string* error) {
  std::string read_error;
  std::optional<std::string> bytes = platform::ReadFileText(path, &read_error);
  if (!bytes) {
    if (error) *error = read_error.empty() ? "cannot read " + path : read_error;
    return nullptr;
  }
  return FromBytes(*bytes, error);
}

std::unique_ptr<TreeExplainer> TreeExplainer::FromBytes(std::string_view bytes,
                                                        std::string* error) {
  try {
    Attributes a = ReadEnsembleAttributes(bytes);
    // These references point into the attributes, which must stay unchanged while the trees are
    // built. Row i of every node list describes the same node.
    const auto& tree_ids = Get(a, "nodes_treeids").ints;
    const auto& node_ids = Get(a, "nodes_nodeids").ints;
    const auto& feature_ids = Get(a, "nodes_featureids").ints;
    const auto& values = Numbers(a, "nodes_values");
    const auto& modes = Get(a, "nodes_modes").strings;
    const auto& true_ids = Get(a, "nodes_truenodeids").ints;
    const auto& false_ids = Get(a, "nodes_falsenodeids").ints;
    const auto& missing = Get(a, "nodes_missing_value_tracks_true").ints;
    const size_t n = tree_ids.size();
    if (n == 0) throw ParseError("the ensemble has no nodes");
    // The loops below index all lists by one row number, so the lengths must agree. Only the
    // missing-value list may be absent, and then no node tracks missing values as true.
    if (node_ids.size() != n || feature_ids.size() != n || values.size() != n ||
        modes.size() != n || true_ids.size() != n || false_ids.size() != n ||
        (!missing.empty() && missing.size() != n)) {
      throw ParseError("the node lists differ in length");
    }
    const auto& class_tree_ids = Get(a, "class_treeids").ints;
    const auto& class_node_ids = Get(a, "class_nodeids").ints;
    const auto& class_ids = Get(a, "class_ids").ints;
    const auto& weights = Numbers(a, "class_weights");
    if (class_node_ids.size() != class_tree_ids.size() ||
        class_ids.size() != class_tree_ids.size() || weights.size() != class_tree_ids.size()) {
      throw ParseError("the class weight lists differ in length");
    }

    auto explainer = std::unique_ptr<TreeExplainer>(new TreeExplainer);
    const std::vector<std::string>& transform = Get(a, "post_transform").strings;
    // An absent transform counts as NONE, and the margin is then reported as the probability
    // unchanged.
    if (transform.empty() || transform[0] == "NONE") {
      explainer->transform_ = Transform::kNone;
    } else if (transform[0] == "LOGISTIC") {
      explainer->transform_ = Transform::kLogistic;
    } else {
      throw ParseError("unsupported post_transform " + transform[0]);
    }
    // Class 1 (malicious) where the ensemble has weights for it; a binary
    // ensemble may instead carry one column, class 0's, that scores class 1.
    int64_t target = 0;
    // Any weight for class 1 makes the target 1; otherwise it stays 0.
    for (int64_t id : class_ids) target = id == 1 ? 1 : target;
    const std::vector<double>& base = Numbers(a, "base_values");
    // The index is clamped to the last entry, so a single base value serves target 1 as well:
    // min(1, 0) = 0.
    if (!base.empty()) explainer->base_value_ = base[std::min<size_t>(target, base.size() - 1)];

    // Trees in the order they first appear; nodes by (tree, node id).
    std::unordered_map<int64_t, uint32_t> tree_index;
    std::vector<std::unordered_map<int64_t, uint32_t>> node_index;
    std::vector<size_t> first_row;
    for (size_t i = 0; i < n; ++i) {
      // A new tree id gets the current tree count as its index and a known id keeps its own, so
      // rows of different trees may be interleaved.
      auto [it, added] = tree_index.emplace(tree_ids[i], explainer->trees_.size());
      if (added) {
        explainer->trees_.emplace_back();
        node_index.emplace_back();
      }
      Tree& tree = explainer->trees_[it->second];
      // The index recorded is the place the node takes when it is appended at the end of this
      // pass, so nothing may be added to the tree in between.
      if (!node_index[it->second].emplace(node_ids[i], tree.nodes.size()).second)
        throw ParseError("a node id repeated in a tree");
      Node node;
      node.mode = ModeOf(modes[i]);
      node.missing_tracks_true = !missing.empty() && missing[i] != 0;
      if (node.mode != Node::Mode::kLeaf) {
        // Checked for branches only, as a leaf's feature id is never used. Without it, a negative
        // id would turn into a huge column number in the cast.
        if (feature_ids[i] < 0 || feature_ids[i] >= (int64_t{1} << 31))
          throw ParseError("a feature id out of range");
        node.feature = static_cast<uint32_t>(feature_ids[i]);
        // Narrowed to float to match the row's values. Against 0.1 kept as a double, a row value
        // of 0.1f is slightly larger and would fail a less-or-equal test that it passes here.
        node.threshold = static_cast<float>(values[i]);
        // One more than the highest feature used, which is the narrowest row that Explain accepts.
        explainer->columns_ = std::max<size_t>(explainer->columns_, node.feature + size_t{1});
      }
      tree.nodes.push_back(node);
    }
    // Children, now that every node id of each tree is known.
    for (size_t i = 0; i < n; ++i) {
      uint32_t t = tree_index.at(tree_ids[i]);
      Node& node = explainer->trees_[t].nodes[node_index[t].at(node_ids[i])];
      if (node.mode == Node::Mode::kLeaf) continue;
      // Node ids are unique only within a tree, so children are looked up in the branch's own tree
      // and become positions in its node list.
      auto yes = node_index[t].find(true_ids[i]);
      auto no = node_index[t].find(false_ids[i]);
      if (yes == node_index[t].end() || no == node_index[t].end())
        throw ParseError("a branch to a node that does not exist");
      node.if_true = yes->second;
      node.if_false = no->second;
    }
    for (size_t i = 0; i < class_tree_ids.size(); ++i) {
      // Weights of other classes are left out, so leaves, means and contributions all speak of the
      // target class alone.
      if (class_ids[i] != target) continue;
      auto tree = tree_index.find(class_tree_ids[i]);
      if (tree == tree_index.end()) throw ParseError("a class weight for no tree");
      auto node = node_index[tree->second].find(class_node_ids[i]);
      if (node == node_index[tree->second].end()) throw ParseError("a class weight for no node");
      // Weights listed more than once for a leaf add up: 0.2 and 0.3 give 0.5. A leaf with no
      // weight for the target keeps its initial value.
      explainer->trees_[tree->second].nodes[node->second].leaf += weights[i];
    }
    // Has to come after the weights are in, because the means are taken from the leaf values.
    for (Tree& tree : explainer->trees_) {
      Finish(tree);
      explainer->expected_sum_ += tree.nodes[tree.root].mean;
    }
    return explainer;
  } catch (const std::exception& e) {
    // The caller may pass no error string; the null result alone then signals the failure.
    if (error) *error = std::string("model trees: ") + e.what();
    return nullptr;
  }
}

std::optional<TreeExplainer::Result> TreeExplainer::Explain(std::span<const float> row) const {
  // Every column a branch reads is below columns_, so this one check covers all row accesses
  // below. A wider row is accepted, and its extra columns get a contribution of 0.
  if (row.size() < columns_) return std::nullopt;
  Result result;
  result.contributions.assign(row.size(), 0.0);
  // The score expected before any feature is looked at: the base value plus the mean of each
  // tree's root.
  result.bias = base_value_ + expected_sum_;
  double leaves = 0;
  for (const Tree& tree : trees_) {
    uint32_t at = tree.root;
    // Finish() checked that every path ends in a leaf.
    while (tree.nodes[at].mode != Node::Mode::kLeaf) {
      const Node& node = tree.nodes[at];
      uint32_t next = GoesTrue(node, row[node.feature]) ? node.if_true : node.if_false;
      // Each step credits the change in expected value to the feature tested. With means 0.5 at
      // the root, 0.3 below it and a leaf of 0.4, the steps give -0.2 and +0.1, together leaf
      // minus root. Over all trees, the bias plus the contributions therefore equals the margin,
      // up to rounding. A feature tested several times collects the sum of its steps.
      result.contributions[node.feature] += tree.nodes[next].mean - node.mean;
      at = next;
    }
    leaves += tree.nodes[at].leaf;
  }
  result.margin = base_value_ + leaves;
  // Contributions add up to the margin, not to the probability: the logistic curve is applied
  // after the sum, and turns a margin of 0 into 0.5.
  result.probability =
      transform_ == Transform::kLogistic ? 1.0 / (1.0 + std::exp(-result.margin)) : result.margin;
  return result;
}

}  // namespace zuvo::engine
