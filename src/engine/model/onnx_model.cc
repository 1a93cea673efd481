/*
 * Loads an ONNX classifier and gives the probability of class 1 for one row of features at a time.
 * Load makes the runtime ready, reads the model into memory and fills a Session with everything a
 * run needs, so that ClassOneProbability only wraps the row, runs the model and decodes one
 * output. The decoding accepts two shapes of output, a sequence of label-to-probability maps or a
 * two-dimensional tensor. Standard exceptions thrown while the session is built or run are caught
 * here and become a null pointer or an empty optional.
 */
#include "engine/model/onnx_model.h"

#include <array>
#include <cstdint>

#include "engine/model/onnx_runtime.h"
#include "engine/model/ort_api.h"
#include "platform/filesystem.h"

namespace zuvo::engine {

struct OnnxModel::Session {
  Ort::Session session{nullptr};
  std::string input_name;
  std::vector<std::string> output_names;
  // Points into the strings of output_names, so that vector must not change once these are filled.
  std::vector<const char*> output_name_ptrs;
  Ort::MemoryInfo memory{nullptr};
};

namespace {

// The element at `index` of a numeric tensor as a double.
std::optional<double> NumberAt(const Ort::Value& tensor, size_t index) {
  auto info = tensor.GetTensorTypeAndShapeInfo();
  // GetTensorData gives a bare pointer without a bounds check, so the index is tested here.
  if (index >= info.GetElementCount()) return std::nullopt;
  switch (info.GetElementType()) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return tensor.GetTensorData<float>()[index];
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return tensor.GetTensorData<double>()[index];
    default:
      return std::nullopt;
  }
}

// A map {class label: probability}, the first element of a sequence.
double ProbabilityFromMap(const Ort::Value& map) {
  Ort::AllocatorWithDefaultOptions allocator;
  // The runtime hands out a map as two parallel tensors, keys at 0 and values at 1.
  Ort::Value keys = map.GetValue(0, allocator);
  Ort::Value values = map.GetValue(1, allocator);
  auto key_info = keys.GetTensorTypeAndShapeInfo();
  size_t count = key_info.GetElementCount();
  if (key_info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
    const int64_t* data = keys.GetTensorData<int64_t>();
    for (size_t i = 0; i < count; ++i) {
      // The label decides, not the position: with keys {1, 0} and values {0.2, 0.8} the result is
      // 0.2.
      if (data[i] == 1) return NumberAt(values, i).value_or(0.0);
    }
  } else if (key_info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING) {
    for (size_t i = 0; i < count; ++i) {
      if (keys.GetStringTensorElement(i) == "1") return NumberAt(values, i).value_or(0.0);
    }
  }
  // Reached when no key is class 1 or the keys are of another type.
  return 0.0;
}

double ProbabilityFromOutput(const Ort::Value& output) {
  ONNXType type = output.GetTypeInfo().GetONNXType();
  if (type == ONNX_TYPE_SEQUENCE) {
    if (output.GetCount() == 0) return 0.0;
    Ort::AllocatorWithDefaultOptions allocator;
    // A run has one row, so only the first map matters.
    Ort::Value first = output.GetValue(0, allocator);
    if (first.GetTypeInfo().GetONNXType() != ONNX_TYPE_MAP) return 0.0;
    return ProbabilityFromMap(first);
  }
  if (type == ONNX_TYPE_TENSOR) {
    std::vector<int64_t> shape = output.GetTensorTypeAndShapeInfo().GetShape();
    // Index 1 is row 0, column 1 only if there are two dimensions and at least two columns: [[0.8,
    // 0.2]] gives 0.2.
    if (shape.size() != 2 || shape[0] < 1 || shape[1] < 2) return 0.0;
    return NumberAt(output, 1).value_or(0.0);
  }
  return 0.0;
}

}  // namespace

OnnxModel::OnnxModel(std::unique_ptr<Session> session) : session_(std::move(session)) {}
// Defined here, where Session is complete, because the unique_ptr needs the full type to delete
// it.
OnnxModel::~OnnxModel() = default;

std::unique_ptr<OnnxModel> OnnxModel::Load(const std::string& model_path, std::string* error) {
  if (!EnsureOnnxRuntime(error)) return nullptr;
  // Read through the platform layer so the path stays UTF-8 on every system;
  // the runtime then loads from memory.
  std::optional<std::string> bytes = platform::ReadFileText(model_path, error);
  if (!bytes) return nullptr;
  try {
    Ort::SessionOptions options;
    // One row per run: a thread pool would only add hand-over costs, and the
    // callers already run on many threads.
    options.SetIntraOpNumThreads(1);
    options.SetInterOpNumThreads(1);
    options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    auto session = std::make_unique<Session>();
    session->session = Ort::Session(OrtEnvironment(), bytes->data(), bytes->size(), options);
    // Input 0 is asked for by name below, so a model without one is refused first.
    if (session->session.GetInputCount() < 1) {
      if (error) *error = "model has no input";
      return nullptr;
    }
    Ort::AllocatorWithDefaultOptions allocator;
    // The returned smart pointer frees the name at the end of the statement; the assignment copies
    // it before that.
    session->input_name = session->session.GetInputNameAllocated(0, allocator).get();
    size_t outputs = session->session.GetOutputCount();
    for (size_t i = 0; i < outputs; ++i) {
      session->output_names.push_back(session->session.GetOutputNameAllocated(i, allocator).get());
    }
    // A separate loop, after the last push_back: a growing vector moves its strings, and short
    // ones keep their characters inside the object, which would leave earlier pointers dangling.
    for (const std::string& name : session->output_names)
      session->output_name_ptrs.push_back(name.c_str());
    session->memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    return std::unique_ptr<OnnxModel>(new OnnxModel(std::move(session)));
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

const std::string& OnnxModel::input_name() const {
  return session_->input_name;
}

// An empty result means that the run failed with an exception. An output that arrives but cannot
// be read as a probability gives 0.0 instead, so callers can tell the two apart only in the first
// case.
std::optional<double> OnnxModel::ClassOneProbability(const std::vector<float>& row) const {
  try {
    std::array<int64_t, 2> shape{1, static_cast<int64_t>(row.size())};
    // The tensor uses the row's own memory instead of a copy, so the row must stay alive and
    // unchanged until Run returns. The cast is there because CreateTensor takes a non-const
    // pointer.
    Ort::Value input = Ort::Value::CreateTensor<float>(
        session_->memory, const_cast<float*>(row.data()), row.size(), shape.data(), shape.size());
    const char* input_name = session_->input_name.c_str();
    // Only the second output is read: asked for alone, the runtime does not
    // build the first (a quarter of a run's cost for our classifier).
    const std::vector<const char*>& names = session_->output_name_ptrs;
    const bool has_second = names.size() >= 2;
    std::vector<Ort::Value> outputs =
        session_->session.Run(Ort::RunOptions{nullptr}, &input_name, &input, 1,
                              names.data() + (has_second ? 1 : 0), has_second ? 1 : names.size());
    if (!has_second || outputs.empty()) return 0.0;
    // Index 0 is the model's second output, as it was the only one asked for.
    return ProbabilityFromOutput(outputs[0]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace zuvo::engine
