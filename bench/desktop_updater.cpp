// The updater's two heavy steps beside the tools that do the same: checking a
// 200 MB prehashed minisign signature against `minisign -Vm`, and a 200 MB
// package download over loopback HTTPS against `curl -o /dev/null`.
// Printed, never asserted.
#include "desktop/minisign.hpp"
#include "desktop/updater.hpp"

#include "../tests/desktop/minisign_keys.hpp"
#include "../tests/desktop/tls_server.hpp"

#include <chrono>
#include <cstdio>
#include <random>

#include <unistd.h>

using namespace tolva;
using Clock = std::chrono::steady_clock;

namespace {

// Measures elapsed time, not CPU time. For the command-line tools that includes starting the
// process.
double seconds_of(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0) return 1;
    // The process id keeps two runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("tolva-updater-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // 200 << 20 is 209,715,200 bytes, a multiple of 8, so the fill loop below leaves no tail
    // unwritten.
    constexpr std::size_t size = 200u << 20;
    std::string package(size, '\0');
    // The fixed seed gives the same package on every run.
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const auto v = rng();
        std::memcpy(package.data() + i, &v, 8);
    }
    test::write_bytes(dir / "pkg", package);
    test::make_minisign_key(dir, "k");
    const std::string signature = test::minisign_sign(dir, "k", dir / "pkg", false);
    const std::string pubkey = test::read_text(dir / "k.pub");

    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
    bool ok = false;
    // The updater checks the bytes already in memory, while the tool also has to read them from
    // the file.
    const double ours = seconds_of([&] { ok = desktop::verify_minisign(pubkey, signature, bytes).has_value(); });
    const double tool = seconds_of([&] {
        test::run("minisign -Vm '" + (dir / "pkg").string() + "' -p '" + (dir / "k.pub").string() + "'");
    });
    std::printf("minisign check of 200 MB (prehashed): updater %.3f s (%s), minisign -Vm %.3f s\n", ours,
                ok ? "verified" : "FAILED", tool);

    test::make_test_certificates(dir);
    std::vector<std::string> pieces;
    // Cuts the package into 200 pieces of 1 MiB. The server's handler refers to this vector, so it
    // is declared first and outlives the server.
    for (std::size_t off = 0; off < size; off += 1u << 20) pieces.push_back(package.substr(off, 1u << 20));
    test::TlsServer server(dir, [&](const std::string&) { return test::TlsAnswer{.pieces = pieces}; });
    desktop::UpdaterSettings s;
    s.ca_file = (dir / "ca.pem").string();
    s.connect_to = {"updates.test:443:127.0.0.1:" + std::to_string(server.port())};
    const std::string url = "https://updates.test/pkg/Tolva.AppImage";
    std::size_t got = 0;
    const double download = seconds_of([&] {
        // Both callbacks do nothing, so no reporting cost enters the time.
        auto r = desktop::download_update_package(s, url, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
        got = r ? r->size() : 0;
    });
    const double curl = seconds_of([&] {
        test::run("curl -sS -o /dev/null --cacert '" + s.ca_file + "' --connect-to '" + s.connect_to[0] + "' " + url);
    });
    std::printf("200 MB loopback HTTPS download: updater %.3f s (%zu bytes, %.0f MB/s), curl -o /dev/null %.3f s\n",
                download, got, size / 1e6 / download, curl);
    std::filesystem::remove_all(dir);
    // Slow timings do not change the exit status, but a failed signature check or a download of
    // the wrong length does.
    return ok && got == size ? 0 : 1;
}
