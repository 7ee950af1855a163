/*
 * Holds independent helpers: random hex tokens, reaping a child in the background, and turning
 * text, system errors and an environment variable into the forms callers need. The one shared
 * piece of state is the result of libsodium's initialisation, which a function-local static
 * computes once.
 */
#include "shell/helpers.hpp"

#include <sodium.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tolva::shell {

std::string random_token() {
    // sodium_init is idempotent and thread-safe; randombytes_buf draws from
    // the kernel's generator (getrandom) on every call, so no state is shared.
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();  // no cryptographic generator: never hand out guessable tokens
    std::array<std::uint8_t, 16> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    std::string out;
    out.reserve(32);
    hex_encode(bytes, out);
    // Wipes the raw bytes in a way the compiler may not drop; the hex copy is left to the caller.
    sodium_memzero(bytes.data(), bytes.size());
    return out;
}

void hex_encode(std::span<const std::uint8_t> bytes, std::string& out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0f];
    }
}

namespace {

// Blocks until the child exits. Stdin goes first so that a child reading to end of input can
// finish; the output pipes stay open during the wait so that a child still writing does not lose
// its reader here.
void reap(ChildProcess& child) {
    child.stdin_pipe.reset();
    // A signal can interrupt the wait without the child having ended, so EINTR means try again.
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The system may reuse the number once the child is reaped, so the record must stop naming it.
    child.pid = -1;
    child.stdout_pipe.reset();
    child.stderr_pipe.reset();
}

}  // namespace

void wait_child_and_close(ChildProcess child) {
    // waitpid reads 0 and negative numbers as a process group or any child, so such a pid must not
    // reach reap().
    if (child.pid <= 0) return;  // nothing to wait for; the pipes close with the record
    // The thread gets a bare pointer, so if starting it throws, the record is still owned here and
    // the handler below can release it. Once started, the thread deletes it.
    auto* owned = new ChildProcess(std::move(child));
    try {
        std::thread([owned] {
            reap(*owned);
            delete owned;
        }).detach();
    } catch (...) {
        // No thread to spare: close what we hold and leave the exit status to
        // the end of the process rather than block the caller.
        owned->stdin_pipe.reset();
        owned->stdout_pipe.reset();
        owned->stderr_pipe.reset();
        owned->pid = -1;
        delete owned;
    }
}

std::optional<std::string> reject_control_chars(std::string_view text, std::string_view label) {
    // Tested first, so text holding both a NUL and a newline is reported for the NUL.
    if (text.find('\0') != std::string_view::npos) return "OTHER:" + std::string(label) + " contains NUL byte";
    if (text.find_first_of("\n\r") != std::string_view::npos)
        return "OTHER:" + std::string(label) + " contains newline";
    return std::nullopt;
}

// Reads the value as an errno number whatever the error's category: ENOENT gives "No such file or
// directory (os error 2)" on Linux.
std::string os_error_text(const std::error_code& error) {
    return std::strerror(error.value()) + std::string(" (os error ") + std::to_string(error.value()) + ")";
}

std::string io_error_text(const std::error_code& error) {
    const int e = error.value();
    if (e == ENOENT) return "NOT_FOUND:" + os_error_text(error);
    if (e == EACCES || e == EPERM) return "PERMISSION:" + os_error_text(error);
    return "OTHER:" + os_error_text(error);
}

// "a=200,b=0,c=5x,d=50" yields a = 200 ms and d = 50 ms. An unset variable gives an empty list,
// and a repeated name is kept each time it occurs.
std::vector<std::pair<std::string, std::chrono::milliseconds>> millisecond_settings(const char* variable) {
    std::vector<std::pair<std::string, std::chrono::milliseconds>> out;
    const char* text = std::getenv(variable);
    if (!text) return out;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto item = rest.substr(0, comma);
        // Moves on before the item is checked, so the skips below cannot loop on the same item.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        const auto value = item.substr(eq + 1);
        long long ms = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
        // The end test refuses trailing text such as "5x", which from_chars alone would accept as
        // 5; a number too large for long long fails through ec.
        if (ec != std::errc() || end != value.data() + value.size() || ms <= 0) continue;
        out.emplace_back(std::string(item.substr(0, eq)), std::chrono::milliseconds(ms));
    }
    return out;
}

}  // namespace tolva::shell
