/*
 * Remembers the programs that were picked, in a JSON file in the app data folder, and answers
 * whether a path is one of them. Nothing is cached: each question reads the file again, so a new
 * pick counts at once. Paths are compared by the file they lead to. A separate helper works out
 * which files a program name would start.
 */
#include "shell/chosen_programs.hpp"

#include "shell/store_paths.hpp"
#include "shell/user_file.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tolva::shell {
namespace {

namespace fs = std::filesystem;

// Serialises the read-modify-write of a pick; readers only read.
std::mutex record_mutex;

std::vector<std::string> read_list() {
    std::vector<std::string> out;
    const auto dir = app_data_dir();
    if (!dir) return out;
    std::ifstream in(*dir / kChosenProgramsFile);
    if (!in) return out;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON gives a discarded value, which is not an object, so a damaged
    // file reads as an empty list.
    const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_object()) return out;
    const auto list = doc.find("programs");
    if (list == doc.end() || !list->is_array()) return out;
    for (const auto& p : *list)
        if (p.is_string() && !p.get<std::string>().empty()) out.push_back(p.get<std::string>());
    return out;
}

bool executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool same_program(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (a.empty() || b.empty()) return false;
    std::error_code ea, eb;
    // Resolves links and dot segments, so a link matches its target. Both paths must exist; two
    // missing files are the same only when their texts are equal.
    const auto ca = fs::canonical(fs::path(std::string(a)), ea);
    const auto cb = fs::canonical(fs::path(std::string(b)), eb);
    return !ea && !eb && ca == cb;
}

std::vector<std::string> files_started_by(const std::string& path, bool searches_path) {
    std::vector<std::string> out;
    if (path.empty()) return out;
    struct stat st {};
    // A bare name can also be a file in the current folder, so it is listed as given besides the
    // PATH match. With "tool" present here and executable in /b, PATH "/a:/b" gives "tool" and
    // "/b/tool".
    if (::stat(path.c_str(), &st) == 0) out.push_back(path);
    if (!searches_path || path.find('/') != std::string::npos) return out;
    const char* folders = std::getenv("PATH");
    std::string_view rest(folders ? folders : "");
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto folder = rest.substr(0, colon);
        // An empty entry, as between the colons of "/a::/b", stands for the current folder.
        const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + path;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            out.push_back(candidate);
            // The first executable match ends the search, as later folders would not be reached.
            break;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

std::vector<std::string> chosen_programs() {
    return read_list();
}

bool is_chosen_program(std::string_view path) {
    const auto list = read_list();
    return std::any_of(list.begin(), list.end(), [&](const std::string& p) { return same_program(p, path); });
}

void record_chosen_program(const std::string& path) {
    // A relative path would change meaning with the current folder, so it is not recorded.
    if (!fs::path(path).is_absolute() || !executable_file(path)) return;
    const auto dir = app_data_dir();
    if (!dir) return;
    // Held from the read to the write; otherwise two picks at once could start from the same list
    // and one would be lost. read_list takes no lock itself, so calling it here cannot deadlock.
    std::lock_guard lock(record_mutex);
    auto list = read_list();
    // Removing the path before appending it keeps the list free of exact repeats and ordered from
    // oldest to newest pick.
    std::erase(list, path);
    list.push_back(path);
    // The surplus goes from the front, so the oldest picks drop out: two entries over the limit
    // remove the first two.
    if (list.size() > kChosenProgramsLimit)
        list.erase(list.begin(),
                   list.begin() + static_cast<std::ptrdiff_t>(list.size() - kChosenProgramsLimit));
    std::error_code ec;
    // create_directories returns true only when it made the folder, so the permissions of an
    // existing one are left alone.
    if (fs::create_directories(*dir, ec)) fs::permissions(*dir, fs::perms::owner_all, ec);
    (void)replace_file(*dir / kChosenProgramsFile, nlohmann::json{{"programs", list}}.dump() + "\n", 0600);
}

}  // namespace tolva::shell
