// The protected credential store as native modules reach it: named secrets
// kept by the Secret Service, or by the owner-only file fallback. The host
// registers its store in the App's state registry under this type; modules
// read it with app.states().try_get<SecretStore>(). All calls block (D-Bus or
// file work): call them off the main thread.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace tolva::shell {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::expected<std::optional<std::string>, std::string> get(const std::string& name) = 0;
    virtual std::expected<void, std::string> set(const std::string& name, const std::string& value) = 0;
};

}  // namespace tolva::shell
