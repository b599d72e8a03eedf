// The platform's app origin, a build setting (VORLA_APP_ORIGIN).
#pragma once

#include <string>

namespace shared_signin {

// An https origin without a trailing "/", e.g. "https://app.vorla.io".
std::string default_app_origin();

}  // namespace shared_signin
