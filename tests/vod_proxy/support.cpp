/*
 * Gives the proxy tests what they run against: child processes, a generated MKV with known cues, a
 * bare socket client, a scripted upstream server and a log of published events. The fixture is
 * built by running ffmpeg and ffprobe as children, then reading the finished file back, so the
 * expected offsets and the served bytes come from the same file. A test typically starts an
 * Upstream whose handler answers with those bytes, sends requests with get or raw_request, and
 * compares the responses and the recorded events with the fixture. Upstream runs one accept thread
 * plus a thread for each connection, sharing the request log under a mutex. Recorder likewise
 * guards its event list, because events may arrive from a thread other than the waiting one.
 */
#include "support.hpp"
#include "../support/test_time.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vodtest {

namespace {

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Header lines are split at the line feed, so a value still ends in a carriage return. Stripping
// it here turns " gzip\r" into "gzip".
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// Reads until end of file, which a pipe reports once no process holds its write end any more. A
// read interrupted by a signal is retried, and other errors end the loop with whatever was
// collected.
void drain(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

}  // namespace

ProcessResult run(const std::vector<std::string>& argv, std::optional<std::chrono::seconds> limit) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the child from inheriting the original pipe descriptors. The copies that
    // dup2 makes on 1 and 2 do not carry the flag, so they survive the exec.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 puts the child in a new group whose id equals its own pid. The time limit
    // relies on this, since it signals the group and so also reaches helpers the child started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn call. No shell is involved, so
    // spaces and quotes in an argument reach the program unchanged. The list must end with a null
    // pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to close its own write ends before draining, otherwise the pipes would never
    // report end of file and the reads below would hang.
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ProcessResult r;
    // When the spawn call itself fails there is no child to wait for, and exit_code keeps its
    // default of -1, which no finished child can produce.
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        r.err = "spawn failed";
        return r;
    }
    std::atomic<bool> finished{false};
    std::thread killer;
    if (limit) {
        // The limit is watched in 20 ms steps so that a child that ends early delays the return by
        // about one step at most. The lambda refers to the local flag, so this thread must be
        // joined before the function returns.
        killer = std::thread([pid, &finished, l = *limit] {
            const auto until = std::chrono::steady_clock::now() + l;
            while (!finished && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!finished) ::kill(-pid, SIGKILL);
        });
    }
    // Both pipes are drained at the same time. If they were read one after the other, a child that
    // filled the stderr pipe would block on its write while the parent was still waiting for
    // stdout to end.
    std::thread err_reader([&] { drain(err_pipe[0], r.err); });
    drain(out_pipe[0], r.out);
    err_reader.join();
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    finished = true;
    if (killer.joinable()) killer.join();
    // Follows the shell convention for signals: a child killed by SIGKILL, signal 9, gives 128 + 9
    // = 137, so hitting the time limit shows up as a nonzero exit code.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TempDir::TempDir() {
    std::random_device rd;
    // The random number together with the process id keeps test processes running in parallel out
    // of each other's directories.
    path_ = fs::temp_directory_path() / ("tolva-vod-" + std::to_string(rd()) + std::to_string(::getpid()));
    fs::create_directories(path_);
}
TempDir::~TempDir() {
    // The error_code overload is used because a destructor must not throw. A directory that cannot
    // be removed is left behind silently.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string and no error, so callers can't tell it from
// an empty file.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
    // Opening this way truncates an existing file, and binary mode keeps the bytes as given.
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------------------
// Fixtures

namespace {

// The cues here must stay in step with kUtf8Texts in number and order, because expected texts are
// assigned by counting packets. The first cue has two lines, to cover a line break inside a cue.
constexpr std::string_view kSrt =
    "1\n00:00:00,500 --> 00:00:01,700\nFirst line\n<i>second line</i>\n\n"
    "2\n00:00:02,250 --> 00:00:03,000\nPlain <b>bold</b> cue\n\n"
    "3\n00:00:04,100 --> 00:00:05,900\nLast one\n";

// The three events cover an override block, the \N and \h escapes, and commas inside the text.
// Text is the last field in the Format line, so those commas belong to it and don't separate
// fields. The matching results are in kAssTexts.
constexpr std::string_view kAss =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}Hello\\Nworld{\\i0}\n"
    "Dialogue: 0,0:00:03.20,0:00:04.00,Default,,0,0,0,,Well, then,\\hgo\n"
    "Dialogue: 0,0:00:05.00,0:00:05.75,Default,,0,0,0,,{\\pos(10,20)}Positioned, with commas\n";

constexpr std::string_view kVtt = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nweb one\n";

// Texts the proxy should give for the cues, in file order per track.
const std::vector<std::string> kUtf8Texts = {"First line\n<i>second line</i>", "Plain <b>bold</b> cue", "Last one"};
// Override blocks such as {\i1} vanish, \N becomes a line feed and \h becomes a no-break space,
// written here as its UTF-8 bytes C2 A0.
const std::vector<std::string> kAssTexts = {"Hello\nworld", "Well, then,\xC2\xA0go", "Positioned, with commas"};

MediaFixture build_fixture() {
    static TempDir dir;  // lives for the test process
    const auto d = dir.path();
    write_file(d / "subs.srt", kSrt);
    write_file(d / "subs.ass", kAss);
    write_file(d / "subs.vtt", kVtt);
    MediaFixture f;
    f.mkv = d / "film.mkv";
    // The order of the -map options fixes the stream indexes: 0 is video, 1 and 2 are audio, 3 is
    // SRT, 4 is ASS and 5 is WebVTT. The packet loop below depends on that order. A key frame
    // every 25 frames at 25 frames a second gives one a second, in line with the 1000 ms cluster
    // limit.
    const auto r = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=25:duration=6", "-f", "lavfi", "-i", "sine=f=440:d=6", "-f", "lavfi",
                        "-i", "sine=f=660:d=6", "-i", (d / "subs.srt").string(), "-i", (d / "subs.ass").string(), "-i",
                        (d / "subs.vtt").string(), "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3", "-map",
                        "4", "-map", "5", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-b:a",
                        "64k", "-c:s:0", "srt", "-c:s:1", "ass", "-c:s:2", "webvtt", "-metadata:s:a:0", "language=eng",
                        "-metadata:s:a:1", "language=ger", "-metadata:s:a:1", "title=Commentary", "-metadata:s:s:0",
                        "language=eng", "-metadata:s:s:1", "language=fre", "-disposition:a:0", "default",
                        "-disposition:a:1", "0", "-disposition:s:0", "0", "-cluster_time_limit", "1000",
                        f.mkv.string()});
    if (r.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
    const auto probe = run({"ffprobe", "-v", "error", "-select_streams", "s", "-show_entries",
                            "packet=stream_index,pts,duration,pos", "-of", "json", f.mkv.string()});
    if (probe.exit_code != 0) throw std::runtime_error("ffprobe failed: " + probe.err);
    // Each track has its own counter, since packets of both tracks are interleaved in the file.
    // The checked at() on the text lists throws if ffprobe reports more packets than there are
    // texts, so a mismatch stops the build of the fixture.
    std::size_t utf8 = 0, ass = 0;
    const json packets = json::parse(probe.out);
    for (const auto& p : packets.at("packets")) {
        const int index = p.at("stream_index").get<int>();
        // Matroska files from ffmpeg count time in milliseconds, so pts and duration can be used
        // as cue times directly. The first SRT cue starts at 500 and lasts 1200, which gives an
        // end of 1700.
        const auto start = static_cast<std::uint64_t>(p.at("pts").get<std::int64_t>());
        const auto end = start + static_cast<std::uint64_t>(p.at("duration").get<std::int64_t>());
        // ffprobe writes pos as a JSON string, unlike pts and duration, hence the separate
        // conversion.
        const auto pos = std::stoull(p.at("pos").get<std::string>());
        // Stream index n is Matroska track n + 1; the WebVTT track (index 5) is not extracted.
        if (index == 3) f.cues.push_back({4, start, end, kUtf8Texts.at(utf8++), pos});
        if (index == 4) f.cues.push_back({5, start, end, kAssTexts.at(ass++), pos});
    }
    f.bytes = read_file(f.mkv);
    // Cluster starts: the Cluster ID followed by a size and a Timecode or CRC-32 child.
    const std::string id("\x1F\x43\xB6\x75", 4);
    for (std::size_t at = f.bytes.find(id); at != std::string::npos; at = f.bytes.find(id, at + 1)) {
        const auto b = static_cast<unsigned char>(f.bytes[at + 4]);
        // The number of leading zero bits in the first size byte gives the length of an EBML size
        // field. The builtin counts over 32 bits: 0x80 gives 24, so 24 - 23 = 1 byte, and 0x01
        // gives 31, so 8 bytes. The child element's ID follows directly after.
        const std::size_t len = static_cast<std::size_t>(__builtin_clz(b) - 23);
        const auto child = static_cast<unsigned char>(f.bytes[at + 4 + len]);
        // The four ID bytes can also turn up by chance inside compressed media data. Requiring a
        // plausible first child filters such matches out.
        if (b != 0 && (child == 0xE7 || child == 0xBF)) f.cluster_starts.push_back(at);
    }
    return f;
}

}  // namespace

