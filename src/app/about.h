// What the About view shows: the program's and the engine's versions, the
// model with the summary of its evaluation, the rule files and whether each
// was loaded, and where the program keeps its data.
#ifndef ZUVO_APP_ABOUT_H_
#define ZUVO_APP_ABOUT_H_

#include <string>

#include "app/app_paths.h"
#include "core/json.h"

namespace zuvo {

// The summary lines of the model's evaluation report (evaluation.md):
// {"date", "auc", "benign_files", "false_positives", "malicious_files",
//  "detection", "trained_files"}; a line that is not there is left out.
Json ModelEvaluationSummary(const std::string& report);

// `status` is the engine start-up's get_status(), for what was loaded:
// {"version", "engine": {"version", "state"},
//  "model": {"file", "loaded", "sha256", "size", "evaluation": {...}},
//  "rules": [{"file", "loaded", "sha256"}],
//  "paths": {"program", "data", "config", "log"}}.
Json AboutInfo(const AppPaths& paths, const Json& status);

}  // namespace zuvo

#endif  // ZUVO_APP_ABOUT_H_
