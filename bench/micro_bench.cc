// Micro-benchmarks of the cookie engine: one surf call, three side by
// side, the counter-sum digest of a 64-byte message, and a whole cookie
// for a 64-byte key; then each one's time as a multiple of one surf call's
// in the same run. A cookie is ten surf calls one after another (two in
// each of the key's four stretching passes, two for the texts), the three
// blocks of each pass side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cookie/cookie.h"
#include "cookie/pcs.h"
#include "cookie/surf.h"
#include "cookie/surf_side_by_side.h"

namespace {

void fill_words(std::uint32_t* w, int n, std::uint32_t start) {
  for (int i = 0; i < n; ++i) w[i] = start + 0x9e3779b9u * static_cast<std::uint32_t>(i);
}

void BM_surf(benchmark::State& state) {
  std::uint32_t in[12], seed[32], out[8];
  fill_words(in, 12, 1);
  fill_words(seed, 32, 2);
  for (auto _ : state) {
    surf(out, in, seed);
    benchmark::DoNotOptimize(out);
    in[0] ^= out[0];
  }
}
BENCHMARK(BM_surf);

void BM_surf_side_by_side_3(benchmark::State& state) {
  std::uint32_t in[3][12], seed[32], out[3][8];
  for (int k = 0; k < 3; ++k) fill_words(in[k], 12, static_cast<std::uint32_t>(k + 1));
  fill_words(seed, 32, 2);
  std::uint32_t* const outs[3] = {out[0], out[1], out[2]};
  const std::uint32_t* const ins[3] = {in[0], in[1], in[2]};
  for (auto _ : state) {
    surf_side_by_side(outs, ins, 3, seed);
    benchmark::DoNotOptimize(out);
    in[0][0] ^= out[0][0];
  }
}
BENCHMARK(BM_surf_side_by_side_3);

void BM_pcs_digest_64_bytes(benchmark::State& state) {
  std::uint32_t seed[32];
  fill_words(seed, 32, 3);
  char message[64];
  for (int i = 0; i < 64; ++i) message[i] = static_cast<char>(i);
  std::uint8_t digest[PCS_DIGEST_LEN];
  for (auto _ : state) {
    pcs_state s;
    pcs_init(&s, seed);
    pcs_add(&s, message, 64);
    pcs_out(&s, digest);
    benchmark::DoNotOptimize(digest);
    message[0] = static_cast<char>(digest[0]);
  }
}
BENCHMARK(BM_pcs_digest_64_bytes);

void BM_cookie_make(benchmark::State& state) {
  char key[64];
  for (int i = 0; i < 64; ++i) key[i] = static_cast<char>(i * 7);
  char cookie[COOKIE_LEN];
  for (auto _ : state) {
    cookie_make(cookie, key, 64, "1797516000", "alice@example.org", "");
    benchmark::DoNotOptimize(cookie);
    key[0] = cookie[0];
  }
}
BENCHMARK(BM_cookie_make);

// The console's lines, and each benchmark's CPU time remembered by name:
// the median of its repetitions where it was repeated. CPU time, since on
// a virtual machine the wall clock also counts time the host gave away.
class TimesKept : public benchmark::ConsoleReporter {
 public:
  TimesKept() : ConsoleReporter(OO_Tabular) {}
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median)
        ns[run.run_name.str()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// On a shared virtual machine the speed drifts from one second to the
// next, and benchmarks run one after another meet different machines:
// five half-second repetitions of each, in turn, put a cookie at 10.98 to
// 11.23 surf calls in four runs, ten of 0.2 seconds in random order at
// 10.72 to 11.55 in seven, and forty of 0.05 seconds in random order, as
// make bench runs them, at 10.77 to 11.05 in eight. Here each round of a
// few milliseconds times 200 surf calls and then 20 cookies, each waiting
// for the one before, and the ratio is taken within the round: the median
// of 300 rounds stayed between 10.81 and 10.98 in all those runs.
double cookie_to_surf_by_rounds() {
  using clock = std::chrono::steady_clock;
  std::uint32_t in[12], seed[32], out[8];
  fill_words(in, 12, 1);
  fill_words(seed, 32, 2);
  char key[64];
  for (int i = 0; i < 64; ++i) key[i] = static_cast<char>(i * 7);
  char cookie[COOKIE_LEN];
  constexpr int kSurfs = 200, kCookies = 20, kRounds = 300;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = clock::now();
    for (int i = 0; i < kSurfs; ++i) {
      surf(out, in, seed);
      benchmark::DoNotOptimize(out);
      in[0] ^= out[0];
    }
    const auto middle = clock::now();
    for (int i = 0; i < kCookies; ++i) {
      cookie_make(cookie, key, 64, "1797516000", "alice@example.org", "");
      benchmark::DoNotOptimize(cookie);
      key[0] = cookie[0];
    }
    const auto end = clock::now();
    const double surf_ns = std::chrono::duration<double>(middle - start).count() / kSurfs;
    const double cookie_ns = std::chrono::duration<double>(end - middle).count() / kCookies;
    ratios.push_back(cookie_ns / surf_ns);
  }
  std::nth_element(ratios.begin(), ratios.begin() + kRounds / 2, ratios.end());
  return ratios[kRounds / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TimesKept times;
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
  const auto surf_ns = times.ns.find("BM_surf");
  if (surf_ns == times.ns.end() || surf_ns->second <= 0) return 0;
  std::printf("\n%-28s %10s\n", "CPU time, medians", "x BM_surf");
  for (const auto& [name, ns] : times.ns)
    if (name != "BM_surf") std::printf("%-28s %10.2f\n", name.c_str(), ns / surf_ns->second);
  std::printf("%-28s %10.2f\n", "cookie, in rounds", cookie_to_surf_by_rounds());
  return 0;
}
