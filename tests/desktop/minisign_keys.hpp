// Keys and signatures made with the minisign tool at test time.
#pragma once

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolva::test {

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

inline void run(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// A key pair in `dir` (name.pub, name.key), without a password.
inline void make_minisign_key(const std::filesystem::path& dir, const std::string& name) {
    run("minisign -G -W -f -p '" + (dir / (name + ".pub")).string() + "' -s '" + (dir / (name + ".key")).string() + "'");
}

// The .minisig text of `file` signed with name.key; `legacy` makes an "Ed"
// signature, else the tool's prehashed one.
inline std::string minisign_sign(const std::filesystem::path& dir, const std::string& name,
                                 const std::filesystem::path& file, bool legacy,
                                 const std::string& comment = "timestamp:1 file:pkg") {
    const auto sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + (dir / (name + ".key")).string() + "' -m '" +
        file.string() + "' -x '" + sig + "' -t '" + comment + "'");
    return read_text(sig);
}

}  // namespace tolva::test
