#include <cstdio>

#include "launcher/entry_point.h"
#include "program/context.h"
#include "shell/information.h"
#include "shell/uninstall.h"
#include "startup.h"
#include "toolkit/platform.h"

int main(int argc, char** argv) {
  // First, while no other thread exists: the launcher's path leaves the environment here.
  std::string entry_point = zelvar::take_entry_point();
  std::vector<std::string> args(argv, argv + argc);
  auto context = zelvar::make_context(zelvar::embedded_sources());
  // An administrative command is not a launch: it never reaches the running instance.
  if (auto request = zelvar::parse_information_request(args); request && context)
    return zelvar::print_information(*request, *context, stdout);
  if (auto request = zelvar::parse_uninstall_request(args); request && context)
    return zelvar::uninstall(*request, *context, stdout);
  auto builder = zelvar::make_builder();
  builder.entry_point(std::move(entry_point));
  auto app = zelvar::build_or_abort(std::move(builder), std::move(context),
                                    toolkit::make_platform_backend(), std::move(args));
  app->run(zelvar::on_run_event);
}