const MediaFixture& media_fixture() {
    // Built on the first call and then shared, so ffmpeg runs once for all the tests in a process.
    // Initialisation of a local static is thread-safe, and if the build throws, the next call
    // tries again.
    static const MediaFixture f = build_fixture();
    return f;
}

// The size is given as width x height in ffmpeg's form, such as "160x120". Picture and tone get
// the same duration, and the file has no subtitle tracks. Throws with ffmpeg's own error output if
// encoding fails.
fs::path make_mkv(const fs::path& dir, const std::string& name, int seconds, const std::string& size) {
    const auto out = dir / name;
    const auto r = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=" + size + ":rate=25:duration=" + std::to_string(seconds), "-f", "lavfi", "-i",
                        "sine=f=440:d=" + std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                        "aac", out.string()});
    if (r.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
    return out;
}

// ---------------------------------------------------------------------------
// Raw HTTP

std::optional<std::string> HttpResponse::header(const std::string& name) const {
    // The comparison is exact and raw_request stores names in lower case, so callers must pass
    // lower case too. With repeated headers the first one wins.
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return std::nullopt;
}

std::vector<std::string> HttpResponse::header_names() const {
    std::vector<std::string> out;
    // Order and duplicates are kept, so a test can compare the full list of names.
    for (const auto& h : headers) out.push_back(h.first);
    return out;
}

