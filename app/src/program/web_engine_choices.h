#pragma once

#include "toolkit/web_engine.h"

namespace zelvar {

// How the web engine is set up for the program's one long-lived window on one hosted
// application (the reasons are in web_engine_choices.cpp).
toolkit::WebEngineSettings web_engine_settings();

}  // namespace zelvar
