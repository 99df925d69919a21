// Round trip of a page call through the shell's bridge: invoke("server_url") from a page on the
// built-in scheme (isolated-world relay, permission check, argument decoding, the command, the
// reply). After a warm-up the page times 40 batches of 500 calls made one after the other and
// reports the median batch mean through the bridge; this program prints it in microseconds.

#include <cstdio>
#include <vector>

#include "bridge/commands.h"
#include "brotli_text.h"
#include "toolkit/app.h"
#include "toolkit/platform.h"

namespace {

constexpr const char* kPage = R"HTML(<!doctype html><meta charset="utf-8"><script>
(async function () {
  var invoke = window.__ZELVAR__.core.invoke;
  for (var i = 0; i < 200; i++) await invoke("server_url", {});
  // The page clock is coarse, so each sample is the mean of a batch of 500 calls.
  var times = [];
  for (var batch = 0; batch < 40; batch++) {
    var start = performance.now();
    for (var i = 0; i < 500; i++) await invoke("server_url", {});
    times.push((performance.now() - start) / 500);
  }
  times.sort(function (a, b) { return a - b; });
  invoke("bench_result", { median_ms: times[times.length >> 1] });
})();
</script>)HTML";

}  // namespace

int main(int argc, char** argv) {
  static const auto stored = brotli_compress(kPage);
  toolkit::Context context;
  context.product_name = "bench";
  context.identifier = "app.zelvar.bench";
  context.assets = toolkit::AssetTable({{"/index.html", stored}});
  for (auto command : {"server_url", "bench_result"}) {
    context.capabilities.grants.push_back({.command = command, .windows = {"main"}});
  }
  toolkit::Builder builder;
  builder
      .command_handler([](toolkit::App& app, toolkit::Invocation& call) {
        if (call.command == "bench_result") {
          std::printf("zelvar_bridge_median_us %.1f\n", call.args.value("median_ms", 0.0) * 1000.0);
          call.responder.resolve(nullptr);
          app.exit(0);
          return true;
        }
        return zelvar::handle_command(app, call);
      })
      .setup([](toolkit::App& app) -> toolkit::Result<void> {
        auto window = app.create_window(
            {.label = "main", .url = "index.html", .inner_size = {400, 300}, .visible = true});
        TOOLKIT_TRY(window);
        return {};
      });
  auto app = builder.build(std::move(context), toolkit::make_platform_backend(),
                           std::vector<std::string>(argv, argv + argc));
  if (!app) {
    std::fprintf(stderr, "bridge_bench: %s\n", app.error().message.c_str());
    return 1;
  }
  return (*app)->run_until_exit({});
}
