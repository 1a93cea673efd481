// One loaded ONNX classifier: a single float row in, the probability of
// class 1 out. Safe to run from many threads at once.
#ifndef ZUVO_ENGINE_MODEL_ONNX_MODEL_H_
#define ZUVO_ENGINE_MODEL_ONNX_MODEL_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::engine {

class OnnxModel {
 public:
  // Loads the model file into a CPU-only inference session (loading the
  // runtime first when needed). Nothing, with the reason in `error`, when the
  // runtime or the model cannot be loaded.
  static std::unique_ptr<OnnxModel> Load(const std::string& model_path,
                                         std::string* error = nullptr);

  ~OnnxModel();
  OnnxModel(const OnnxModel&) = delete;
  OnnxModel& operator=(const OnnxModel&) = delete;

  // The name of the model's first input.
  const std::string& input_name() const;

  // Runs the row (shape [1, N]) and reads the second output: a sequence whose
  // first element maps class labels to probabilities (key 1, else "1"), or a
  // [rows, columns] tensor whose element [0][1] is the probability. Any other
  // shape reads as 0.0. Nothing when the run itself fails.
  std::optional<double> ClassOneProbability(const std::vector<float>& row) const;

 private:
  struct Session;
  explicit OnnxModel(std::unique_ptr<Session> session);
  std::unique_ptr<Session> session_;
};

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_MODEL_ONNX_MODEL_H_
