/*
 * Extends a content security policy so that the inline scripts found in a page may run.
 * policy_for_page locates the script-src directive and asks inline_script_hashes for the
 * additions. That function walks the HTML from one script element to the next, skips those with a
 * src attribute and hashes the text of the others. It is a plain text scan that ignores letter
 * case, not an HTML parser.
 */
#include "manifest/page_policy.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tolva::manifest {
namespace {

char lower(char c) {
    // tolower is defined only for unsigned char values and EOF, so a negative char from UTF-8 text
    // must be converted first.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Position of `needle` (lower case) in `text` from `from`, letter case ignored.
std::size_t find_folded(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.size() > text.size()) return std::string_view::npos;
    // Adding on the left avoids an unsigned wrap, and a start beyond the end simply finds nothing.
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// End of a start tag that begins at `from` (just past its name): the index of
// its '>', quoted attribute values skipped.
std::size_t tag_end(std::string_view html, std::size_t from) {
    // Holds the quote character that is open, or 0. In ` data-x="a>b">` the '>' at index 10 is
    // inside quotes, so the result is 13.
    char quote = 0;
    for (std::size_t i = from; i < html.size(); ++i) {
        const char c = html[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Whether the attributes of a start tag name a src attribute.
bool has_src(std::string_view attributes) {
    for (std::size_t at = find_folded(attributes, "src", 0); at != std::string_view::npos;
         at = find_folded(attributes, "src", at + 1)) {
        // A space must come before the name, which rules out data-src; the test after it rules out
        // srcset.
        const bool starts = at == 0 || is_space(attributes[at - 1]);
        std::size_t after = at + 3;
        while (after < attributes.size() && is_space(attributes[after])) ++after;
        const bool ends = after == attributes.size() || attributes[after] == '=' || attributes[after] == '/';
        if (starts && ends) return true;
    }
    return false;
}

std::string hash_text(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
        text{};
    sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded text is zero-terminated, so it can be read as a C string: 44 characters for a
    // 32-byte digest.
    return "'sha256-" + std::string(text.data()) + "'";
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = find_folded(html, "<script", at)) != std::string_view::npos) {
        const std::size_t name_end = at + 7;
        // Passes over longer names such as "<scripts>".
        if (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '>') {
            at = name_end;
            continue;
        }
        const std::size_t close = tag_end(html, name_end);
        if (close == std::string_view::npos) break;
        const std::size_t end = find_folded(html, "</script", close + 1);
        if (end == std::string_view::npos) break;
        if (!has_src(html.substr(name_end, close - name_end))) {
            // The text is hashed untrimmed, because the browser hashes the exact script text. For
            // `<script>a()</script>`, close is 7 and end is 11, so the three bytes from 8 are
            // taken.
            auto h = hash_text(html.substr(close + 1, end - close - 1));
            if (std::find(out.begin(), out.end(), h) == out.end()) out.push_back(std::move(h));
        }
        // Steps over "</script", which is 8 characters long.
        at = end + 8;
    }
    return out;
}

std::string policy_for_page(std::string_view policy, std::string_view html) {
    std::string out(policy);
    const std::size_t directive = find_folded(out, "script-src", 0);
    if (directive == std::string::npos) return out;
    std::size_t end = out.find(';', directive);
    if (end == std::string::npos) end = out.size();
    std::string added;
    for (const auto& h : inline_script_hashes(html)) added += " " + h;
    // Goes in before the ';' so that the hashes stay within script-src and do not fall into the
    // next directive.
    out.insert(end, added);
    return out;
}

}  // namespace tolva::manifest
