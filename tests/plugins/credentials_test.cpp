// The credential-store plugin: a real gnome-keyring-daemon on a private
// session bus, and the owner-only file when no Secret Service answers.
#include "bridge_client.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using namespace plugins_test;

namespace {

// Runs the bridge inside its own dbus-run-session with an unlocked keyring.
std::vector<std::string> keyring_session() {
    return {"dbus-run-session", "--", "sh", "-c",
            "printf %s \"$TOLVA_TEST_KEYRING_PW\" | gnome-keyring-daemon --unlock --components=secrets "
            ">/dev/null "
            "&& exec \"$0\""};
}

std::map<std::string, std::string> keyring_env(const UserFolders& user) {
    return {{"TOLVA_TEST_KEYRING_PW", "test-password"},
            {"XDG_RUNTIME_DIR", user.home.string()},
            {"DBUS_SESSION_BUS_ADDRESS", ""}};
}

// Whether any file under the folder holds the text.
bool any_file_contains(const fs::path& root, const std::string& needle) {
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && read_text(e.path()).find(needle) != std::string::npos) return true;
    return false;
}

std::string log_text(const UserFolders& user) {
    std::string log;
    if (fs::exists(user.log_dir))
        for (auto& e : fs::directory_iterator(user.log_dir)) log += read_text(e.path());
    return log;
}

void exercise(Bridge& b, const std::string& secret) {
    b.ok("plugin:credentials|set", {{"name", "xt_pw:playlist-1"}, {"value", secret}});
    b.ok("plugin:credentials|set", {{"name", "tmdb_key"}, {"value", "k-123"}});
    EXPECT_EQ(b.ok("plugin:credentials|get_many", {{"names", {"xt_pw:playlist-1", "tmdb_key", "absent"}}}),
              (json{{"xt_pw:playlist-1", secret}, {"tmdb_key", "k-123"}, {"absent", nullptr}}));
    b.ok("plugin:credentials|set", {{"name", "tmdb_key"}, {"value", "k-456"}});
    b.ok("plugin:credentials|delete", {{"name", "absent"}});
    b.ok("plugin:credentials|delete", {{"name", "xt_pw:playlist-1"}});
    EXPECT_EQ(b.ok("plugin:credentials|get_many", {{"names", {"xt_pw:playlist-1", "tmdb_key"}}}),
              (json{{"xt_pw:playlist-1", nullptr}, {"tmdb_key", "k-456"}}));
    b.ok("plugin:credentials|set", {{"name", "kept"}, {"value", secret}});
}

}  // namespace

TEST(CredentialsPlugin, SecretServiceKeepsSecretsOutOfPlainFiles) {
    TempDir tmp;
    UserFolders user(tmp.path);
    const std::string secret = "pa55-w0rd-\xc3\xa9\"quoted\"";
    {
        Bridge b(user, keyring_env(user), keyring_session());
        exercise(b, secret);
        EXPECT_EQ(b.finish(), 0);
    }
    EXPECT_FALSE(fs::exists(user.app_data / ".credentials.json"));
    EXPECT_TRUE(fs::exists(user.data_home / "keyrings")) << "the keyring daemon kept them";
    EXPECT_FALSE(any_file_contains(tmp.path, secret)) << "no plain copy anywhere";
    EXPECT_NE(log_text(user).find("[credentials] secrets are kept in the Secret Service"), std::string::npos);

    // A new session on the same keyring finds them again.
    Bridge again(user, keyring_env(user), keyring_session());
    EXPECT_EQ(again.ok("plugin:credentials|get_many", {{"names", {"kept", "tmdb_key"}}}),
              (json{{"kept", secret}, {"tmdb_key", "k-456"}}));
}

