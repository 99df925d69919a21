#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "toolkit/window_features.h"

namespace toolkit {

// Shows the page's alert, confirm, prompt or question before leaving as a dialog of the
// program's own over `parent`: titled and worded by `texts`, modal, and answered to the page
// once the user has chosen. Escape or closing the dialog is the cautious answer (cancel, stay on
// the page); Return is the default one (OK, leave). The page waits meanwhile, as it does for a
// browser's dialog. `on_leave_answer`, when given, learns the answer to the question before
// leaving (true: leave) before the page does. Main thread only.
void show_page_dialog(GtkWindow* parent, WebKitScriptDialog* dialog, const PageDialogTexts& texts,
                      std::function<void(bool leave)> on_leave_answer);

}  // namespace toolkit
