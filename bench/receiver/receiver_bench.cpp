// The LAN receiver under load, inside a network namespace of its own:
//   tests/receiver/in_netns.sh build/bench/receiver_bench
// 1. GET /state with wrk -t1 -c16 --latency beside wrk against a bare Beast
//    server answering the same bytes (needs Debian's wrk).
// 2. Event fan-out to 500 subscribers: the time from receiver_report_state to
//    the last of them (p50, p99).
// 3. Slowloris (200 trickling connections), a /pair flood at 1,000/s and a
//    connection storm: the program's RSS and descriptors before, during and
//    after, and how long a paired sender waits for GET /state meanwhile.
// Printed, never asserted.
#include "external_player/bridge_session.hpp"
#include "receiver/receiver_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

using tolva::test::BridgeSession;
using namespace tolva::test;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A fixed port is enough here because the network namespace keeps other programs' ports apart.
constexpr std::uint16_t kBarePort = 47900;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the values by copy because it sorts them. With 200 values and p = 0.99 the index is 198,
// the second largest; the min keeps p = 1 on the last element.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Both values stay 0 when the process's /proc entries cannot be read.
struct Usage {
    long rss_kib = 0;
    long fds = 0;
};
Usage usage_of(pid_t pid) {
    Usage u;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The offset 6 skips "VmRSS:"; atol then passes over the blanks and stops at the unit.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) u.rss_kib = std::atol(line.c_str() + 6);
    std::error_code ec;
    // One directory entry stands for one open descriptor. The error_code forms end the count
    // instead of throwing if the process exits meanwhile.
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++u.fds;
    return u;
}
void print_usage(const char* when, pid_t pid) {
    const auto u = usage_of(pid);
    std::printf("    %-8s RSS %6ld KiB, %4ld descriptors\n", when, u.rss_kib, u.fds);
}

// A bare Beast server: one coroutine per connection, keep-alive, a fixed body.
rasio::awaitable<void> bare_connection(rasio::ip::tcp::socket socket, std::string body) {
    rbeast::tcp_stream stream(std::move(socket));
    // Kept outside the loop because a read may take in bytes of the next request, which must still
    // be there for the next pass.
    rbeast::flat_buffer buffer;
    for (;;) {
        rhttp::request<rhttp::empty_body> req;
        // as_tuple returns the error as a value, so a client that hangs up ends the loop without
        // an exception.
        auto [ec, n] = co_await rhttp::async_read(stream, buffer, req, rasio::as_tuple(rasio::use_awaitable));
        if (ec) break;
        rhttp::response<rhttp::string_body> res(rhttp::status::ok, 11);
        res.set(rhttp::field::content_type, "application/json");
        res.body() = body;
        // Sets Content-Length, which a keep-alive client needs to find the end of the body.
        res.prepare_payload();
        res.keep_alive(req.keep_alive());
        auto [wec, wn] = co_await rhttp::async_write(stream, res, rasio::as_tuple(rasio::use_awaitable));
        // A request without keep-alive gets its answer first; then the coroutine ends and the
        // socket closes with it.
        if (wec || !req.keep_alive()) break;
    }
}
// Holds the acceptor by reference, so the caller must keep it alive while the io_context runs. The
// body is copied into each connection.
rasio::awaitable<void> bare_accept(rasio::ip::tcp::acceptor& acceptor, std::string body) {
    for (;;) {
        auto [ec, s] = co_await acceptor.async_accept(rasio::as_tuple(rasio::use_awaitable));
        if (ec) break;
        rasio::co_spawn(acceptor.get_executor(), bare_connection(std::move(s), body), rasio::detached);
    }
}

// Returns what the command wrote to standard output, and an empty string if it could not be
// started. The exit status is dropped; callers that want error text add 2>&1.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The lines of wrk's output worth printing: requests per second and the latency table.
void print_wrk(const std::string& label, const std::string& out) {
    std::printf("  %s\n", label.c_str());
    // The Non-2xx line appears in wrk's output only when there were such answers, and then warns
    // that the request rate counts failures too.
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.find("Requests/sec") != std::string::npos || line.find("99%") != std::string::npos ||
            line.find("50%") != std::string::npos || line.find("Non-2xx") != std::string::npos)
            std::printf("    %s\n", line.c_str());
}

