// The update source this program was built with: the release host and key, unless the build
// was configured for a test update host (ZANUR_UPDATE_HOST, ZANUR_UPDATE_KEY, ZANUR_UPDATE_CA).
// Nothing at run time can change it.
#pragma once

#include "app/update_check/source.hpp"

namespace zanur::update_check {

// The source the window checks and installs from. When the build's CA cannot be used, one line
// on standard error says why and the system's roots stay (the checks against the test host fail).
UpdateSource built_in_source();

}  // namespace zanur::update_check