int connect_loopback(std::uint16_t port, int receive_buffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Before connect: the window offered in the handshake follows the buffer.
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Reads more bytes into `buf`; false at end of stream or past the deadline.
bool fill(int fd, std::string& buf, std::chrono::steady_clock::time_point until) {
    // The time left is recomputed on each call, so repeated calls share one deadline and a server
    // that trickles bytes can't extend it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char tmp[65536];
    const auto n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

// Returns nullopt if the connection fails or no full header block arrives in time. Once the
// headers are in, a response is returned even if its body was cut short, with the part that
// arrived.
std::optional<HttpResponse> raw_request(std::uint16_t port, const std::string& request, bool head,
                                        std::chrono::milliseconds limit) {
    const int fd = connect_loopback(port);
    if (fd < 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + limit;
    std::size_t off = 0;
    while (off < request.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it, SIGPIPE
        // would end the test process.
        const auto n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
        // A failed send doesn't give up, because a server may answer and close before it has read
        // the whole request, and that answer is still worth reading.
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    std::string buf;
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!fill(fd, buf, until)) {
            ::close(fd);
            return std::nullopt;
        }
    HttpResponse r;
    std::istringstream lines(buf.substr(0, end));
    std::string line;
    std::getline(lines, line);
    // In "HTTP/1.1 200 OK" the version and the space take nine characters, so the code is the
    // three at offset 9.
    r.status = std::stoi(line.substr(9, 3));
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto name = lower(line.substr(0, colon));
        // Connection is kept apart from the other headers, so lists of forwarded headers can be
        // compared without it.
        if (name == "connection") {
            r.connection = trim(line.substr(colon + 1));
            continue;
        }
        r.headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
    }
    std::string rest = buf.substr(end + 4);
    const auto te = r.header("transfer-encoding");
    const auto cl = r.header("content-length");
    // These answers end at the blank line whatever their headers say. A HEAD answer may announce a
    // Content-Length, and waiting for that many bytes would run into the deadline.
    const bool no_body = head || r.status == 204 || r.status == 304 || r.status < 200;
    if (no_body) {
    } else if (te && lower(*te) == "chunked") {
        // Each pass takes one chunk off the front of rest. For "5\r\nhello\r\n" eol is 1 and size
        // is 5, so 1 + 2 + 5 + 2 = 10 bytes are needed; the data starts at 3 and all 10 are
        // erased. Sizes are hexadecimal, and a chunk of size 0 ends the body.
        for (;;) {
            std::size_t eol;
            while ((eol = rest.find("\r\n")) == std::string::npos)
                if (!fill(fd, rest, until)) break;
            if (eol == std::string::npos) break;
            const auto size = std::stoull(rest.substr(0, eol), nullptr, 16);
            while (rest.size() < eol + 2 + size + 2)
                if (!fill(fd, rest, until)) break;
            if (rest.size() < eol + 2 + size + 2) break;
            r.body += rest.substr(eol + 2, size);
            rest.erase(0, eol + 2 + size + 2);
            if (size == 0) break;
        }
    } else if (cl) {
        const auto want = std::stoull(*cl);
        while (rest.size() < want)
            if (!fill(fd, rest, until)) {
                r.closed = true;
                break;
            }
        r.body = rest.substr(0, std::min<std::size_t>(want, rest.size()));
    } else {
        // With neither framing header the body runs until the server closes the connection.
        while (fill(fd, rest, until)) {
        }
        r.body = rest;
        r.closed = true;
    }
    if (!r.closed) {
        std::string extra;
        // A false result from fill can mean either that nothing came within 100 ms or that the
        // stream ended. The peek tells them apart: an ended stream polls as readable and yields 0
        // bytes, while an idle open connection doesn't poll as readable.
        r.closed = !fill(fd, extra, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)) &&
                   [&] {
                       char c;
                       pollfd p{fd, POLLIN, 0};
                       return ::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_PEEK) == 0;
                   }();
    }
    ::close(fd);
    return r;
}

