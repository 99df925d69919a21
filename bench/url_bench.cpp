// URL parsing throughput over the inputs of the web-platform-tests URL data: a mix of ordinary,
// relative, IDNA, IPv4/IPv6 and malformed URLs.

#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "toolkit/url.h"
#include "toolkit/url_pattern.h"

namespace {

struct Case {
  std::string input;
  std::optional<toolkit::url::Url> base;
};

std::vector<Case> load_cases() {
  std::ifstream in(std::string(ZELVAR_SOURCE_DIR) + "/tests/data/wpt/urltestdata.json");
  nlohmann::json data = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  std::vector<Case> cases;
  if (!data.is_array())
    return cases;
  for (const auto& entry : data) {
    if (!entry.is_object())
      continue;
    Case c{entry["input"].get<std::string>(), std::nullopt};
    if (entry["base"].is_string()) {
      auto base = toolkit::url::parse(entry["base"].get<std::string>());
      if (!base)
        continue;  // an unparsable base makes the case a plain failure
      c.base = std::move(*base);
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

void BM_ParseWptUrlInputs(benchmark::State& state) {
  const std::vector<Case> cases = load_cases();
  if (cases.empty()) {
    state.SkipWithError("tests/data/wpt/urltestdata.json not found");
    return;
  }
  for (auto _ : state) {
    for (const Case& c : cases) {
      auto url = toolkit::url::parse(c.input, c.base ? &*c.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(cases.size()));
}
BENCHMARK(BM_ParseWptUrlInputs);

void BM_ParseTypicalAppUrl(benchmark::State& state) {
  for (auto _ : state) {
    auto url = toolkit::url::parse("https://app.zelvar.app/projects/42/board?view=list#card-7");
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseTypicalAppUrl);

// The bridge's origin check on a page of the granted origin whose fragment has N characters.
void BM_MatchGrantedOriginLongFragment(benchmark::State& state) {
  auto grant = toolkit::url::parse_remote_pattern("https://app.zelvar.app");
  if (!grant) {
    state.SkipWithError(grant.error().message.c_str());
    return;
  }
  const std::string url = "https://app.zelvar.app/#" + std::string(size_t(state.range(0)), 'a');
  for (auto _ : state) {
    bool allowed = toolkit::url::test(*grant, url);
    benchmark::DoNotOptimize(allowed);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(url.size()));
}
BENCHMARK(BM_MatchGrantedOriginLongFragment)->Arg(100)->Arg(40'000);

}  // namespace

BENCHMARK_MAIN();
