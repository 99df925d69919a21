#pragma once

#include <memory>

#include "toolkit/backend.h"

namespace toolkit {

// The backend of the desktop this program was built for. Creating it opens nothing: the
// display is opened when the shell is built, after the facilities.
std::unique_ptr<Backend> make_platform_backend();

}  // namespace toolkit