// Each line in extra must carry its own "\r\n", as in "Range: bytes=0-99\r\n", because it is
// pasted in front of the Connection header. The method also decides whether a body is expected.
std::optional<HttpResponse> get(std::uint16_t port, const std::string& target, const std::string& extra,
                                const std::string& method) {
    return raw_request(port,
                       method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
                           "Connection: close\r\n\r\n",
                       method == "HEAD");
}

std::uint16_t port_of(const std::string& url) {
    const auto a = url.find("127.0.0.1:") + 10;
    return static_cast<std::uint16_t>(std::stoi(url.substr(a, url.find('/', a) - a)));
}

std::string target_of(const std::string& url) { return url.substr(url.find('/', url.find("127.0.0.1:"))); }

// ---------------------------------------------------------------------------
// Upstream

std::optional<std::string> UpstreamRequest::header(const std::string& lower_name) const {
    // Names are stored as the client sent them, so the stored side is lowered for the comparison,
    // and the argument must already be in lower case.
    for (const auto& [n, v] : headers)
        if (lower(n) == lower_name) return v;
    return std::nullopt;
}

bool Upstream::Conn::send(std::string_view bytes) {
    // The kernel may accept only part of the data, so the loop sends the remainder until it is all
    // handed over. False tells a handler that it can stop writing.
    std::size_t off = 0;
    while (off < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

Upstream::Upstream(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the kernel picks a free one, which getsockname then reads back.
    // Listening starts before the constructor returns, so clients can connect right away.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("upstream bind");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, once the socket and port are set, since the new thread uses the members at
    // once.
    thread_ = std::thread([this] { accept_loop(); });
}

Upstream::~Upstream() {
    // The order matters. The flag is set first because accept_loop leaves on a failed accept only
    // when it sees the flag, and the shutdown is what makes a waiting accept fail. The accept
    // thread is joined before the workers because it is the one that adds to workers_. A handler
    // that blocks holds up this destructor, so long-running ones should watch Conn::stopping.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    thread_.join();
    for (auto& w : workers_) w.join();
}

std::vector<UpstreamRequest> Upstream::requests() {
    // Returns a copy, so callers can inspect it while connections keep adding requests.
    std::lock_guard lock(mutex_);
    return requests_;
}

void Upstream::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mutex_);
        // Counted here and not in the worker, so a connection shows up in open_connections before
        // its thread gets to run.
        ++open_;
        workers_.emplace_back([this, fd] {
            Conn c{fd, &stopping_};
            // Lives as long as the connection: bytes that arrive after one header block are kept
            // as the start of the next request. Request bodies are not read separately.
            std::string buf;
            for (;;) {
                std::size_t end;
                bool eof = false;
                while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
                    pollfd p{fd, POLLIN, 0};
                    if (stopping_) {
                        eof = true;
                        break;
                    }
                    // The short timeout lets an idle kept-alive connection notice stopping_ within
                    // about 100 ms.
                    if (::poll(&p, 1, 100) <= 0) continue;
                    char tmp[8192];
                    const auto n = ::recv(fd, tmp, sizeof tmp, 0);
                    if (n <= 0) {
                        eof = true;
                        break;
                    }
                    buf.append(tmp, static_cast<std::size_t>(n));
                }
                if (eof) break;
                UpstreamRequest r;
                std::istringstream lines(buf.substr(0, end));
                buf.erase(0, end + 4);
                std::string line;
                std::getline(lines, line);
                std::istringstream first(line);
                first >> r.method >> r.target;
                while (std::getline(lines, line)) {
                    const auto colon = line.find(':');
                    if (colon == std::string::npos) continue;
                    r.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
                }
                {
                    std::lock_guard l(mutex_);
                    // Logged before the handler runs, so a client that has received an answer will
                    // find its request in requests().
                    requests_.push_back(r);
                }
                // Called without the lock, so a slow answer doesn't hold up other connections and
                // the handler may call requests(). Connections run in parallel, so state shared
                // between handler calls needs its own protection.
                handler_(c, r);
                // Handlers that want to close answer with Connection: close.
                const auto conn = r.header("connection");
                if (conn && lower(*conn) == "close") break;
            }
            ::close(fd);
            --open_;
        });
    }
}

