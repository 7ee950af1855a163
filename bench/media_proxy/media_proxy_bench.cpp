// Live: a 1080p H.264 + AC-3 5.1 stream served at real time through the live
// proxy, beside the same 34-argument ffmpeg fed those bytes on its stdin.
// Film: remux throughput through the proxy beside ffmpeg run on the file, and
// time to first byte of the playback URL at the start and half-way in.
#include "vod_audio_proxy/vod_audio_proxy.hpp"
#include "audio_proxy/audio_proxy.hpp"
#include "shell/runtime.hpp"
#include "support.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace tolva;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// User + system CPU seconds of a process (children not included).
double cpu_of(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    // The command name stands in parentheses and may itself hold spaces or parentheses, so
    // counting fields starts after the last closing one. If the process is gone the text is empty
    // and the result is 0.
    const auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    double ut = 0, st = 0;
    // The index follows the numbering of /proc stat, where the field after the name is number 3;
    // user time is field 14 and system time field 15.
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) ut = std::stod(field);
        if (i == 15) st = std::stod(field);
    }
    // The fields are in clock ticks: 250 ticks at 100 per second are 2.5 s.
    return (ut + st) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double self_cpu() {
    // RUSAGE_SELF sums all threads of this process and leaves out the ffmpeg children, whose time
    // cpu_of reads separately.
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

fs::path make(const std::vector<std::string>& argv, const fs::path& out) {
    // The output path goes last, where ffmpeg expects it. An empty path returned from here means
    // the command failed.
    auto a = argv;
    a.push_back(out.string());
    return media_test::run(a) == 0 ? out : fs::path();
}

// The direct run: the file's bytes piped into ffmpeg at `rate` bytes/s for
// `seconds`; returns the tool's CPU seconds and the time to its first output byte.
std::pair<double, double> direct_live(const fs::path& ts, double rate, double seconds) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return {0, 0};
    // Each side closes the pipe ends it does not use. If the child kept in[1], ffmpeg would never
    // see the end of its input; if the parent kept out[1], the reader thread would never see the
    // end of the output.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        ::close(in[1]);
        ::close(out[0]);
        std::vector<std::string> args = {"ffmpeg"};
        // The proxy's own argument list, so both runs do the same transcoding work.
        for (auto& a : audio_proxy::live_transcode_args()) args.push_back(a);
        std::vector<char*> argv;
        // These pointers lead into the strings of args, which must not change before execvp.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp("ffmpeg", argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    std::ifstream f(ts, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(f)), {});
    const auto start = Clock::now();
    double first = -1;
    // Output has to be drained while input is written: with a full output pipe ffmpeg would stall,
    // stop reading, and block the write below. first is written only by this thread and read after
    // the join.
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0)
            if (first < 0) first = seconds_since(start);
    });
    std::size_t off = 0;
    std::uint64_t total = 0;
    double cpu = 0;
    while (seconds_since(start) < seconds) {
        // Writes up to 64 transport stream packets of 188 bytes, 12,032 bytes, and less at the end
        // of the file.
        const auto n = std::min<std::size_t>(188 * 64, data.size() - off);
        if (::write(in[1], data.data() + off, n) <= 0) break;
        // Goes back to 0 at the end of the file, so a short recording can feed a longer run.
        off = (off + n) % data.size();
        total += n;
        // The deadline is computed from the start, not from the last write, so small delays do not
        // add up. At 500,000 bytes/s, the write after the first 1,000,000 bytes waits until 2 s.
        std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(total) / rate));
        // Sampled while ffmpeg is still alive, because its /proc entry is gone once it has been
        // reaped. The work done after the input closes is not included.
        cpu = cpu_of(pid);
    }
    ::close(in[1]);
    // Closing the input lets ffmpeg finish and close its output, which ends the reader; only then
    // is the child reaped.
    reader.join();
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    // The second value is -1 if no output came.
    return {cpu, first};
}

}  // namespace

