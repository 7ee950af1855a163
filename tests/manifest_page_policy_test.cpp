// The policy a served page carries: which inline scripts it hashes and where
// the hashes go.
#include "manifest/page_policy.hpp"

#include <gtest/gtest.h>

namespace tolva::manifest {
namespace {

// SHA-256 of no bytes and of "a", as a policy writes them.
constexpr std::string_view kEmpty = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
constexpr std::string_view kA = "'sha256-ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs='";

TEST(PagePolicy, HashesTheInlineScriptsOnly) {
    struct Case {
        std::string html;
        std::vector<std::string_view> hashes;
    };
    // Tag names match in any case and must be whole, so <scripts> and <noscript> do not count. A
    // src attribute in any quoting excludes a script, while data-src does not, and a ">" inside
    // quotes does not end the tag. Two equal scripts give one hash, and an unclosed script gives
    // none.
    const std::vector<Case> cases = {
        {"<head><script>a</script></head>", {kA}},
        {"<SCRIPT type=\"module\">a</Script >", {kA}},
        {"<script></script><script>a</script><script>a</script>", {kEmpty, kA}},
        {"<script src=\"/_astro/x.js\"></script><script type=module src='/y.js'>a</script>", {}},
        {"<script data-note=\"x > y\">a</script>", {kA}},
        {"<script data-src=\"x\">a</script>", {kA}},
        {"<scripts>a</scripts><noscript>a</noscript>", {}},
        {"<script>a", {}},
        {"no scripts at all", {}},
    };
    for (const auto& c : cases) {
        const auto got = inline_script_hashes(c.html);
        // Order counts: hashes come in the order the scripts first appear, so the empty script
        // precedes "a".
        EXPECT_EQ(std::vector<std::string>(c.hashes.begin(), c.hashes.end()), got) << c.html;
    }
}

// Hashes are appended to the end of script-src, wherever that directive stands, and the other
// directives keep their text and place.
TEST(PagePolicy, TheHashesJoinTheScriptDirective) {
    const std::string policy = "script-src 'self'; object-src 'none'";
    EXPECT_EQ(policy_for_page(policy, "<script>a</script>"),
              "script-src 'self' " + std::string(kA) + "; object-src 'none'");
    EXPECT_EQ(policy_for_page(policy, "<p>no script</p>"), policy);
    EXPECT_EQ(policy_for_page("object-src 'none'; script-src 'self'", "<script></script>"),
              "object-src 'none'; script-src 'self' " + std::string(kEmpty));
    // Without a script-src directive nothing is added, even though the page has an inline script.
    EXPECT_EQ(policy_for_page("object-src 'none'", "<script>a</script>"), "object-src 'none'");
}

}  // namespace
}  // namespace tolva::manifest
