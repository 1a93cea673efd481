#include "engine/model/onnx_runtime.h"

#include <memory>
#include <mutex>

#include "core/paths.h"
#include "engine/model/ort_api.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"

namespace zuvo::engine {
namespace {

std::mutex g_mutex;
// Both live for the rest of the process: sessions may still run on other
// threads while the process ends, and unloading the runtime under them would
// crash.
platform::DynamicLibrary* g_library = nullptr;
Ort::Env* g_env = nullptr;
std::string g_version;  // under g_mutex

}  // namespace

void DisableOnnxRuntimeTelemetry() {
  if (platform::GetEnv("ORT_DISABLE_TELEMETRY").value_or("") != "1") {
    platform::SetEnv("ORT_DISABLE_TELEMETRY", "1");
  }
}

const std::vector<std::string>& OnnxRuntimeDependencies() {
#ifdef _WIN32
  // Without these the loader says only that "a module" was not found.
  static const std::vector<std::string> names = {"MSVCP140.dll", "MSVCP140_1.dll",
                                                 "VCRUNTIME140.dll", "VCRUNTIME140_1.dll"};
#else
  static const std::vector<std::string> names;
#endif
  return names;
}

std::string MissingOnnxRuntimeDependency(const std::string& library_path,
                                         const std::vector<std::string>& dependencies) {
  std::string folder = ParentPath(library_path);
  for (const std::string& name : dependencies) {
    if (platform::LibraryLoadable(folder, name)) continue;
    return name +
           " is missing: the model needs the Visual C++ runtime. Install Microsoft's "
           "\"Visual C++ Redistributable for Visual Studio 2015-2022\" (x64) from "
           "https://aka.ms/vs/17/release/vc_redist.x64.exe";
  }
  return {};
}

std::string DefaultOnnxRuntimePath() {
  return JoinPath(ParentPath(platform::ExecutablePath()),
                  platform::SharedLibraryName("onnxruntime", 1));
}

bool EnsureOnnxRuntime(std::string* error, const std::string& library_path) {
  std::lock_guard lock(g_mutex);
  if (g_env) return true;
  // Checked first, so the reason names the library rather than the loader's
  // "module not found".
  std::string missing = MissingOnnxRuntimeDependency(library_path, OnnxRuntimeDependencies());
  if (!missing.empty()) {
    if (error) *error = missing;
    return false;
  }
  std::string why;
  std::unique_ptr<platform::DynamicLibrary> library =
      platform::DynamicLibrary::Open(library_path, &why);
  if (!library) {
    if (error) *error = "cannot load " + library_path + ": " + why;
    return false;
  }
  using GetApiBase = const OrtApiBase*(ORT_API_CALL*)();
  auto get_api_base = reinterpret_cast<GetApiBase>(library->Symbol("OrtGetApiBase"));
  if (!get_api_base) {
    if (error) *error = library_path + " does not export OrtGetApiBase";
    return false;
  }
  const OrtApiBase* base = get_api_base();
  const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (!api) {
    if (error) {
      *error = "ONNX Runtime " + std::string(base ? base->GetVersionString() : "?") +
               " lacks API version " + std::to_string(ORT_API_VERSION);
    }
    return false;
  }
  Ort::InitApi(api);
  g_version = base->GetVersionString();
  DisableOnnxRuntimeTelemetry();
  try {
    // Engines never log; only fatal runtime messages reach the console.
    g_env = new Ort::Env(ORT_LOGGING_LEVEL_FATAL, "zuvo");
    g_env->DisableTelemetryEvents();
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  g_library = library.release();
  return true;
}

std::string OnnxRuntimeVersion() {
  std::lock_guard lock(g_mutex);
  return g_env ? g_version : std::string();
}

Ort::Env& OrtEnvironment() {
  return *g_env;
}

}  // namespace zuvo::engine