TEST(CredentialsPlugin, WithoutASecretServiceAnOwnerOnlyFileIsUsedAndSaidOnce) {
    TempDir tmp;
    UserFolders user(tmp.path);
    const std::string secret = "fallback-secret-\xe2\x82\xac";
    {
        Bridge b(user);  // its session bus address points at nothing
        exercise(b, secret);
        EXPECT_EQ(b.finish(), 0);
    }
    const fs::path file = user.app_data / ".credentials.json";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(user.app_data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(json::parse(read_text(file)), (json{{"kept", secret}, {"tmdb_key", "k-456"}}));

    Bridge again(user);
    EXPECT_EQ(again.ok("plugin:credentials|get_many", {{"names", {"kept"}}}), (json{{"kept", secret}}));
    again.finish();

    const std::string log = log_text(user);
    const std::string notice =
        "secrets go to " + file.string() + " and are protected by file permissions only";
    std::size_t count = 0;
    for (auto at = log.find(notice); at != std::string::npos; at = log.find(notice, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << "once per run: " << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << "no secret in the log";
    EXPECT_EQ(log.find("k-456"), std::string::npos);
}

TEST(CredentialsPlugin, EntriesLeftInTheFileMoveIntoTheSecretServiceOnce) {
    TempDir tmp;
    UserFolders user(tmp.path);
    const std::string secret = "moved-secret-\xc3\xa9";
    {
        Bridge b(user);  // no Secret Service: the file is used
        b.ok("plugin:credentials|set", {{"name", "xt_pw:p1"}, {"value", secret}});
        b.ok("plugin:credentials|set", {{"name", "tmdb_key"}, {"value", "k-789"}});
        EXPECT_EQ(b.finish(), 0);
    }
    const fs::path file = user.app_data / ".credentials.json";
    ASSERT_TRUE(fs::exists(file));
    {
        // An entry the keyring already holds is replaced by the file's newer value.
        Bridge b(user, keyring_env(user), keyring_session());
        EXPECT_EQ(b.ok("plugin:credentials|get_many", {{"names", {"xt_pw:p1", "tmdb_key"}}}),
                  (json{{"xt_pw:p1", secret}, {"tmdb_key", "k-789"}}));
        EXPECT_FALSE(fs::exists(file)) << "moved, then removed";
        b.ok("plugin:credentials|set", {{"name", "later"}, {"value", "v"}});
        EXPECT_EQ(b.finish(), 0);
    }
    EXPECT_FALSE(fs::exists(file)) << "later writes go to the Secret Service";
    {
        Bridge b(user, keyring_env(user), keyring_session());
        EXPECT_EQ(b.ok("plugin:credentials|get_many", {{"names", {"xt_pw:p1", "later"}}}),
                  (json{{"xt_pw:p1", secret}, {"later", "v"}}));
        EXPECT_EQ(b.finish(), 0);
    }
    EXPECT_FALSE(any_file_contains(tmp.path, secret)) << "no plain copy anywhere";
    const std::string log = log_text(user);
    const std::string moved = "[credentials] moved 2 secrets from " + file.string() +
                              " into the Secret Service and removed the file";
    std::size_t count = 0;
    for (auto at = log.find(moved); at != std::string::npos; at = log.find(moved, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << "no secret in the log";
}

TEST(CredentialsPlugin, RefusesBadNamesOtherCallersAndTouchesNothing) {
    TempDir tmp;
    UserFolders user(tmp.path);
    Bridge b(user);
    struct Case {
        std::string cmd;
        json args;
        std::string window, origin, error;
    };
    const std::vector<Case> cases = {
        {"plugin:credentials|set",
         {{"name", ""}, {"value", "x"}},
         "main",
         "local",
         "invalid args `name` for command `set`: credential name is empty"},
        {"plugin:credentials|set",
         {{"name", "a\nb"}, {"value", "x"}},
         "main",
         "local",
         "invalid args `name` for command `set`: credential name contains a control character"},
        {"plugin:credentials|set",
         {{"name", std::string(257, 'n')}, {"value", "x"}},
         "main",
         "local",
         "invalid args `name` for command `set`: credential name is longer than 256 bytes"},
        {"plugin:credentials|set",
         {{"name", "n"}},
         "main",
         "local",
         "invalid args `value` for command `set`: command set missing required key value"},
        {"plugin:credentials|get_many",
         {{"names", "one"}},
         "main",
         "local",
         "invalid args `names` for command `get_many`: invalid type: string \"one\", expected a sequence"},
        {"plugin:credentials|set",
         {{"name", "n"}, {"value", "x"}},
         "sniffer",
         "https://example.test/",
         "Command plugin:credentials|set not allowed by ACL"},
        {"plugin:credentials|get_many",
         {{"names", {"n"}}},
         "main",
         "https://example.test/",
         "Command plugin:credentials|get_many not allowed by ACL"},
        {"plugin:credentials|delete",
         {{"name", "n"}},
         "other",
         "local",
         "Command plugin:credentials|delete not allowed by ACL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd + " " + c.args.dump());
        EXPECT_EQ(b.err(c.cmd, c.args, c.window, c.origin), c.error);
    }
    EXPECT_FALSE(fs::exists(user.app_data / ".credentials.json"));
}
