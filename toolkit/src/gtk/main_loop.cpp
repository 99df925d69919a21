#include "main_loop.h"

#include <glib.h>

namespace toolkit {

namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post_to_main_loop(std::function<void()> task) {
  // An idle source of default priority: queued behind what is already pending, ahead of idle
  // work such as redraws, and safe to attach from any thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  delete_task);
}

}  // namespace toolkit
