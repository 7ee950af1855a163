// Name matching must cost one length test and a few byte comparisons, with no
// heap allocation before a command is chosen; printed, never asserted.
#include "commands.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatcher.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<std::uint64_t> allocations{0};
}

// The replaced operator new below allocates with malloc, so free is the match;
// GCC cannot see that through the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace tolva::shell;

std::vector<std::string> names(bool hits) {
    std::vector<std::string> out;
    for (const auto& c : command_table()) {
        std::string n(c.name);
        if (!hits) n[0] = static_cast<char>(n[0] - 32);  // same length, never a command
        out.push_back(n);
    }
    out.push_back(hits ? "sniff_page" : "x");
    return out;
}

void find(benchmark::State& state, bool hits) {
    auto list = names(hits);
    std::uint64_t before = allocations.load();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_command(list[i]));
        if (++i == list.size()) i = 0;
    }
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                     benchmark::Counter::kAvgIterations);
}
void BM_FindCommandHit(benchmark::State& s) {
    find(s, true);
}
void BM_FindCommandMiss(benchmark::State& s) {
    find(s, false);
}
BENCHMARK(BM_FindCommandHit);
BENCHMARK(BM_FindCommandMiss);

struct NullHost : HostControl {
    void run_on_main(std::function<void()> f) override { f(); }
    void exit(int) override {}
    void restart() override {}
};

// An unknown name as the router sees it: dispatch answers not handled.
void BM_DispatchNotHandled(benchmark::State& state) {
    NullHost host;
    auto app = create_app(&host, tolva::app_assembly());
    Invoke inv;
    inv.name = "Warmup_status";
    std::uint64_t before = allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(dispatch_command(*app, std::move(inv)));
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                     benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DispatchNotHandled);

// A whole loop-path command through the router, answer included.
void BM_RouteSandboxRuntime(benchmark::State& state) {
    NullHost host;
    auto app = create_app(&host, tolva::app_assembly());
    for (auto _ : state) {
        Invoke inv;
        inv.name = "sandbox_runtime";
        inv.resolve = [](CommandResult r) { benchmark::DoNotOptimize(r); };
        route_invoke(*app, std::move(inv));
    }
}
BENCHMARK(BM_RouteSandboxRuntime);

}  // namespace

BENCHMARK_MAIN();
