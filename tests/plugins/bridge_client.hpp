// A tolva-bridge child process driven one request at a time, with its own
// HOME and XDG folders, and optionally a session bus address.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plugins_test {

using json = nlohmann::json;
namespace fs = std::filesystem;

// A fresh temporary folder, removed when the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path path;
};

struct UserFolders {
    explicit UserFolders(const fs::path& root);
    fs::path home, data_home, app_data, log_dir, downloads, videos;
};

class Bridge {
public:
    // `env` entries replace or add variables; HOME and XDG_DATA_HOME come from `user`.
    // `wrapper`, when given, is run instead with the bridge's path as its last argument.
    Bridge(const UserFolders& user, std::map<std::string, std::string> env = {},
           std::vector<std::string> wrapper = {});
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Sends one request and waits for its answer line: {"ok":…} or {"err":…}.
    json call(const std::string& cmd, const json& args = json::object(), const std::string& window = "main",
              const std::string& origin = "local");
    // Sends one request without waiting; its answer is collected by wait().
    long send(const std::string& cmd, const json& args = json::object());
    // The answer to a request sent earlier, or nothing after `timeout_ms`.
    std::optional<json> wait(long id, int timeout_ms = 30000);
    // True when the answer to `id` has already come in (reads what is there).
    bool answered(long id);
    // ok value, failing the test when the call was refused.
    json ok(const std::string& cmd, const json& args = json::object());
    // error text, failing the test when the call succeeded.
    std::string err(const std::string& cmd, const json& args = json::object(),
                    const std::string& window = "main", const std::string& origin = "local");
    // Event lines seen so far.
    const std::vector<json>& events() const { return events_; }
    // The next event line not yet returned by this call (seen during a call
    // or read now), or none when none arrives within the time.
    std::optional<json> next_event(int timeout_ms);
    // Closes stdin and waits for the exit status.
    int finish();

private:
    std::optional<json> read_line(int timeout_ms);
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    long next_id_ = 1;
    std::vector<json> events_;
    std::map<long, json> answers_;  // answers read while waiting for another
    std::size_t events_taken_ = 0;
};

std::string read_text(const fs::path& p);
std::string b64(const std::string& bytes);
std::string unb64(const std::string& text);

}  // namespace plugins_test
