#pragma once

#include <ostream>

#include <gtest/gtest.h>

#include "launcher/launch_message.h"

namespace zelvar {

// Readable failure messages for launch messages.
inline void PrintTo(const LaunchMessage& message, std::ostream* out) {
  *out << ::testing::PrintToString(message.working_directory) << " "
       << ::testing::PrintToString(message.args);
}

}  // namespace zelvar