void Upstream::serve_bytes(Conn& c, const UpstreamRequest& r, const std::string& bytes, const std::string& type) {
    std::uint64_t start = 0, end = bytes.size() - 1;
    bool partial = false;
    if (const auto range = r.header("range")) {
        if (range->starts_with("bytes=") && range->find(',') == std::string::npos) {
            const auto spec = range->substr(6);
            const auto dash = spec.find('-');
            // Only a single range with a start is honoured. For 1000 bytes, "bytes=100-" sends 100
            // to 999, and an end of 4999 is cut to 999. Suffix ranges such as "bytes=-500" and
            // lists of ranges get the whole content with status 200.
            if (dash != std::string::npos && dash > 0) {
                start = std::stoull(spec.substr(0, dash));
                if (dash + 1 < spec.size()) end = std::min<std::uint64_t>(std::stoull(spec.substr(dash + 1)), end);
                partial = true;
            }
        }
    }
    if (partial && start >= bytes.size()) {
        c.send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(bytes.size()) +
               "\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    // Both ends of the range are inclusive, hence the + 1: bytes 100 to 999 are 900 bytes.
    head += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(end - start + 1) +
            "\r\nAccept-Ranges: bytes\r\nX-Extra: dropped\r\nSet-Cookie: a=b\r\n";
    if (partial)
        head += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                std::to_string(bytes.size()) + "\r\n";
    head += "\r\n";
    if (!c.send(head)) return;
    // Sending in steps of 256 KiB gives the loop a regular chance to see that the server is
    // stopping. Leaving early sends fewer bytes than Content-Length announced.
    constexpr std::size_t step = 256 * 1024;
    for (std::uint64_t at = start; at <= end; at += step) {
        if (c.stopping && *c.stopping) return;
        if (!c.send(std::string_view(bytes).substr(at, std::min<std::uint64_t>(step, end - at + 1)))) return;
    }
}

// ---------------------------------------------------------------------------
// Recorder

void Recorder::add(const std::string& name, const json& payload) const {
    {
        // The inner scope releases the mutex before the notification, so a woken waiter doesn't
        // immediately block on it. All waiters are woken because they may be waiting for different
        // sessions.
        std::lock_guard lock(mutex_);
        events_.emplace_back(name, payload);
    }
    cv_.notify_all();
}

std::vector<std::pair<std::string, json>> Recorder::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::optional<json> Recorder::wait_tracks(const std::string& id, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    // The predicate searches the whole history and runs before the first wait, so an event that
    // arrived before this call is found at once. The first match is returned, or nullopt when the
    // scaled limit runs out.
    cv_.wait_for(lock, tolva::test::scaled(limit), [&] {
        for (const auto& [n, p] : events_)
            if (n == "xt:vodproxy-tracks" && p.at("sessionId") == id) {
                found = p;
                return true;
            }
        return false;
    });
    return found;
}

int Recorder::tracks_events(const std::string& id) const {
    std::lock_guard lock(mutex_);
    // Counts repeats too, so a test can check that tracks were published exactly once. The name is
    // compared first, so sessionId is looked up just in tracks events.
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const auto& e) {
        return e.first == "xt:vodproxy-tracks" && e.second.at("sessionId") == id;
    }));
}

std::vector<ExpectedCue> Recorder::cues_of(const std::string& id) const {
    std::lock_guard lock(mutex_);
    std::vector<ExpectedCue> out;
    for (const auto& [n, p] : events_) {
        // One event can carry several cues of one track, and they are flattened in order of
        // arrival. The events hold no file offset, so pos is set to 0 and must be left out when
        // comparing with the fixture's cues.
        if (n != "xt:vodproxy-cues" || p.at("sessionId") != id) continue;
        for (const auto& c : p.at("cues"))
            out.push_back({p.at("trackNumber").get<std::uint64_t>(), c.at("startMs").get<std::uint64_t>(),
                           c.at("endMs").get<std::uint64_t>(), c.at("text").get<std::string>(), 0});
    }
    return out;
}

}  // namespace vodtest
