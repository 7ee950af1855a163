// The url layer against Node's WHATWG URL as the oracle, plus fixed
// expectations for the host forms other modules depend on and the
// same-origin test.
#include "net/url.hpp"
#include "shell/child_process.hpp"
#include "build_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <set>

using tolva::net::same_origin;
using tolva::net::Url;
using json = nlohmann::json;

namespace {

// Inputs whose parse (or failure) must match Node's URL exactly.
const std::vector<std::string> kInputs = {
    // scheme and host case, default ports
    "http://EXAMPLE.com/",
    "HTTP://Example.COM:80/a",
    "https://example.com:443/x",
    "https://example.com:8443",
    "ws://h:80/",
    "wss://h:443/s",
    "ftp://h:21/",
    "ftp://h:2121/f",
    "http://h:0/",
    "http://h:65535/",
    "http://h:/x",
    "http://h:65536/",
    "http://h:8a/",
    "http://h:-1/",
    // IPv4 number forms
    "http://0x7f.1/",
    "http://2130706433/",
    "http://0177.0.0.1/",
    "http://127.1/",
    "http://0x7F000001:8080/p",
    "http://1.2.3.4./",
    "http://256/",
    "http://0x/",
    "http://1.2.3.4.5/",
    "http://1.2.3.256/",
    "http://999999999999/",
    "http://08/",
    "http://foo.0x/",
    "http://a.b.c.0x10/",
    "http://0x100000000/",
    "http://1.0x100/",
    "http://4294967295/",
    "http://4294967296/",
    "http://1.2.3.09/",
    // IPv6
    "http://[::1]:3000/",
    "http://[0:0:0:0:0:0:0:1]/",
    "http://[::ffff:127.0.0.1]/",
    "http://[1:0:0:2:0:0:0:3]/",
    "http://[2001:DB8::0:1]/",
    "http://[1:2:3:4:5:6:7:8]/",
    "http://[::]/",
    "http://[::1/",
    "http://[zz]/",
    // slashes, whitespace and controls
    "http:\\\\example.com\\a\\b",
    "http:example.com/x",
    "http:///example.com",
    "  http://example.com/  ",
    "http://exa\tmple.com/\n",
    "http://h/a\\b",
    "foo://h/a\\b",
    // international hosts
    "http://b\xc3\xbc"
    "cher.de/",
    "http://EXAMPLE.xn--p1ai/",
    "http://m\xc3\xbcnchen.DE:8080/\xc3\xbc?q=\xc3\xa4#f \xc3\xa4",
    "http://\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88/",
    "http://%41.com/",
    "http://h%2Fx/",
    "http://a%20b/",
    "http://a<b/",
    "http://a^b/",
    // user info
    "http://user:pa ss@host/",
    "http://a@b@c/",
    "http://@h/",
    "http://:@h/",
    "http://u:@h/",
    "http://:p@h/",
    "http://us%40r:p%3A@h/",
    "http://user@/",
    "http://u:p@h:81/?q#f",
    // paths
    "http://h/a/./b/../c",
    "http://h/a/%2e%2E/b",
    "http://h/.",
    "http://h/..",
    "http://h/a/..",
    "http://h/a b?c d#e f",
    "http://h/{}|`\"<>",
    "http://h/%zz%41",
    "http://h/\xc3\xa9",
    "http://h",
    // queries and fragments
    "http://h?x",
    "http://h#y",
    "http://h/?",
    "http://h/#",
    "http://h/?a='b'&c=\"d\"",
    "foo://h/?a='b'",
    "http://h/?q=1#a#b",
    "http://h/#`x`",
    // failures
    "http://",
    "http:// h/",
    "example.com",
    "",
    "/path",
    "1http://x",
    "http://h:99999/",
    // other schemes
    "mailto:Someone@Example.com",
    "foo://Host:99/A/../B",
    "foo:/a/./b",
    "foo://",
    "foo://@h/",
    "foo://h:/",
    "data:text/plain,hi there",
    "javascript:alert(1)",
    "foo:/.//p",
    "FOO://h/x",
    "http://xn--/",
    "http://a..b/",
    "http://-a.com/",
    "http://a-.com/",
    "http://ex%C3%A4mple.com/",
    "http://\xc3\x9f.de/",
    "http://fa\xc3\x9f.de/",
    "http://%zz/",
    "http://h/^",
    "http://\xef\xbc\xa1"
    ".com/",
    "http://a\xe3\x80\x82"
    "b/",
    "http://xn--bcher-kva.de/",
    "http://XN--BCHER-KVA.de/",
    "http://xn--zz.de/",
    "http://\xd8\xa7.com/",
    "http://h/\x7f",
    "http://\x01h/",
    "sc://\xc3\xa9/",
    "file:///etc/passwd",
    "file://localhost/tmp/x",
    "file:/tmp/x",
    "file://HOST/share",
};

// Asks one node process about all inputs and returns its answers in the same order, with null
// where Node throws. An input is either a string or an [input, base] pair, and a null base is
// passed on as no base. The script answers only after its stdin has ended, so writing everything
// first and reading afterwards cannot block both sides on full pipes.
json node_results(const json& inputs) {
    static const char* script = R"JS(
let data = '';
process.stdin.on('data', c => data += c);
process.stdin.on('end', () => {
  const out = JSON.parse(data).map(s => {
    try {
      const u = Array.isArray(s) ? new URL(s[0], s[1] ?? undefined) : new URL(s);
      return {href: u.href, protocol: u.protocol, host: u.host, hostname: u.hostname, port: u.port,
              pathname: u.pathname, search: u.search, hash: u.hash, username: u.username, password: u.password};
    } catch (e) { return null; }
  });
  process.stdout.write(JSON.stringify(out));
});)JS";
    tolva::shell::SpawnOptions o;
    o.search_path = true;
    o.stdin_mode = tolva::shell::StdioMode::Pipe;
    o.stdout_mode = tolva::shell::StdioMode::Pipe;
    o.stderr_mode = tolva::shell::StdioMode::Inherit;
    auto child = tolva::shell::spawn_process({"node", "-e", script}, o);
    if (!child) throw std::runtime_error("node: " + child.error().message());
    std::string in = json(inputs).dump();
    std::string_view rest(in);
    // A pipe may take only part of a large write, so the view shrinks by what was taken until
    // nothing is left.
    while (!rest.empty()) {
        ssize_t n = ::write(child->stdin_pipe.get(), rest.data(), rest.size());
        if (n <= 0) throw std::runtime_error("write to node failed");
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closing our end is what raises the script's 'end' event. Without it node would wait for more
    // input and the read loop below would never finish.
    child->stdin_pipe.reset();
    std::string out;
    char buf[8192];
    // Reads until node closes its stdout, since the answer may come in pieces or exceed the
    // buffer. If node dies without output, the parse below throws and the test fails.
    for (ssize_t n; (n = ::read(child->stdout_pipe.get(), buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    return json::parse(out);
}

// Builds the same ten keys as the script in node_results, so two results can be compared as dumped
// text. json sorts object keys, so the order written here does not matter, but a key added on one
// side must be added on the other.
json fields(const std::expected<Url, std::string>& u) {
    // Becomes JSON null, the same value the script gives for a URL that Node refuses.
    if (!u) return nullptr;
    auto port = u->port() ? std::to_string(*u->port()) : std::string();
    return {{"href", u->serialize()},
            {"protocol", u->scheme() + ":"},
            {"host", u->host_port()},
            {"hostname", std::string(u->host())},
            {"port", port},
            {"pathname", u->path()},
            {"search", u->query() && !u->query()->empty() ? "?" + *u->query() : ""},
            {"hash", u->fragment() && !u->fragment()->empty() ? "#" + *u->fragment() : ""},
            {"username", u->username()},
            {"password", u->password()}};
}

json ours(const std::string& input) {
    return fields(Url::parse(input));
}

// The web-platform URL cases (input, base) as one table. Lone surrogates in
// the file become U+FFFD, as they do when a page's string becomes UTF-8.
json web_platform_cases() {
    // With -e there is no script file in argv, so the data path is argv[1]. The table mixes plain
    // strings among its case objects, and the filter drops them.
    static const char* script = R"JS(
const fs = require('fs');
const fix = s => s == null ? null : Buffer.from(s, 'utf8').toString('utf8');
const cases = JSON.parse(fs.readFileSync(process.argv[1], 'utf8')).filter(c => typeof c === 'object')
  .map(c => [fix(c.input), fix(c.base)]);
process.stdout.write(JSON.stringify(cases));)JS";
    tolva::shell::SpawnOptions o;
    o.search_path = true;
    o.stdout_mode = tolva::shell::StdioMode::Pipe;
    o.stderr_mode = tolva::shell::StdioMode::Inherit;
    auto child = tolva::shell::spawn_process({"node", "-e", script, TOLVA_URL_TEST_DATA}, o);
    if (!child) throw std::runtime_error("node: " + child.error().message());
    std::string out;
    char buf[8192];
    for (ssize_t n; (n = ::read(child->stdout_pipe.get(), buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    return json::parse(out);
}

}  // namespace

// Compares by position: cases[i] and oracle[i] belong together, which is why the sizes are checked
// before the loop.
TEST(Url, MatchesNodeUrlOnTheWebPlatformCases) {
    json cases = web_platform_cases();
    // Guards against a table that was cut short or read wrongly, with which the loop would pass
    // after checking next to nothing.
    ASSERT_GT(cases.size(), 500u);
    json oracle = node_results(cases);
    ASSERT_EQ(oracle.size(), cases.size());
    // Symbol domains: IDNA2008 (libidn2) refuses what UTS 46 maps, on purpose
    // (see HostFormsOtherModulesRelyOn); here the layer fails where Node parses.
    const std::set<std::string> refused_symbol_hosts = {"ftp://%e2%98%83", "https://%e2%98%83"};
    std::size_t with_base = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string input = cases[i][0];
        // Matched by the input alone. For these Node's answer is not consulted, just our refusal
        // is checked.
        if (refused_symbol_hosts.contains(input)) {
            EXPECT_FALSE(Url::parse(input)) << input;
            continue;
        }
        json got;
        if (cases[i][1].is_null()) {
            got = ours(input);
        } else {
            ++with_base;
            got = fields(Url::parse(input, cases[i][1].get<std::string>()));
        }
        // Input and base are printed as JSON so that tabs, newlines and other control characters
        // stay readable in a failure.
        EXPECT_EQ(got.dump(), oracle[i].dump()) << "input: " << json(input).dump() << " base: " << cases[i][1].dump();
    }
    // Shows that bases were really read: if they all came out null, the cases would be run as
    // plain inputs and Node would be asked the same wrong question.
    EXPECT_GT(with_base, 300u);
}

// The base carries user info, port, query and fragment so that a result shows which parts are
// inherited. "../d" leaves /a/b/ for /a/d and keeps user info and port, "//other/x" drops both,
// and "" keeps the query but loses the fragment.
TEST(Url, RelativeReferencesAgainstABase) {
    auto base = Url::parse("http://u:p@h:8080/a/b/c.m3u8?x=1#f");
    ASSERT_TRUE(base);
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"seg 1.ts", "http://u:p@h:8080/a/b/seg%201.ts"},
        {"../d", "http://u:p@h:8080/a/d"},
        {"/root", "http://u:p@h:8080/root"},
        {"//other/x", "http://other/x"},
        {"?y=2", "http://u:p@h:8080/a/b/c.m3u8?y=2"},
        {"", "http://u:p@h:8080/a/b/c.m3u8?x=1"},
        {"https://e.com/z", "https://e.com/z"},
        {"\\\\other\\p", "http://other/p"},
    };
    for (const auto& c : cases) {
        auto u = Url::parse(c.in, *base);
        ASSERT_TRUE(u) << c.in;
        EXPECT_EQ(u->serialize(), c.want) << c.in;
    }
    // A base given as text that does not parse fails the whole call.
    EXPECT_FALSE(Url::parse("x", "not a base"));
    // A mailto URL has an opaque path, so there is no directory against which "x" could be
    // resolved.
    EXPECT_FALSE(Url::parse("x", *Url::parse("mailto:a@b")));
}

// Entries of kInputs must be valid UTF-8, because json throws when it dumps anything else. Where a
// \x escape is followed by a hex digit the literal has to be split, as in the "cher.de" entry, or
// the escape would swallow the "c".
TEST(Url, MatchesNodeUrlOnEveryInput) {
    json oracle = node_results(json(kInputs));
    ASSERT_EQ(oracle.size(), kInputs.size());
    for (std::size_t i = 0; i < kInputs.size(); ++i) {
        EXPECT_EQ(ours(kInputs[i]).dump(), oracle[i].dump()) << "input: " << json(kInputs[i]).dump();
    }
}

// Pins down the difference between the two ports. port() is empty when the URL names none or names
// its scheme's default, while effective_port() fills the default in: https with :443 gives none
// and 443, with :8443 gives 8443 twice. A scheme without a known default, such as foo, gives
// neither.
TEST(Url, HostFormsOtherModulesRelyOn) {
    struct Case {
        std::string_view in, host;
        std::optional<std::uint16_t> port, effective;
    } cases[] = {
        {"http://0x7f.1/", "127.0.0.1", std::nullopt, 80},
        {"http://2130706433/", "127.0.0.1", std::nullopt, 80},
        {"https://EXAMPLE.com:443/", "example.com", std::nullopt, 443},
        {"https://example.com:8443/", "example.com", 8443, 8443},
        {"http://[::1]:8080/", "[::1]", 8080, 8080},
        {"http://b\xc3\xbc"
         "cher.de/",
         "xn--bcher-kva.de", std::nullopt, 80},
        {"foo://h/", "h", std::nullopt, std::nullopt},
        {"ftp://h/", "h", std::nullopt, 21},
    };
    for (const auto& c : cases) {
        auto u = Url::parse(c.in);
        // Has to be fatal, since the checks below dereference the result.
        ASSERT_TRUE(u) << c.in;
        EXPECT_EQ(u->host(), c.host) << c.in;
        EXPECT_EQ(u->port(), c.port) << c.in;
        EXPECT_EQ(u->effective_port(), c.effective) << c.in;
    }
    // Stricter than browsers on purpose: IDNA2008 (libidn2) refuses symbol
    // domains that UTS 46 maps, so they count as unparsable.
    EXPECT_FALSE(Url::parse("http://\xe2\x98\x83.net/"));
    auto bad = Url::parse("not a url");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
}

// same_origin takes raw strings, and one that does not parse has no origin, not even with itself:
// "" against "" and port 99999 against the same text are both false. Ports are compared after
// defaults, so http with :80 equals http without, but foo with :1 differs from foo with none. User
// info, path and query play no part, and two mailto URLs match on scheme alone.
TEST(SameOrigin, SchemeHostAndEffectivePort) {
    struct Case {
        std::string_view a, b;
        bool want;
    } cases[] = {
        {"https://example.com/a", "https://example.com:443/b?x=1", true},
        {"http://example.com/", "https://example.com/", false},
        {"https://Example.COM/x", "https://example.com/y", true},
        {"example.com", "https://example.com/", false},
        {"", "https://example.com/", false},
        {"", "", false},
        {"https://example.com/", "not a url", false},
        {"foo://h:1/", "foo://h/", false},
        {"foo://h/", "foo://h/x", true},
        {"foo://h:1/a", "foo://h:1/b", true},
        {"http://h:80/", "http://h/", true},
        {"ws://h/", "http://h/", false},
        {"wss://h:443/", "wss://h/", true},
        {"ftp://h:21/", "ftp://h/", true},
        {"http://h:8080/", "http://h:8081/", false},
        {"http://a.h/", "http://b.h/", false},
        {"http://u:p@h/x", "http://h/y", true},
        {"http://0x7f.1/", "http://127.0.0.1:80/", true},
        {"http://2130706433/", "http://127.0.0.1/", true},
        {"http://b\xc3\xbc"
         "cher.de/",
         "http://xn--bcher-kva.de/", true},
        {"http://[::1]:8080/", "http://[0:0::1]:8080/x", true},
        {"http:\\\\h\\a", "http://h/b", true},
        {"HTTP://h/", "http://h/", true},
        {"mailto:a@b", "mailto:c@d", true},
        {"http://h:99999/", "http://h:99999/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_origin(c.a, c.b), c.want) << c.a << " vs " << c.b;
}
