// The permission table names exactly the commands the dispatcher knows.
#include "manifest/permissions.hpp"
#include "shell/command_table.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tolva;

TEST(PermissionTableAndCommandTable, SameFortySixNames) {
    std::set<std::string> own;
    for (const auto& p : manifest::own_permissions())
        for (auto c : p.commands) own.emplace(c);
    std::set<std::string> dispatched;
    for (const auto& spec : shell::command_table()) dispatched.emplace(spec.name);
    EXPECT_EQ(own, dispatched);
    for (const auto& name : own) EXPECT_NE(shell::find_command(name), nullptr) << name;
    // Every bare name of the permission table is a dispatched command.
    for (const auto& [name, _] : manifest::permission_table().allowed()) {
        if (!name.starts_with("plugin:")) {
            EXPECT_TRUE(dispatched.contains(name)) << name;
        }
    }
}
