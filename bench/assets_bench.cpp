// Cost of the embedded asset table: lookups (hit and miss), serving the start
// page and the largest script, and heap allocations per operation. A lookup
// must allocate nothing; serving should cost about one Brotli decode.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "manifest/assets.hpp"

namespace {
// Counts calls of the replaced operator new in the whole process, so each benchmark reads it just
// before its loop and report_allocations takes the difference. Memory that C code gets straight
// from malloc does not pass through here and is not counted.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory, so a zero-size request
    // asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so free is the match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
// The compiler may pick this sized form when it knows the object's size; it has to end in free
// just like the unsized one.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace tolva::manifest;

// The script with the longest stream stands in for the largest script.
std::string_view largest_script() {
    // Stays empty if no script with a non-empty stream is found. The result is a view of the
    // table's own path text, not a copy.
    std::string_view best;
    std::size_t best_size = 0;
    for (const AssetEntry& e : embedded_asset_bundle().assets.entries) {
        // The sizes compared are those of the stored compressed streams, not of the decoded
        // scripts. On a tie the earlier entry stays.
        if (e.path.ends_with(".js") && e.stream.size() > best_size) {
            best = e.path;
            best_size = e.stream.size();
        }
    }
    return best;
}

void report_allocations(benchmark::State& state, std::uint64_t before) {
    // The right side of the assignment is evaluated first, so a map node allocated by
    // counters[...] is not in the count. kAvgIterations divides by the iterations: 3,000
    // allocations over 1,000 iterations show as 3.
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before),
                                                     benchmark::Counter::kAvgIterations);
}

void BM_LookupHit(benchmark::State& state, std::string_view key) {
    const AssetTable& table = embedded_asset_bundle().assets;
    // Read after the table is fetched, so whatever that costs stays out of the count.
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(asset_lookup(table, key));
    report_allocations(state, before);
}

void BM_LookupMiss(benchmark::State& state) {
    const AssetTable& table = embedded_asset_bundle().assets;
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(asset_lookup(table, "/_astro/not-there.Zz99Yy88.js"));
    report_allocations(state, before);
}

void BM_GetMiss(benchmark::State& state) {
    // Built before the counter is read, so only the get calls are charged.
    const AssetProvider provider(embedded_asset_bundle());
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(provider.get("/_astro/not-there.Zz99Yy88.js"));
    report_allocations(state, before);
}

void BM_Decode(benchmark::State& state, std::string_view key) {
    const AssetEntry* entry = asset_lookup(embedded_asset_bundle().assets, key);
    if (entry == nullptr) {
        // SkipWithError marks the run as failed but does not leave the function; the return keeps
        // the null entry from being used below.
        state.SkipWithError("not in the table");
        return;
    }
    const std::uint64_t before = g_allocations.load();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = decompress_asset_stream(entry->stream);
        // Overwritten, not summed, because each pass decodes the same stream. A failed decode
        // leaves 0 and so a throughput of 0.
        bytes = out ? out->size() : 0;
        benchmark::DoNotOptimize(out);
    }
    report_allocations(state, before);
    // Counts decoded bytes: 50,000 bytes over 2,000 iterations are 100,000,000, which the library
    // turns into bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_Serve(benchmark::State& state, std::string_view request) {
    const AssetBundle& bundle = embedded_asset_bundle();
    const std::uint64_t before = g_allocations.load();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Takes the request path as a client sends it, so the time covers finding the entry,
        // fallback steps included, as well as producing the body.
        auto response = resolve_asset_request(bundle, request);
        bytes = response ? response->body.size() : 0;
        benchmark::DoNotOptimize(response);
    }
    report_allocations(state, before);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view script = largest_script();
    // A string_view need not end in a null byte, which %s requires, hence the std::string.
    std::printf("embedded assets: %zu entries, %zu displacement pairs, largest script %s\n",
                embedded_asset_bundle().assets.entries.size(),
                embedded_asset_bundle().assets.displacements.size(), std::string(script).c_str());

    // The extra argument is stored and handed to the function on each run, so the text it views
    // must last until the benchmarks have run.
    benchmark::RegisterBenchmark("lookup/hit /index.html", BM_LookupHit, std::string_view("/index.html"));
    benchmark::RegisterBenchmark("lookup/hit largest script", BM_LookupHit, script);
    benchmark::RegisterBenchmark("lookup/miss", BM_LookupMiss);
    benchmark::RegisterBenchmark("get/miss", BM_GetMiss);
    benchmark::RegisterBenchmark("decode /index.html", BM_Decode, std::string_view("/index.html"));
    benchmark::RegisterBenchmark("serve /index.html", BM_Serve, std::string_view("/index.html"));
    benchmark::RegisterBenchmark("serve / (fallback to index)", BM_Serve, std::string_view("/"));
    benchmark::RegisterBenchmark("serve /livetv/ (third step)", BM_Serve, std::string_view("/livetv/"));
    benchmark::RegisterBenchmark("decode largest script", BM_Decode, script);
    benchmark::RegisterBenchmark("serve largest script", BM_Serve, script);

    benchmark::Initialize(&argc, argv);
    // Initialize has removed the library's own flags from argv by now; anything left over is an
    // unknown argument and ends the program.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