int main() {
    media_test::TempDir dir;
    std::printf("media proxy benchmark (printed, not asserted)\n");
    const auto live = make({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                            "-t", "10", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "4M", "-g", "50", "-pix_fmt",
                            "yuv420p", "-c:a", "ac3", "-ac", "6", "-b:a", "384k", "-f", "mpegts"},
                           dir.path / "live1080.ts");
    if (live.empty()) {
        std::printf("could not make the 1080p stream\n");
        return 1;
    }
    // The recording lasts 10 s, so a tenth of its size is the rate of real-time playback.
    const double rate = static_cast<double>(fs::file_size(live)) / 10.0;
    // Longer than the recording, so both live runs pass its end and loop.
    constexpr double kSeconds = 12;
    {
        // The block ends the proxy, its upstream and the runtime before the direct run starts, so
        // they do not compete for the CPU.
        shell::Runtime rt(2, 2);
        audio_proxy::AudioProxyState state(rt.io());
        media_test::Upstream up;
        up.route("/s.ts", {media_test::Route::Kind::stream_loop, live, rate});
        const double cpu0 = self_cpu();
        const auto t0 = Clock::now();
        auto r = audio_proxy::register_audio_transcode(state, nullptr, up.url("/s.ts"), "bench", std::nullopt, std::nullopt);
        if (!r) {
            std::printf("register failed: %s\n", r.error().c_str());
            return 1;
        }
        // Finds the ffmpeg child by its output argument. If none is running at this moment, its
        // CPU time is printed as 0.
        const auto tool = media_test::children_with("pipe:1");
        const std::string url = (*r)["localUrl"];
        // Keeps the path from /live/ onwards and connects to the proxy's port directly.
        media_test::StreamClient client(state.port(), url.substr(url.find("/live/")));
        client.wait_bytes(1, 20s);
        // t0 was taken before the registration call, so this includes the time that call took.
        const double first = seconds_since(t0);
        std::this_thread::sleep_until(t0 + std::chrono::duration<double>(kSeconds));
        // Read before the client closes and the session is unregistered, while the process can
        // still be looked up.
        const double tool_cpu = tool.empty() ? 0 : cpu_of(tool[0]);
        const double prog_cpu = self_cpu() - cpu0;
        // At real-time speed elapsed seconds equal media seconds, so 6 s of CPU over 12 s print as
        // 0.500.
        const double media = seconds_since(t0);
        client.close();
        audio_proxy::unregister_audio_transcode(state, (*r)["sessionId"]);
        std::printf("live 1080p H.264 + AC-3 5.1 at real time, %.0f s:\n", media);
        std::printf("  proxy : first AAC byte %.3f s after registration; ffmpeg CPU %.3f s/media s; program CPU %.3f s/media s\n",
                    first, tool_cpu / media, prog_cpu / media);
    }
    {
        const auto [cpu, first] = direct_live(live, rate, kSeconds);
        std::printf("  direct: first output byte %.3f s after start; ffmpeg CPU %.3f s/media s\n", first, cpu / kSeconds);
    }

    const auto film = media_test::film_mkv(60);
    if (film.empty()) return 1;
    const double film_seconds = 60;
    auto direct = [&](bool paced) {
        std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-loglevel", "error"};
        // An input option, so it must stand before -i. The unpaced run shows ffmpeg's full speed;
        // the paced one is the fair partner of the proxy, which is held to the same rate.
        if (paced) a.insert(a.end(), {"-readrate", "1.5"});
        a.insert(a.end(), {"-i", film.string(), "-map", "0:v:0", "-map", "0:a:0", "-c:v", "copy", "-c:a", "aac", "-f",
                           "matroska", "-y", (dir.path / "direct.mkv").string()});
        const auto t = Clock::now();
        media_test::run(a);
        // A 60 s film done in 40 s gives 1.5 media s/s.
        const double s = seconds_since(t);
        std::printf("  direct%s: %.1f media s/s, %.1f MB/s of input\n", paced ? " -readrate 1.5" : "", film_seconds / s,
                    static_cast<double>(fs::file_size(film)) / 1e6 / s);
    };
    std::printf("film remux (60 s, H.264 + DTS re-encoded to AAC):\n");
    direct(false);
    direct(true);
    {
        shell::Runtime rt(2, 2);
        vod_audio_proxy::VodAudioProxyState state(rt.io());
        media_test::Upstream up;
        up.route("/f.mkv", {media_test::Route::Kind::file_ranges, film});
        const std::string remote = "http://[::ffff:127.0.0.1]:" + std::to_string(up.port()) + "/f.mkv";
        // Each start position gets its own registration and session, so the second first-byte time
        // also includes setting up a new one.
        for (double start : {0.0, 30.0}) {
            const auto t = Clock::now();
            auto r = vod_audio_proxy::register_vod_audio_remux(state, nullptr, remote, "bench", std::nullopt, 0, start, true,
                                                           std::nullopt);
            if (!r) {
                std::printf("register failed: %s\n", r.error().c_str());
                return 1;
            }
            const std::string url = (*r)["playbackUrl"];
            media_test::StreamClient client(state.port(), url.substr(url.find("/live/")));
            client.wait_bytes(1, 30s);
            const double ttfb = seconds_since(t);
            // The whole output must have arrived before the time is taken, or the throughput below
            // would be too high.
            client.wait_end(120s);
            const double s = seconds_since(t);
            // Only the film after the start position is remuxed: from 30 s, the remaining 30 s in
            // 20 s give 1.5 media s/s.
            std::printf("  proxy start %2.0f s: first byte %.3f s; %.1f media s/s (paced by -readrate 1.5), %.1f MB/s out\n",
                        start, ttfb, (film_seconds - start) / s, static_cast<double>(client.bytes()) / 1e6 / s);
            vod_audio_proxy::unregister_vod_audio_remux(state, (*r)["sessionId"]);
        }
    }
    return 0;
}
