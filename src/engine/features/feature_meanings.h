// What each feature of the model vector measures, in a short English phrase,
// for explaining a verdict to people.
#ifndef ZUVO_ENGINE_FEATURES_FEATURE_MEANINGS_H_
#define ZUVO_ENGINE_FEATURES_FEATURE_MEANINGS_H_

#include <string>
#include <string_view>

namespace zuvo::engine {

// The plain meaning of a feature name ("Api_VirtualAllocEx": "whether it
// imports the function VirtualAllocEx", a yes/no feature being 1 or 0);
// empty for a name this program does not produce.
std::string FeatureMeaning(std::string_view name);

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_FEATURES_FEATURE_MEANINGS_H_
