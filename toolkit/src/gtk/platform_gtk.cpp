/*
 * Supplies the GTK backend wherever the toolkit asks for its platform's.
 */
#include "gtk_backend.h"
#include "toolkit/platform.h"

namespace toolkit {

std::unique_ptr<Backend> make_platform_backend() {
  return std::make_unique<GtkBackend>();
}

}  // namespace toolkit
