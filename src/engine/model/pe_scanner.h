// The model classifier: lays a file's static features out in the order of
// the model's feature list, adds hashed DLL and function-name features, runs
// the ONNX model and turns its malware probability into a verdict label.
#ifndef ZUVO_ENGINE_MODEL_PE_SCANNER_H_
#define ZUVO_ENGINE_MODEL_PE_SCANNER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/features/features.h"
#include "engine/features/sign_scanner.h"
#include "engine/features/whole_file.h"
#include "engine/verdict.h"

namespace zuvo::engine {

class OnnxModel;
struct CapabilityReport;

// A detection of the model: "General:WinPE/Malware.83!ml" and its score.
struct ModelVerdict {
  std::string label;
  int score = 0;
};

// The label for a score (0 to 100), or nothing below the threshold of the
// mode: 80 always, 50 in enhanced mode.
std::optional<ModelVerdict> VerdictForScore(int score, bool enhanced_mode);

// The whole-number score of a class-1 probability, truncated (0.8349 -> 83).
int ScoreForProbability(double probability);

class PeScanner {
 public:
  // `contents` are the file's bytes when the caller already holds them
  // (null: the extractor opens the file); `whole_file` their whole-file
  // pass when it already ran (null: the extractor runs it).
  using Extractor = std::function<std::optional<FeatureRecord>(
      const std::string& path, const platform::FileContents* contents,
      const WholeFileStats* whole_file)>;
  // Told of every file of the model folder once it is handled: `error` is
  // empty when it loaded (or is not a model), else why it did not. A folder
  // that yields no usable model is told with the folder's own path.
  using FileCallback = std::function<void(const std::string& path, const std::string& error)>;

  // `extract` reads a file's feature record; tests pass a fake. By default
  // the features are extracted with this scanner's own signature verifier.
  explicit PeScanner(Extractor extract = nullptr);
  ~PeScanner();
  PeScanner(const PeScanner&) = delete;
  PeScanner& operator=(const PeScanner&) = delete;

  // Walks the folder tree top-down, loading each file whose path ends with
  // ".onnx" and reporting every file to `callback`. The last model loaded
  // wins. Returns the status afterwards.
  EngineStatus load_path(const std::string& path, const FileCallback& callback);
  // Loads one model and the "features.json" beside it. A step that fails
  // ends the load (false, with the reason in `error`); what earlier steps
  // stored stays.
  bool load_model(const std::string& model_path, std::string* error = nullptr);
  // Bucket counts and widths of the hashed features, from the feature list.
  void ParseHashDims();
  // The verdict for one file: detected (with its reasons, see explain()),
  // clean (also for what the model does not judge: not an image, empty, too
  // large), or an error (no model, the file could not be read, the model run
  // failed).
  Verdict pe_scan(const std::string& file_path, bool enhanced_mode = false) const;
  // The same over bytes already read, so a file is read once per verdict,
  // and over their whole-file pass when prepare() ran it.
  Verdict pe_scan(const std::string& file_path, const platform::FileContents* contents,
                  const WholeFileStats* whole_file, bool enhanced_mode) const;
  // The whole-file pass pe_scan would run over these bytes, with their
  // SHA-256 from the same walk (PrepareWholeFile); nothing when pe_scan
  // would not read them (no model loaded, or see PrepareWholeFile).
  std::optional<WholeFileStats> prepare(const platform::FileContents& contents) const;

  // The model vector of a feature record under the current feature list.
  std::vector<float> model_vector(const FeatureRecord& record) const;

  // How many feature reasons a detection carries (besides the capabilities
  // that raised its score, which are all told).
  static constexpr size_t kExplainedReasons = 5;
  // Why the model scores a model vector as it does: the `reasons` features
  // that raised the score most, most first. Null when the model's
  // trees could not be read (can_explain() says why).
  std::shared_ptr<const Explanation> explain(const std::vector<float>& row,
                                             size_t reasons = kExplainedReasons) const;
  bool can_explain(std::string* why_not = nullptr) const;

  // Whether the classifier can judge files: a model and its feature list.
  EngineStatus status() const;

  // Read-only views of the loaded state.
  bool has_model() const;
  std::optional<std::string> input_name() const;
  std::vector<std::string> feature_order() const;
  int64_t dll_hash_dim() const;
  int64_t api_hash_dim() const;
  int dll_hash_pad() const;
  int api_hash_pad() const;

 private:
  struct State;
  static std::vector<float> Row(const State& state, const FeatureRecord& record);
  static EngineStatus StatusOf(const State& state);
  static std::shared_ptr<const Explanation> Explain(const State& state,
                                                    const std::vector<float>& row, size_t reasons,
                                                    const CapabilityReport* capabilities);
  // One model and its list; the reason it failed, or empty.
  std::string LoadModel(const std::string& model_path);
  std::shared_ptr<const State> Snapshot() const;
  void Publish(std::shared_ptr<State> state);

  SignScanner signer_;
  Extractor extract_;
  mutable std::mutex mutex_;  // guards state_ (the pointer, not what it points to)
  std::shared_ptr<const State> state_;
};

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_MODEL_PE_SCANNER_H_
