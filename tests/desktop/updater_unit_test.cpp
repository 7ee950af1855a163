// The updater's pieces on their own: minisign checks against keys and
// signatures made by the minisign tool, the signed version, the endpoint rule,
// version order, the feed reader, the package size limit against an HTTPS
// server on 127.0.0.1, the progress counter and the in-place install.
#include "desktop/minisign.hpp"
#include "desktop/update_feed.hpp"
#include "desktop/updater.hpp"

#include "../bridge_process.hpp"
#include "../support/test_time.hpp"
#include "minisign_keys.hpp"
#include "tls_server.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

namespace tolva::desktop {
namespace {

using test::TempDir;
using json = nlohmann::json;

// Calls the updater's functions directly, without a bridge process, and pins down their results
// and error texts. The signature tests make real keys and signatures in a temporary directory,
// then change one part at a time to see which step refuses it. The version, endpoint and feed
// rules run through tables of inputs and expected outcomes. The download test uses a live TLS
// server whose answer is swapped under a mutex between cases, and the install test works on real
// files and on the APPIMAGE variable. Random payloads come from a fixed seed, so equal lengths
// give equal bytes on every run.
std::string random_bytes(std::size_t n) {
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// A view, not a copy: the string must outlive the span. A temporary such as data + "x" lasts until
// the end of the full expression, which is long enough for a call that takes the span as an
// argument.
std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Three ways of writing the key and two of writing the signature are crossed for both algorithms,
// which makes twelve checks that must succeed.
TEST(Minisign, BothAlgorithmsAndEveryWayOfWritingKeyAndSignature) {
    TempDir dir("minisign");
    test::make_minisign_key(dir.path, "k");
    test::make_minisign_key(dir.path, "other");
    const std::string data = random_bytes(300'000);
    test::write_bytes(dir.path / "pkg", data);
    const std::string pub_file = test::read_text(dir.path / "k.pub");
    // The public key file is a comment line followed by the key line. Its 56 base64 characters
    // stand for 42 bytes: two for the algorithm, eight for the key id and 32 for the key itself.
    const std::string pub_line = pub_file.substr(pub_file.find('\n') + 1, 56);
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed" : "ED");
        const std::string sig = test::minisign_sign(dir.path, "k", dir.path / "pkg", legacy);
        for (const std::string& key : {pub_line, pub_file, test::base64(pub_file)})
            for (const std::string& s : {sig, test::base64(sig)}) {
                auto ok = verify_minisign(key, s, span_of(data));
                EXPECT_TRUE(ok) << ok.error();
            }
        std::string changed = data;
        // One flipped bit in the middle of the data is enough to break the signature.
        changed[123'456] ^= 1;
        EXPECT_EQ(verify_minisign(pub_file, sig, span_of(changed)).error(), "verify: signature mismatch");
        // Here the data is unchanged. The key differs, and that is reported as such and not as a
        // damaged package.
        EXPECT_EQ(verify_minisign(test::read_text(dir.path / "other.pub"), sig, span_of(data)).error(),
                  "verify: the signature was made with another key");
        // The trusted comment is signed too.
        std::string forged = sig;
        // Same length and one digit changed, so the file still parses and the signature over the
        // data still holds; only the second signature, which covers the comment, fails.
        forged.replace(forged.find("timestamp:1"), 11, "timestamp:2");
        EXPECT_EQ(verify_minisign(pub_file, forged, span_of(data)).error(),
                  "verify: trusted comment signature mismatch");
    }
}

TEST(Minisign, UnusableKeysAndSignaturesNameTheStep) {
    const std::string data = "x";
    // The key is examined before the signature, so the rows about keys can leave the signature
    // empty. "AAAA" decodes to 3 bytes, not 42, while 42 times 'Z' has the right length and gets
    // as far as the algorithm. The last three rows use a key that is accepted, to reach the
    // signature steps.
    const struct {
        std::string key, sig, error_prefix;
    } cases[] = {
        {"", "", "public key: empty"},
        {"not base64 !", "", "public key: not base64"},
        {"AAAA", "", "public key: wrong length"},
        {test::base64(std::string(42, 'Z')), "", "public key: unknown algorithm"},
        {"untrusted comment: x\n", "", "public key: missing key line"},
        {"RWTJ/T+BU4HPyCHvTsnaEeVOLR6otDJ2sB9MAixcb80P3E2JfDQo8eH1", "", "signature: empty"},
        {"RWTJ/T+BU4HPyCHvTsnaEeVOLR6otDJ2sB9MAixcb80P3E2JfDQo8eH1", "garbage", "signature: not a minisign"},
        {"RWTJ/T+BU4HPyCHvTsnaEeVOLR6otDJ2sB9MAixcb80P3E2JfDQo8eH1",
         "untrusted comment: a\nAAAA\ntrusted comment: b\nAAAA\n", "signature: malformed signature line"},
    };
    for (const auto& c : cases) {
        auto r = verify_minisign(c.key, c.sig, span_of(data));
        ASSERT_FALSE(r) << c.key;
        EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    }
}

TEST(UpdateSignature, TheTrustedCommentMustNameTheFeedsVersion) {
    // The comment is split at tabs and spaces, and a word counts only if it starts with exactly
    // "version:", so "file:version:2.0.0" and "Version:2.0.0" name nothing. A leading v is ignored
    // on both sides. Otherwise the versions must be the same to the letter: "2.0.0+b" is refused
    // although build metadata does not affect precedence. Two version words are refused even when
    // one of them fits.
    const std::pair<std::string, std::string> cases[] = {
        {"timestamp:1\tfile:pkg\tversion:2.0.0", ""},
        {"timestamp:1 file:pkg version:v2.0.0", ""},
        {"version:2.0.0", ""},
        {"timestamp:1\tfile:pkg\tversion:1.9.0", "verify: the signature is for version 1.9.0, but the feed announces 2.0.0"},
        {"version:2.0.0-rc.1", "verify: the signature is for version 2.0.0-rc.1, but the feed announces 2.0.0"},
        {"version:2.0.0+b", "verify: the signature is for version 2.0.0+b, but the feed announces 2.0.0"},
        {"timestamp:1\tfile:pkg\thashed", "verify: the signature's trusted comment names no version; the feed announces 2.0.0"},
        {"file:version:2.0.0 Version:2.0.0", "verify: the signature's trusted comment names no version; the feed announces 2.0.0"},
        {"", "verify: the signature's trusted comment names no version; the feed announces 2.0.0"},
        {"version:2.0.0 version:1.0.0", "verify: the signature's trusted comment names more than one version"},
    };
    for (const auto& [comment, error] : cases) {
        // The feed's side is given with a v, yet the messages show 2.0.0 without it.
        const auto r = check_signed_version(comment, "v2.0.0");
        if (error.empty()) {
            EXPECT_TRUE(r) << comment << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << comment;
            EXPECT_EQ(r.error(), error) << comment;
        }
    }

    // Checked only once the signature holds, and with the comment as signed.
    TempDir dir("signed-version");
    test::make_minisign_key(dir.path, "k");
    const std::string data = random_bytes(1000);
    test::write_bytes(dir.path / "pkg", data);
    const std::string pub = test::read_text(dir.path / "k.pub");
    const std::string sig = test::minisign_sign(dir.path, "k", dir.path / "pkg", false, "timestamp:1\tversion:1.9.0");
    EXPECT_TRUE(verify_update_package(pub, sig, "1.9.0", span_of(data)));
    // Same package and same signature as in the line above; only the announced version differs.
    EXPECT_EQ(verify_update_package(pub, sig, "2.0.0", span_of(data)).error(),
              "verify: the signature is for version 1.9.0, but the feed announces 2.0.0");
    std::string raised = sig;
    // The raised comment now agrees with the announced version, but the signature over the comment
    // no longer holds, so editing the comment does not help an old package through.
    raised.replace(raised.find("version:1.9.0"), 13, "version:2.0.0");
    EXPECT_EQ(verify_update_package(pub, raised, "2.0.0", span_of(data)).error(),
              "verify: trusted comment signature mismatch");
    // With the version in order, one appended byte still fails the signature over the data.
    EXPECT_EQ(verify_update_package(pub, sig, "1.9.0", span_of(data + "x")).error(), "verify: signature mismatch");
}

TEST(UpdateEndpoint, OnlyTheReleasesPathOnTheUpdateHostOverHttps) {
    const std::string host = "updates.test";
    // The host is compared without regard to case, the path with it. The path must begin with
    // "/releases/" including the last slash, so "/releases" alone is refused, while a query or
    // fragment does no harm. Port 443 may be written out. A user name or password is refused even
    // when the host fits, and a subdomain or a trailing dot makes it another host.
    const std::pair<std::string, bool> cases[] = {
        {"https://updates.test/releases/latest.json", true},
        {"https://updates.test:443/releases/latest.json", true},
        {"https://UPDATES.TEST/releases/latest.json", true},
        {"https://updates.test/releases/", true},
        {"https://updates.test/releases/latest.json?x=1#f", true},
        {"https://updates.test:8443/releases/latest.json", false},
        {"http://updates.test/releases/latest.json", false},
        {"https://user@updates.test/releases/latest.json", false},
        {"https://:pw@updates.test/releases/latest.json", false},
        {"https://evil.test/releases/latest.json", false},
        {"https://cdn.updates.test/releases/latest.json", false},
        {"https://updates.test./releases/latest.json", false},
        {"https://127.0.0.1/releases/latest.json", false},
        {"https://updates.test/releases", false},
        {"https://updates.test/Releases/latest.json", false},
    };
    for (const auto& [url, allowed] : cases) {
        auto r = check_update_endpoint(url, host);
        EXPECT_EQ(r.has_value(), allowed) << url;
        if (!allowed) {
            EXPECT_EQ(r.error(), "OTHER:endpoint not allowed: " + url);
        }
    }
    // A relative address has its own message, which does not repeat the address.
    EXPECT_EQ(check_update_endpoint("/releases/latest.json", host).error(), "OTHER:relative URL without a base");
    // No configured feed: nothing is allowed.
    EXPECT_FALSE(check_update_endpoint("https://updates.test/releases/latest.json", ""));
}

TEST(SemVer, PrecedenceAndStrictForms) {
    // Ascending order, with one rule per step. A shorter list of identifiers comes before a longer
    // one (alpha, alpha.1), numbers come before words (alpha.1, alpha.beta), numbers compare by
    // value (beta.2 before beta.11, 1.2.0 before 1.10.0), and a pre-release comes before its
    // release.
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",  "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",            "1.0.1",       "1.2.0",
                             "1.10.0",        "2.0.0"};
    // Compares each neighbouring pair in both directions, so a comparison that is not symmetric
    // would show up.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
        ASSERT_TRUE(a && b) << ordered[i];
        EXPECT_LT(compare_semver(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(compare_semver(*b, *a), 0);
    }
    // A leading v is accepted, and build metadata is parsed but does not count in the comparison.
    EXPECT_EQ(compare_semver(*parse_semver("v1.2.3+build.5"), *parse_semver("1.2.3")), 0);
    // Refused are missing or extra parts, leading zeros (also in a numeric pre-release
    // identifier), an empty suffix after - or +, and surrounding space.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", " 1.2.3"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(UpdateFeed, ReadsTheEntryOfThisTargetOnlyWhenNewer) {
    const json feed = {{"version", "v2.0.0"},
                       {"notes", "Fixes"},
                       {"pub_date", "2026-12-01T10:00:00Z"},
                       {"platforms", {{"linux-x86_64", {{"url", "https://updates.test/pkg"}, {"signature", "c2ln"}}}}}};
    // The result has two layers: the outer one is false on an error, the inner one is empty when
    // the feed holds nothing newer. Both must be tested before the entry is read.
    auto found = read_update_feed(feed.dump(), "1.9.9");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->version, "2.0.0");
    EXPECT_EQ((*found)->notes, "Fixes");
    EXPECT_EQ((*found)->download_url, "https://updates.test/pkg");
    EXPECT_EQ((*found)->raw["pub_date"], "2026-12-01T10:00:00Z");
    // The same version is not an error: the outer layer holds and the inner one is empty.
    auto same = read_update_feed(feed.dump(), "2.0.0");
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);

    // Moves the only entry to another platform's key, so the feed is valid but has nothing for
    // this target.
    json other = feed;
    other["platforms"] = {{"windows-x86_64", feed["platforms"]["linux-x86_64"]}};
    json http = feed;
    http["platforms"]["linux-x86_64"]["url"] = "http://updates.test/pkg";
    // A version that is a number counts as missing. The last body is one byte over the limit and
    // is not JSON either, so its message shows that the size is checked before parsing.
    const std::pair<std::string, std::string> bad[] = {
        {"<html>", "error decoding response body: not JSON"},
        {"[]", "error decoding response body: the feed is not a JSON object"},
        {R"({"version":1})", "error decoding response body: missing field `version`"},
        {R"({"version":"soon"})", "error decoding response body: `version` is not"},
        {other.dump(), "the platform `linux-x86_64` was not found"},
        {http.dump(), "error decoding response body: the package address is not an https URL"},
        {std::string(max_feed_bytes + 1, ' '), "error decoding response body: the feed exceeds 1 MiB"},
    };
    for (const auto& [body, prefix] : bad) {
        auto r = read_update_feed(body, "1.0.0");
        ASSERT_FALSE(r) << body.substr(0, 40);
        EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
    }
}

TEST(UpdatePackage, AtMostTheLimitIsReadAndALargerDeclaredLengthNotAtAll) {
    // The default limit is 512 MiB, or 536,870,912 bytes.
    EXPECT_EQ(UpdaterSettings{}.max_package_bytes, std::uint64_t{512} << 20);
    TempDir dir("package-limit");
    test::make_test_certificates(dir.path);
    const std::string package = random_bytes(600'000);
    std::mutex mutex;
    test::TlsAnswer answer;
    // Declared after the mutex and the answer it captures by reference, so it is destroyed, and
    // its threads joined, before they go.
    test::TlsServer server(dir.path, [&](const std::string&) {
        std::lock_guard lock(mutex);
        return answer;
    });
    UpdaterSettings s;
    s.ca_file = (dir.path / "ca.pem").string();
    s.connect_to = {"updates.test:443:127.0.0.1:" + std::to_string(server.port())};
    s.timeout = test::scaled(std::chrono::milliseconds(5000));
    struct Case {
        const char* name;
        bool declared;
        std::uint64_t limit;
        bool accepted;
    };
    // The package has 600,000 bytes, so 599,999 is the largest limit that must refuse it and
    // 600,000 the smallest that must accept it. With no declared length, 250,000 is passed halfway
    // through the third piece of 100,000.
    const Case cases[] = {
        {"a declared length over the limit", true, 599'999, false},
        {"an undeclared length running past the limit", false, 250'000, false},
        {"a declared length of the limit exactly", true, 600'000, true},
        {"an undeclared length within the limit", false, 600'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            // Without the length header the client learns the size only by counting until the
            // connection closes.
            answer = test::TlsAnswer{.content_length = c.declared};
            for (std::size_t off = 0; off < package.size(); off += 100'000)
                answer.pieces.push_back(package.substr(off, 100'000));
        }
        s.max_package_bytes = c.limit;
        std::uint64_t received = 0;
        bool ended = false;
        // The first callback adds up the bytes reported as received, the second notes that the
        // download came to its end.
        auto r = download_update_package(
            s, "https://updates.test/pkg", [&](std::size_t n, std::optional<std::uint64_t>) { received += n; },
            [&] { ended = true; });
        if (c.accepted) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(std::string(r->begin(), r->end()), package);
            EXPECT_TRUE(ended);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "the update package is larger than " + std::to_string(c.limit) + " bytes");
        EXPECT_FALSE(ended);
        // The chunk that would pass the limit is not reported, so the sum stays within it even
        // when the size was not known beforehand.
        EXPECT_LE(received, c.limit);
        if (c.declared) {
            EXPECT_EQ(received, 0u) << "refused before any of the body";
        }
    }
}

TEST(UpdateProgress, StartedOnTheFirstChunkAndProgressPer256KiB) {
    struct Case {
        std::size_t total, chunk;
        std::optional<std::uint64_t> length;
        std::vector<std::uint64_t> progress;
    };
    // A Progress goes out when the bytes since the last one reach 262,144, and the count then
    // starts again. With chunks of 100,000 that happens at 300,000, so 600,000 bytes give two
    // reports, while 500,000 give one and leave 200,000 unreported. Reaching 262,144 exactly is
    // enough, and 100,000 in total gives none.
    const Case cases[] = {
        {600'000, 100'000, 600'000, {300'000, 300'000}},
        {500'000, 100'000, 500'000, {300'000}},
        {100'000, 100'000, std::nullopt, {}},
        {262'144, 262'144, 262'144, {262'144}},
    };
    for (const auto& c : cases) {
        std::vector<json> events;
        UpdateProgress p([&](const json& e) { events.push_back(e); });
        // Sends whole chunks only, so each total in the table has to be a multiple of its chunk
        // size.
        for (std::size_t sent = 0; sent < c.total; sent += c.chunk) p.chunk(c.chunk, c.length);
        p.finished();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front()["event"], "Started");
        // An unknown length is reported as null.
        EXPECT_EQ(events.front()["data"]["contentLength"], c.length ? json(*c.length) : json());
        std::vector<std::uint64_t> progress;
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i]["event"], "Progress");
            progress.push_back(events[i]["data"]["chunkLength"]);
        }
        EXPECT_EQ(progress, c.progress) << c.total;
        EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
    }
    // No body at all: Finished alone.
    std::vector<json> events;
    // Started is tied to the first chunk, so without one it is not sent.
    UpdateProgress p([&](const json& e) { events.push_back(e); });
    p.finished();
    EXPECT_EQ(events, std::vector<json>{json({{"event", "Finished"}})});
}

TEST(UpdateInstall, ReplacesTheImageInPlaceAndRefusesOtherInstallations) {
    TempDir dir("install");
    const auto image = dir.path / "Tolva.AppImage";
    test::write_bytes(image, "old");
    ::chmod(image.c_str(), 0644);
    const std::string fresh = random_bytes(70'000);
    ASSERT_TRUE(install_update_package(image, span_of(fresh)));
    EXPECT_EQ(test::read_text(image), fresh);
    struct stat st{};
    ::stat(image.c_str(), &st);
    // The old file had mode 0644; the new one must be executable whatever the old mode was. The
    // mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Counts the directory's entries: only the image itself may remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "no temporary file left";
    // A folder that cannot take the temporary file: the old image stays.
    EXPECT_FALSE(install_update_package(dir.path / "gone" / "x.AppImage", span_of(fresh)));

    // Sets or removes the variable for the whole test process, which is why it is cleared again at
    // the end.
    const auto target_with = [](const char* value) {
        if (value) ::setenv("APPIMAGE", value, 1);
        else ::unsetenv("APPIMAGE");
        return update_install_target();
    };
    EXPECT_EQ(target_with(image.c_str()).value(), image);
    // The cast gives the list a single element type, since a bare nullptr beside string literals
    // would not compile. Refused are an unset or empty value, a relative path, a directory and a
    // file that does not exist.
    for (const char* v : {static_cast<const char*>(nullptr), "", "relative.AppImage", dir.path.c_str(), "/no/such/file"}) {
        auto r = target_with(v);
        ASSERT_FALSE(r) << (v ? v : "(unset)");
        EXPECT_EQ(r.error(), "OTHER:in-app update not supported for this installation");
    }
    ::unsetenv("APPIMAGE");
}

}  // namespace
}  // namespace tolva::desktop