std::string pair(BridgeSession& b, std::uint16_t port, const std::string& device) {
    // Asks the program for its pairing code right before using it, so the code sent is the current
    // one.
    const json now = b.call("receiver_status", json::object())["ok"];
    const std::string body = json{{"v", 1}, {"code", now["pairCode"]}, {"deviceName", device}}.dump();
    auto a = request(port, "POST", "/pair", body, {"Content-Type: application/json"});
    std::this_thread::sleep_for(800ms);  // the next counted attempt may follow
    return json::parse(a.body, nullptr, false).value("key", "");
}

// GET /state with the key on a fresh connection; the wait, or -1 when refused.
double timed_state(std::uint16_t port, const std::string& key) {
    const auto t0 = Clock::now();
    try {
        auto a = request(port, "GET", "/state", {}, {"x-xt-key: " + key});
        // Any other status counts as refused, so a quick rejection is not mistaken for a short
        // wait.
        if (a.status != 200) return -1;
    } catch (const std::exception&) {
        return -1;
    }
    return ms(Clock::now() - t0);
}

}  // namespace

int main() {
    // A home directory of its own, named by process id. The data directory and the bus address
    // below both point into it, and no socket is created at the bus address, so the run stays
    // apart from the user's data and session.
    const auto home = std::filesystem::temp_directory_path() / ("tolva-receiver-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "data");
    BridgeSession b({{"HOME", home.string()},
                     {"XDG_DATA_HOME", (home / "data").string()},
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()}});
    const json started = b.call("receiver_start", {{"name", "Bench"}});
    // 0 stands for a missing port and means that the start failed.
    const std::uint16_t port = started["ok"].value("port", 0);
    if (!port) {
        std::fprintf(stderr, "receiver did not start: %s\n", started.dump().c_str());
        return 1;
    }
    // The key of this one paired sender is used for the throughput test, the subscribers and the
    // waits under load.
    const std::string key = pair(b, port, "Bench sender");
    std::printf("receiver on %u, pid %d\n", port, b.pid());

    // ---- 1. /state throughput --------------------------------------------------------
    std::printf("\n1. GET /state, wrk -t1 -c16 -d10s --latency\n");
    // Fetched from the receiver and handed to the bare server, so both send the same body and the
    // difference lies in the serving.
    const std::string state_body = request(port, "GET", "/state", {}, {"x-xt-key: " + key}).body;
    // command -v prints a path only if the tool is found, so empty output means it is absent.
    if (run("command -v wrk").empty()) {
        std::printf("  wrk is not installed (Debian package wrk)\n");
    } else {
        print_wrk("receiver:", run("wrk -t1 -c16 -d10s --latency -H 'x-xt-key: " + key + "' http://127.0.0.1:" +
                                   std::to_string(port) + "/state 2>&1"));
        rasio::io_context io;
        rasio::ip::tcp::acceptor acceptor(io, {rasio::ip::make_address("127.0.0.1"), kBarePort});
        // Spawned before the thread starts: io.run returns at once when it has no work.
        rasio::co_spawn(io, bare_accept(acceptor, state_body), rasio::detached);
        std::thread bare([&] { io.run(); });
        print_wrk("bare Beast server, same body:",
                  run("wrk -t1 -c16 -d10s --latency http://127.0.0.1:" + std::to_string(kBarePort) + "/state 2>&1"));
        // The accept loop is always waiting for another connection, so run would not return by
        // itself; the join needs this stop first.
        io.stop();
        bare.join();
    }

    // ---- 2. event fan-out ------------------------------------------------------------
    std::printf("\n2. event fan-out: receiver_report_state to the last subscriber\n");
    std::vector<std::unique_ptr<WebSocket>> subs;
    int refused = 0;
    for (int i = 0; i < 500; ++i) {
        try {
            // The whole handshake is inside the try, so a subscriber counts as let in only once
            // its WebSocket is open.
            auto ws = std::make_unique<WebSocket>(connect_to(port));
            ws->handshake("127.0.0.1:" + std::to_string(port), "/events?key=" + key);
            subs.push_back(std::move(ws));
        } catch (const std::exception&) {
            ++refused;
        }
    }
    // An upgraded socket gives its connection permit back, so all of them get in.
    std::printf("  of 500 subscribers %zu were let in, %d refused\n", subs.size(), refused);
    // Each subscriber notes when it saw round k's title.
    const int rounds = 200;
    // Sized fully before the readers start, so no row moves while they write. Each reader fills
    // its own row, and a default time point means that the round has not been seen.
    std::vector<std::vector<Clock::time_point>> seen(subs.size(), std::vector<Clock::time_point>(rounds));
    std::atomic<int> done_readers{0};
    std::vector<std::thread> readers;
    for (std::size_t s = 0; s < subs.size(); ++s)
        readers.emplace_back([&, s] {
            int next = 0;
            while (next < rounds) {
                rbeast::flat_buffer buf;
                rbeast::error_code ec;
                subs[s]->read(buf, ec);
                if (ec) break;
                const std::string text = rbeast::buffers_to_string(buf.data());
                // The quotes belong to the search text: without them r1 would also match r10.
                // Messages that do not carry the awaited title are passed over.
                const std::string want = "\"r" + std::to_string(next) + "\"";
                if (text.find(want) != std::string::npos) seen[s][next++] = Clock::now();
            }
            ++done_readers;
        });
    std::vector<double> lat;
    for (int k = 0; k < rounds && !subs.empty(); ++k) {
        // Taken before the command is sent, so the latency includes the way into the program as
        // well as the fan-out.
        const auto t0 = Clock::now();
        b.call("receiver_report_state", {{"payload", {{"state", "playing"}, {"title", "r" + std::to_string(k)}}}});
        // The last subscriber's time for this round.
        Clock::time_point last{};
        for (std::size_t s = 0; s < subs.size(); ++s) {
            // Waits up to 5 s for each subscriber. The 50 us polling does not coarsen the result,
            // because the readers take the times themselves.
            const auto until = Clock::now() + 5s;
            while (seen[s][k] == Clock::time_point{} && Clock::now() < until) std::this_thread::sleep_for(50us);
            // A subscriber that saw nothing leaves a default time point, which the max ignores.
            last = std::max(last, seen[s][k]);
        }
        // A round nobody saw gives no sample, so the printed number of rounds can be below 200.
        if (last != Clock::time_point{}) lat.push_back(ms(last - t0));
    }
    std::printf("  %zu subscribers, %zu rounds: p50 %.2f ms, p99 %.2f ms (command sent to last subscriber)\n",
                subs.size(), lat.size(), percentile(lat, 0.5), percentile(lat, 0.99));
    for (auto& s : subs) {
        rbeast::error_code ec;
        // The shutdown makes a reader's blocking read fail, which ends its loop. It must come
        // before the joins, and the joins before subs.clear(), since the readers use these
        // sockets.
        s->next_layer().shutdown(rasio::ip::tcp::socket::shutdown_both, ec);
        s->next_layer().close(ec);
    }
    for (auto& t : readers) t.join();
    subs.clear();
    // Gives the receiver time to drop the subscribers before the baseline is read.
    std::this_thread::sleep_for(500ms);

    // ---- 3. hostile clients ----------------------------------------------------------
    std::printf("\n3. hostile clients (a paired sender's GET /state meanwhile)\n");
    print_usage("baseline", b.pid());
    std::printf("    sender waits %.1f ms\n", timed_state(port, key));
    {
        std::printf("  slowloris: 200 connections sending one header byte a second for 12 s\n");
        // The sockets close when this block ends, so the reading labelled after is taken without
        // them.
        std::vector<rasio::ip::tcp::socket> slow;
        for (int i = 0; i < 200; ++i) {
            try {
                slow.push_back(connect_to(port));
            } catch (const std::exception&) {
            }
        }
        // The text stops inside a header value and has no final blank line, so the request never
        // completes. Each round lasts at least a second, so 12 s allow at most 12 bytes, no
        // further than "GET /state H".
        const std::string head = "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        std::vector<double> waits;
        const auto until = Clock::now() + 12s;
        for (std::size_t at = 0; Clock::now() < until; ++at) {
            for (auto& s : slow) {
                rbeast::error_code ec;
                // The error is ignored because the receiver may have closed this connection; the
                // others must still get their byte.
                rasio::write(s, rasio::buffer(at < head.size() ? head.substr(at, 1) : std::string("a")), ec);
            }
            // Measured in each round while the slow connections are held, to show whether a paired
            // sender still gets through.
            waits.push_back(timed_state(port, key));
            // The fourth round, at least 3 s in.
            if (at == 3) print_usage("during", b.pid());
            std::this_thread::sleep_for(1s);
        }
        std::printf("    sender waits (ms, -1 = refused):");
        for (double w : waits) std::printf(" %.0f", w);
        std::printf("\n");
    }
    std::this_thread::sleep_for(1s);
    print_usage("after", b.pid());
    std::printf("    sender waits %.1f ms\n", timed_state(port, key));

    {
        std::printf("  /pair flood: 1,000 requests a second for 5 s with a wrong code\n");
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread flood([&] {
            const std::string body = R"({"v":1,"code":"000000","deviceName":"x"})";
            auto next = Clock::now();
            while (!stop) {
                try {
                    (void)request(port, "POST", "/pair", body, {"Content-Type: application/json"});
                } catch (const std::exception&) {
                }
                // Counts attempts, whether or not the request got an answer.
                ++sent;
                // The schedule moves by a fixed 1 ms rather than from the current time, so after a
                // slow request the next ones go out without a pause. One thread sends them in
                // turn, so 1,000 a second is reached only if a request takes less than 1 ms on
                // average.
                next += 1ms;
                std::this_thread::sleep_until(next);
            }
        });
        std::vector<double> waits;
        // Five rounds of one second make up the 5 s, plus the time of the five measured requests.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(1s);
            waits.push_back(timed_state(port, key));
            if (i == 2) print_usage("during", b.pid());
        }
        // The thread refers to locals of this block, so it is stopped and joined before they go
        // away.
        stop = true;
        flood.join();
        std::printf("    %d requests sent; sender waits (ms):", sent.load());
        for (double w : waits) std::printf(" %.0f", w);
        std::printf("\n");
        std::this_thread::sleep_for(1s);
        print_usage("after", b.pid());
    }
    {
        std::printf("  connection storm: 5,000 connections opened and closed at once\n");
        std::vector<std::thread> storm;
        std::atomic<int> made{0};
        // 8 threads with 625 attempts each make 5,000.
        for (int t = 0; t < 8; ++t)
            storm.emplace_back([&] {
                for (int i = 0; i < 625; ++i) {
                    try {
                        // The socket closes at the end of each pass, so a thread holds one
                        // connection at a time and at most 8 are open on this side.
                        auto s = connect_to(port);
                        // Reached only when the connection succeeded, so the printed number can be
                        // below 5,000.
                        ++made;
                    } catch (const std::exception&) {
                    }
                }
            });
        // Lets the storm get going first. The reading and the wait below come before the joins, so
        // that they fall into the storm while it lasts.
        std::this_thread::sleep_for(200ms);
        print_usage("during", b.pid());
        const double wait = timed_state(port, key);
        for (auto& t : storm) t.join();
        std::printf("    %d connections made; sender waited %.1f ms during the storm\n", made.load(), wait);
        // Time for the receiver to clear closed connections before the last reading.
        std::this_thread::sleep_for(2s);
        print_usage("after", b.pid());
        std::printf("    sender waits %.1f ms\n", timed_state(port, key));
    }

    b.call("receiver_stop", json::object());
    // The program is ended before its home directory is deleted, as its data lies in there.
    b.finish();
    std::filesystem::remove_all(home);
    return 0;
}
