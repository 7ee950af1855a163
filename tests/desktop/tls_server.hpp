// A small HTTPS server on 127.0.0.1 for updater tests: a throw-away CA and a
// certificate for "updates.test" made with the openssl tool, one thread per
// connection, and a handler that scripts each answer (status, headers, body
// pieces flushed one by one with a pause, a cut connection, silence).
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolva::test {

// Serves scripted HTTPS answers from inside the test process. The constructor loads certificate
// files that must already exist, binds a loopback port chosen by the kernel and starts a thread
// that accepts connections. Each connection then gets its own thread, which reads one request
// head, records it, asks the handler for an answer and writes that answer out. The recorded
// requests and the list of connection threads share one mutex. The handler runs outside that mutex
// and on several threads at once, so it must lock whatever it shares with the test.
struct TlsAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> pieces;       // written one after another
    std::chrono::milliseconds pause{0};    // between pieces
    bool content_length = true;            // announce the sum of the pieces
    // The length header then announces 1000 bytes more than the pieces hold; with content_length
    // off there is no header, and only the TLS closing message is left out.
    bool cut = false;                      // close after the pieces, short of the announced length
    std::chrono::milliseconds silence{0};  // wait this long before answering
};

// Makes ca.pem, server.pem and server.key for "updates.test" in `dir`.
inline void make_test_certificates(const std::filesystem::path& dir) {
    const std::string d = dir.string();
    // The && chain stops at the first failing step, so the one exit status covers them all. The
    // host name goes into subjectAltName because current TLS clients match that instead of the
    // common name.
    const std::string cmd =
        "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=tolva-test-ca "
        "-keyout ca.key -out ca.pem >/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -subj /CN=updates.test -keyout server.key -out server.csr >/dev/null 2>&1 && "
        "printf 'subjectAltName=DNS:updates.test\\n' > san.ext && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext "
        "-out server.pem >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificates");
}

class TlsServer {
public:
    using Handler = std::function<TlsAnswer(const std::string& path)>;

    TlsServer(const std::filesystem::path& dir, Handler handler) : handler_(std::move(handler)) {
        // A client that hangs up mid-answer must not end the test process.
        ::signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, (dir / "server.pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, (dir / "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("TLS context");
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero from the empty initialiser, so bind picks a free one and getsockname
        // writes the real number back into this struct.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~TlsServer() {
        // The flag is set before the socket is shut down, so the accept loop and any answer still
        // being written see it as soon as they look.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // Once the accept thread has ended, no further connection thread can be added to the list
        // joined below.
        thread_.join();
        std::lock_guard lock(mutex_);
        for (auto& t : connections_) t.join();
        // The context goes last because the connection threads create their SSL objects from it.
        SSL_CTX_free(ctx_);
    }
    int port() const { return port_; }
    // Request paths in arrival order.
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    void accept_loop() {
        while (!stopping_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char buf[4096];
            // Reads up to the blank line that ends the head. If the client closes early, whatever
            // arrived is still recorded and answered.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            const auto sp1 = head.find(' ');
            const auto sp2 = head.find(' ', sp1 + 1);
            // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from 4 give "/a".
            const std::string path = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
            {
                std::lock_guard lock(mutex_);
                paths_.push_back(path);
                heads_.push_back(head);
            }
            const TlsAnswer a = handler_(path);
            std::this_thread::sleep_for(a.silence);
            std::size_t total = 0;
            for (const auto& p : a.pieces) total += p.size();
            std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\n";
            for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
            // A cut answer with 300,000 bytes of pieces announces 301,000.
            if (a.content_length) out += "Content-Length: " + std::to_string(total + (a.cut ? 1000 : 0)) + "\r\n";
            out += "\r\n";
            SSL_write(ssl, out.data(), static_cast<int>(out.size()));
            // The flag is checked before each piece, so destroying the server does not wait for
            // the rest of a long answer.
            for (std::size_t i = 0; i < a.pieces.size() && !stopping_; ++i) {
                if (i) std::this_thread::sleep_for(a.pause);
                SSL_write(ssl, a.pieces[i].data(), static_cast<int>(a.pieces[i].size()));
            }
            if (!a.cut) SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(c);
    }

    Handler handler_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<std::string> paths_;
    std::vector<std::string> heads_;
};

}  // namespace tolva::test
