// The interface's catalogues as the build copies them beside the test
// programs (Interface/static/locales), as the program's own lie beside it.
#ifndef ZUVO_TESTS_SUPPORT_BUILT_CATALOGUE_H_
#define ZUVO_TESTS_SUPPORT_BUILT_CATALOGUE_H_

#include <memory>

#include "core/catalogue.h"
#include "core/paths.h"
#include "platform/environment.h"

namespace zuvo::testing {

inline std::shared_ptr<const Catalogue> BuiltCatalogue() {
  std::string folder = ParentPath(platform::ExecutablePath());
  for (const char* part : {"Interface", "static", "locales"}) folder = JoinPath(folder, part);
  return std::make_shared<Catalogue>(folder);
}

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_BUILT_CATALOGUE_H_
