// The ONNX Runtime C++ API in manual-initialisation mode. Only this folder's
// sources include it; everything else sees the small wrappers.
#ifndef ZUVO_ENGINE_MODEL_ORT_API_H_
#define ZUVO_ENGINE_MODEL_ORT_API_H_

#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

namespace zuvo::engine {

// The process's one runtime environment; valid after EnsureOnnxRuntime
// succeeded.
Ort::Env& OrtEnvironment();

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_MODEL_ORT_API_H_
