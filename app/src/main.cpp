#include "context.h"
#include "startup.h"
#include "toolkit/platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto builder = zelvar::make_builder();
  auto context = zelvar::make_context(zelvar::embedded_sources());
  auto app = zelvar::build_or_abort(std::move(builder), std::move(context),
                                    toolkit::make_platform_backend(), std::move(args));
  app->run(zelvar::on_run_event);
}
