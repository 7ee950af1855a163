// Loopback proxy figures on one large Matroska film made by ffmpeg:
//   - throughput through the proxy against direct reads from the same local upstream;
//   - time to the first body byte of a mid-file range request (remote and file sessions);
//   - the cluster walker's speed over the whole film on one core, beside
//     `ffmpeg -i film.mkv -map 0:s:0 -f srt -` on the same file.
#include "shell/runtime.hpp"
#include "support.hpp"
#include "vod_proxy/vod_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>

using namespace vodtest;
namespace vp = tolva::vod_proxy;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a film with ffmpeg, opens it through the proxy once as a remote URL and once as a local
// file, and prints how fast each way delivers it. stream_get is the client for both the direct and
// the proxied reads, so their figures carry the same client cost. The film is also held in memory,
// where the local upstream serves it and the cluster walker scans it. Both sessions are registered
// and waited on before the first measurement, and the proxy state is released before the runtime
// stops.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// All fields stay zero when the connection fails. bytes counts the body alone, without the
// response head.
struct Read {
    std::uint64_t bytes = 0;
    double first_byte_ms = 0;
    double total_s = 0;
};

// One GET on a fresh connection; counts body bytes without keeping them.
Read stream_get(std::uint16_t port, const std::string& target, const std::string& extra = "") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Read r;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return r;
    // Connection: close matters here: the response length is never parsed, so the read loop ends
    // only when the peer closes or recv fails.
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
                            "Connection: close\r\n\r\n";
    // The clock starts after connect, so setting up the connection is not part of either time.
    const auto start = Clock::now();
    (void)::send(fd, req.data(), req.size(), 0);
    std::vector<char> buf(1 << 20);
    std::string head;
    bool in_body = false;
    for (;;) {
        const auto n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        if (in_body) {
            r.bytes += static_cast<std::uint64_t>(n);
            continue;
        }
        // The head may arrive in several pieces, so it is collected until the blank line turns up.
        head.append(buf.data(), static_cast<std::size_t>(n));
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        in_body = true;
        // Body bytes that came with the end of the head count too: 1000 bytes with the blank line
        // found at 196 leave 1000 - 196 - 4 = 800.
        r.bytes = head.size() - end - 4;
        if (r.bytes > 0) r.first_byte_ms = seconds_since(start) * 1000;
    }
    if (r.first_byte_ms == 0) r.first_byte_ms = seconds_since(start) * 1000;
    r.total_s = seconds_since(start);
    ::close(fd);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
    const int mb = std::getenv("TOLVA_BENCH_MB") ? std::atoi(std::getenv("TOLVA_BENCH_MB")) : 1024;
    TempDir dir;
    const auto h = dir.path();
    // The home and XDG directories are pointed into the temporary directory before the runtime and
    // proxy state are built, so lookups through these variables land there and not in the user's
    // own folders.
    fs::create_directories(h / "Videos");
    ::setenv("HOME", h.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (h / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (h / ".local/share").c_str(), 1);

    // Raw video makes a large file quickly; one subtitle track rides along.
    const auto film = h / "Videos" / "film.mkv";
    // A yuv420p frame takes one and a half bytes per pixel, here 115200 bytes, so the default 1024
    // MiB gives 9320 frames. At least one frame is made even for a size of 0.
    const int frames = std::max(1, mb * 1024 * 1024 / (320 * 240 * 3 / 2));
    write_file(h / "subs.srt", "1\n00:00:01,000 --> 00:00:02,000\nbench cue\n\n2\n00:00:10,000 --> 00:00:11,000\nsecond cue\n");
    std::printf("making a %d MiB film (%d frames)...\n", mb, frames);
    const auto made = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=320x240:rate=25", "-i", (h / "subs.srt").string(), "-frames:v",
                           std::to_string(frames), "-c:v", "rawvideo", "-pix_fmt", "yuv420p", "-c:s", "srt",
                           film.string()});
    if (made.exit_code != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", made.err.c_str());
        return 1;
    }
    const std::string bytes = read_file(film);
    // Uses the size of the finished file, container overhead included, not the size asked for.
    const double gib = static_cast<double>(bytes.size()) / (1 << 30);
    std::printf("film: %.3f GiB\n\n", gib);

    // The handler refers to bytes without copying it, so bytes has to outlive the upstream;
    // declaring it first ensures that.
    Upstream up([&](Upstream::Conn& c, const UpstreamRequest& r) { Upstream::serve_bytes(c, r, bytes); });
    tolva::shell::Runtime runtime(4, 4);
    auto state = std::make_shared<vp::VodProxyState>(runtime);
    auto events = std::make_shared<Recorder>();
    const auto remote = vp::register_vod_proxy(*state, events, up.url("/film.mkv"), std::nullopt).value();
    const auto remote_url = remote.at("proxyUrl").get<std::string>();
    events->wait_tracks(remote.at("sessionId").get<std::string>());
    const auto file = vp::register_vod_proxy_file_now(*state, events, film.string(), std::nullopt).value();
    const auto file_url = file.at("proxyUrl").get<std::string>();
    events->wait_tracks(file.at("sessionId").get<std::string>());

    // Throughput, best of three each.
    auto best = [](auto f) {
        // Keeps the highest rate, since other load on the machine can only slow a pass down.
        double b = 0;
        for (int i = 0; i < 3; ++i) b = std::max(b, f());
        return b;
    };
    // The baseline for the proxy ratio: same client and same upstream, without the proxy between
    // them. A film of 1024 MiB read in half a second gives 2048 MiB/s.
    const double direct = best([&] {
        const auto r = stream_get(up.port(), "/film.mkv");
        return static_cast<double>(r.bytes) / (1 << 20) / r.total_s;
    });
    const double proxied = best([&] {
        const auto r = stream_get(port_of(remote_url), target_of(remote_url));
        return static_cast<double>(r.bytes) / (1 << 20) / r.total_s;
    });
    const double from_file = best([&] {
        const auto r = stream_get(port_of(file_url), target_of(file_url));
        return static_cast<double>(r.bytes) / (1 << 20) / r.total_s;
    });
    // The file read straight from the page cache, beside the file session.
    const double file_read = best([&] {
        // Uses the same 1 MiB buffer size as stream_get, so the two loops differ in their source
        // and not in how much they ask for at once.
        const int fd = ::open(film.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> buf(1 << 20);
        std::uint64_t got = 0;
        const auto t = Clock::now();
        for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) got += static_cast<std::uint64_t>(n);
        ::close(fd);
        return static_cast<double>(got) / (1 << 20) / seconds_since(t);
    });
    std::printf("whole film, MiB/s   direct %.0f   through proxy %.0f   ratio %.2f\n", direct, proxied, proxied / direct);
    std::printf("file session, MiB/s   read() of the file %.0f   through proxy %.0f   ratio %.2f\n", file_read, from_file,
                from_file / file_read);

    // Time to first byte of a mid-file range, median of 21.
    auto ttfb = [&](const std::string& url) {
        std::vector<double> v;
        for (int i = 0; i < 21; ++i) {
            // Read only the start: the connection closes after 64 KiB.
            const std::string range = "Range: bytes=" + std::to_string(bytes.size() / 2) + "-" +
                                      std::to_string(bytes.size() / 2 + 65535) + "\r\n";
            // Both ends of a byte range are inclusive, hence 65535: a film of 1,000,000 bytes
            // would give bytes=500000-565535. The range text carries its own line ending because
            // stream_get pastes it into the request unchanged.
            v.push_back(stream_get(port_of(url), target_of(url), range).first_byte_ms);
        }
        return median(v);
    };
    // The two series are arguments of one call, so they never overlap, but which one runs first is
    // left to the compiler.
    std::printf("mid-file range, first byte (median of 21)   remote %.2f ms   file %.2f ms\n", ttfb(remote_url),
                ttfb(file_url));

    // The walker over the whole film in 256 KiB chunks, one core.
    vp::SubtitlePlan plan{{{2, false}}, 1'000'000};
    vp::ClusterWalker walker(plan);
    std::vector<vp::SubtitleCue> cues;
    const auto t0 = Clock::now();
    const vp::Bytes all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The walker carries a block cut by a chunk border over to the next call, so chunks must be
    // fed in file order and without gaps. The last one may be shorter: 600 KiB is fed as 256, 256
    // and 88.
    for (std::size_t i = 0; i < all.size(); i += 256 * 1024) walker.feed(all.subspan(i, std::min<std::size_t>(256 * 1024, all.size() - i)), cues);
    const double walk_s = seconds_since(t0);
    std::printf("cluster walker   %.2f GiB/s   (%zu cues)\n", gib / walk_s, cues.size());
    const auto t1 = Clock::now();
    const auto srt = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", film.string(), "-map", "0:s:0", "-f", "srt", "-"});
    // Unlike the walker's time, this one includes starting a process and reading the film from the
    // file system.
    const double ff_s = seconds_since(t1);
    std::printf("ffmpeg -map 0:s:0 -f srt   %.2f s (%.2f GiB/s), exit %d   walker %.2f s\n", ff_s, gib / ff_s,
                srt.exit_code, walk_s);
    // The state was built on the runtime, so it is shut down and released while the runtime still
    // runs.
    state->shutdown();
    state.reset();
    runtime.stop();
    return 0;
}
