/*
 * Serves two separate log sources: a log file picked from a folder and read from its end, and
 * lines handed in by a caller. Reading the file touches no shared state. The handed-in lines are
 * cleaned, stored in the bounded shared.log_ring under log_mutex, and published as one JSON
 * message after that mutex is released.
 */
#include "receiver/receiver_logs.hpp"

#include "net/utf8.hpp"
#include "receiver/receiver_text.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::receiver {

namespace fs = std::filesystem;

std::string read_log_tail(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty()) return {};
    fs::directory_iterator it(folder, ec), end;
    if (ec) return {};
    struct Candidate {
        fs::path path;
        fs::file_time_type time;
    };
    // A file named "app-…" is chosen even when another .log file is newer; the other files only
    // serve when there is no such file.
    std::optional<Candidate> app, any;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        if (p.extension() != ".log") continue;
        std::error_code tec;
        const auto t = it->last_write_time(tec);
        if (tec) continue;
        const auto better = [&](const std::optional<Candidate>& c) { return !c || t >= c->time; };
        if (better(any)) any = Candidate{p, t};
        if (p.filename().string().starts_with("app-") && better(app)) app = Candidate{p, t};
    }
    const auto& chosen = app ? app : any;
    if (!chosen) return {};
    const int fd = ::open(chosen->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st{};
    std::string bytes;
    bool ok = ::fstat(fd, &st) == 0;
    const bool cut = ok && static_cast<std::uint64_t>(st.st_size) > kLogTailWindow;
    if (ok && cut) ok = ::lseek(fd, st.st_size - static_cast<off_t>(kLogTailWindow), SEEK_SET) >= 0;
    if (ok) {
        // A file of 70000 bytes is read from offset 4464. A shorter file ends the loop at end of
        // file, and got trims the buffer to what arrived.
        bytes.resize(kLogTailWindow);
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    if (!ok) return {};
    std::string text = net::utf8_lossy(bytes);
    if (cut) {
        // The window may start inside a line, or even inside a character, so everything up to the
        // first newline goes; without one there is no whole line to return.
        const auto nl = text.find('\n');
        if (nl == std::string::npos) return {};
        text.erase(0, nl + 1);
    }
    return text;
}

std::vector<std::string> clean_log_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    // The limit of 64 counts blank lines too, so later lines are not looked at even if some of
    // these are dropped.
    for (std::size_t i = 0; i < lines.size() && i < 64; ++i) {
        std::string l = first_code_points(lines[i], 2048);
        if (trim_space(l).empty()) continue;
        out.push_back(std::move(l));
    }
    return out;
}

std::optional<std::string> build_log_message(const std::vector<std::string>& lines) {
    if (lines.empty()) return std::nullopt;
    nlohmann::ordered_json o;
    o["kind"] = "log";
    o["lines"] = lines;
    // The replace handler keeps dump from throwing on a line with invalid UTF-8.
    return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void receiver_log_lines(ReceiverShared& shared, const std::vector<std::string>& lines) {
    const auto kept = clean_log_lines(lines);
    if (kept.empty()) return;
    {
        std::lock_guard lock(shared.log_mutex);
        for (const auto& l : kept) {
            if (shared.log_ring.size() >= kLogRingLines) shared.log_ring.pop_front();
            shared.log_ring.push_back(l);
        }
    }
    if (auto text = build_log_message(kept)) shared.events.publish(*text);
}

}  // namespace tolva::receiver
