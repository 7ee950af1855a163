// probe_manifest of a 2 MiB HLS manifest over loopback (the test-only
// loopback policy), beside `curl -s -o /dev/null` on the same URL: wall time
// per fetch (median of 20) and the peak resident memory of a process that does
// only that. Printed, never asserted.
#include "loopback_http.hpp"
#include "probe_test_policy.hpp"
#include "sniffer/safe_fetch.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

using namespace tolva;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 20;

std::string manifest_of(std::size_t size) {
    std::string m = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; m.size() < size; ++i) m += "#EXTINF:2.000,\nsegment_" + std::to_string(i) + ".ts\n";
    m.resize(size);
    return m;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs `work` in a child process; its wall times and peak RSS (KiB).
template <class F>
std::pair<std::vector<double>, long> in_child(F work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        for (int i = 0; i < kRuns; ++i) {
            const auto t0 = Clock::now();
            work();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            (void)!::write(fds[1], &ms, sizeof ms);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::vector<double> times;
    double ms = 0;
    while (::read(fds[0], &ms, sizeof ms) == sizeof ms) times.push_back(ms);
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return {times, usage.ru_maxrss};
}

// Peak RSS (KiB) of one curl process and its wall time.
std::pair<double, long> curl_once(const std::string& url) {
    std::string exe = "curl";
    std::string silent = "-s", out = "-o", null = "/dev/null", target = url;
    char* argv[] = {exe.data(), silent.data(), out.data(), null.data(), target.data(), nullptr};
    const auto t0 = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0) return {0, 0};
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return {std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), usage.ru_maxrss};
}

}  // namespace

int main() {
    const std::string body = manifest_of(2u << 20);
    test::LoopbackHttp server([&body](const test::SeenRequest&, int fd) {
        test::LoopbackHttp::send_all(fd, test::LoopbackHttp::answer(200, "Content-Type: application/vnd.apple.mpegurl\r\n", body));
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/live/master.m3u8";

    auto [probe_times, probe_rss] = in_child([&url] {
        static test::ScriptedResolver resolver;
        static boost::asio::thread_pool pool(1);
        sniffer::ProbeRequest r;
        r.url = url;
        r.timeout_ms = 10000;
        r.max_bytes = 4u << 20;
        auto got = sniffer::probe_manifest(r, sniffer::ProbeEnvironment{test::loopback_or_public, resolver, pool});
        if (!got || got->body.size() != (2u << 20)) std::fprintf(stderr, "probe failed\n");
    });
    // The same child doing nothing but starting: what the process costs without a fetch.
    auto [idle_times, idle_rss] = in_child([] {});

    std::vector<double> curl_times;
    long curl_rss = 0;
    for (int i = 0; i < kRuns; ++i) {
        auto [ms, rss] = curl_once(url);
        curl_times.push_back(ms);
        curl_rss = std::max(curl_rss, rss);
    }
    std::printf("2 MiB manifest over loopback, median of %d:\n", kRuns);
    std::printf("  probe_manifest  %7.2f ms per fetch, peak RSS %ld KiB (%ld KiB above an idle child)\n",
                median(probe_times), probe_rss, probe_rss - idle_rss);
    std::printf("  curl -o /dev/null %5.2f ms per run (process start included), peak RSS %ld KiB\n",
                median(curl_times), curl_rss);
    return 0;
}
