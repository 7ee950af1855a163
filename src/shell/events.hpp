// The native-to-page event path. The host installs the deliverer; everything
// else emits through EventHub::emit, which never fails towards its caller.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tolva::shell {

class EventHub {
public:
    // Delivers one event (name, payload as JSON text) to every subscribed page.
    using Deliver = std::function<void(const std::string& name, const std::string& payload_json)>;

    void set_deliver(Deliver deliver);

    // Valid names hold only ASCII letters, digits and '-', '/', ':', '_'.
    static bool valid_event_name(std::string_view name);

    // Serialises the payload once and hands it to the deliverer. An invalid
    // name or a delivery failure is dropped silently.
    void emit(std::string_view name, const nlohmann::json& payload) noexcept;

private:
    std::mutex mutex_;
    Deliver deliver_;
};

}  // namespace tolva::shell
