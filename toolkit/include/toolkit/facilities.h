#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/facility.h"

namespace toolkit {

// The shell's own facilities for desktop notifications and for opening addresses.
Facility notification_facility();
Facility opener_facility();

// A page script that adds `window.@PAGE_GLOBAL@[page_namespace]` with one function per operation;
// each takes one argument object and calls invoke("<namespace>.<operation>", args). It does
// nothing when the bridge global is missing.
std::string namespace_script(std::string_view page_namespace,
                             const std::vector<std::string>& operations);

}  // namespace toolkit
