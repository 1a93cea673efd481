// ONNX Runtime, loaded at run time from the program's folder. Loading by hand
// keeps one code path on both systems and lets a newer runtime be dropped in
// without relinking.
#ifndef ZUVO_ENGINE_MODEL_ONNX_RUNTIME_H_
#define ZUVO_ENGINE_MODEL_ONNX_RUNTIME_H_

#include <string>
#include <vector>

namespace zuvo::engine {

// Where the runtime is looked for: beside the executable, under the name the
// system's loader expects ("libonnxruntime.so.1" or "onnxruntime.dll").
std::string DefaultOnnxRuntimePath();

// Turns off the runtime's own telemetry, which otherwise reads machine
// identifiers and the process's command line (and overflows the stack on a
// long one). Sets an environment variable: call it early, before other
// threads run; EnsureOnnxRuntime calls it too when that has not happened.
void DisableOnnxRuntimeTelemetry();

// The libraries the runtime's own build needs that a system may lack: on
// Windows the Visual C++ 2015-2022 runtime (onnxruntime.dll imports it, and
// Windows does not ship it); none elsewhere.
const std::vector<std::string>& OnnxRuntimeDependencies();

// Empty when the system's loader finds every one of `dependencies` for the
// runtime at `library_path`; otherwise why the runtime cannot load, naming
// the first missing library and where to get it.
std::string MissingOnnxRuntimeDependency(const std::string& library_path,
                                         const std::vector<std::string>& dependencies);

// Loads the runtime once per process and prepares its API table and its
// environment. Later calls return the first success at once; after a failure
// a later call tries again. False with the reason in `error` when the library
// is missing, needs a library the system lacks, lacks `OrtGetApiBase`, or is older than the API we
// use.
bool EnsureOnnxRuntime(std::string* error = nullptr,
                       const std::string& library_path = DefaultOnnxRuntimePath());

// The loaded runtime's version ("1.20.1"); empty before EnsureOnnxRuntime
// has succeeded.
std::string OnnxRuntimeVersion();

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_MODEL_ONNX_RUNTIME_H_
