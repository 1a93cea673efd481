// Why a tree ensemble scored a row as it did: the ai.onnx.ml
// TreeEnsembleClassifier of a model file, read straight from its protobuf
// encoding, and per-feature path contributions over it.
//
// For each tree the decision path is walked from the root to the leaf; every
// split moves the expected value of the tree from its node's to its child's,
// and that change is credited to the split's feature. The expected value of
// a node is the mean of the leaves below it, each leaf weighted equally: the
// exported model carries no cover (how many training rows reached a node),
// and equal weights need nothing from the training data. Whatever the
// weights, the changes along one path add up to the leaf's value minus the
// root's, so `bias` (the model's base value plus every root's expected
// value) plus all contributions is exactly the margin the trees give.
#ifndef ZUVO_ENGINE_MODEL_TREE_EXPLAINER_H_
#define ZUVO_ENGINE_MODEL_TREE_EXPLAINER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::engine {

class TreeExplainer {
 public:
  // How the margin turns into the class-1 probability.
  enum class Transform { kNone, kLogistic };

  struct Result {
    double bias = 0;         // base value + the trees' expected values
    double margin = 0;       // raw score: base value + the leaves reached
    double probability = 0;  // the post-transform of the margin
    // Per column of the row: bias + the sum of these == margin.
    std::vector<double> contributions;
  };

  // The one TreeEnsembleClassifier of an ONNX model. Nothing, with the reason
  // in `error`, for a file that is unreadable, not a model, truncated, holds
  // no such node (or several) or trees that do not form trees.
  static std::unique_ptr<TreeExplainer> FromFile(const std::string& path,
                                                 std::string* error = nullptr);
  static std::unique_ptr<TreeExplainer> FromBytes(std::string_view bytes,
                                                  std::string* error = nullptr);

  // The path contributions for one row; nothing when the row is shorter than
  // the features the trees split on.
  std::optional<Result> Explain(std::span<const float> row) const;

  size_t tree_count() const { return trees_.size(); }
  // The number of columns the trees read (the largest feature id + 1).
  size_t columns() const { return columns_; }
  double base_value() const { return base_value_; }
  Transform transform() const { return transform_; }

  struct Node {
    enum class Mode : uint8_t { kLeaf, kLeq, kLt, kGte, kGt, kEq, kNeq };
    Mode mode = Mode::kLeaf;
    bool missing_tracks_true = false;
    uint32_t feature = 0;
    float threshold = 0;
    uint32_t if_true = 0;  // index in the tree's nodes
    uint32_t if_false = 0;
    double leaf = 0;  // the leaf's weight for the explained class
    double mean = 0;  // expected value of the subtree
  };
  struct Tree {
    std::vector<Node> nodes;
    uint32_t root = 0;
  };

 private:
  TreeExplainer() = default;

  std::vector<Tree> trees_;
  size_t columns_ = 0;
  double base_value_ = 0;
  double expected_sum_ = 0;  // the roots' expected values, summed
  Transform transform_ = Transform::kNone;
};

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_MODEL_TREE_EXPLAINER_H_
