// The managed states by name, and the typed handle a slot hands out.
//
// Feature modules own the state types; the shell knows them by id, so the
// command table can say which state a command takes and start-up can keep the
// one registration order. Each slot remembers the C++ type its value was
// registered as; every typed read checks it, so a body asking a slot for the
// wrong type gets an error instead of a cast of unrelated memory.
//
// How a subsystem registers its state (application level, src/commands.cpp):
//
//     a.add_state<WarmupState>(StateId::warmup,
//                              [](App& app) { return std::make_shared<WarmupState>(app.runtime()); },
//                              [](WarmupState& s) { s.stop(); });   // exit shutdown, optional
//
// and reads it in its bodies with args.state<WarmupState>(StateId::warmup).
// A read with another type throws StateTypeError; the dispatcher answers the
// invoke "OTHER:<what>" and logs it as a panic.
#pragma once

#include <boost/core/demangle.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

namespace tolva::shell {

enum class StateId : std::uint8_t {
    warmup,
    receiver,
    audio_proxy,
    rpc,
    external_player,
    pending_update,
    sniffer,
    vod_audio_proxy,
    vod_proxy,
    close_to_tray,
};

inline constexpr std::size_t state_id_count = 10;

// The type name of each state, as commands and messages name it.
inline constexpr std::array<std::string_view, state_id_count> state_type_names = {
    "WarmupState",        "ReceiverState", "AudioProxyState",    "RpcState",      "ExternalPlayerState",
    "PendingUpdateState", "SnifferState",  "VodAudioProxyState", "VodProxyState", "CloseToTrayFlag",
};

constexpr std::string_view state_type_name(StateId id) {
    return state_type_names[static_cast<std::size_t>(id)];
}

// A slot read with another type than the one registered in it.
class StateTypeError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// What one slot holds: the value and the type it was registered as. Empty when
// nothing was registered.
struct StateRef {
    std::shared_ptr<void> value;
    const std::type_info* type = nullptr;

    explicit operator bool() const noexcept { return value != nullptr; }

    template <class T>
    static StateRef of(std::shared_ptr<T> v) {
        return StateRef{std::shared_ptr<void>(std::move(v)), &typeid(T)};
    }

    // The value as T; null when the slot is empty. Throws StateTypeError when
    // the slot holds another type; `reader` names who asked, for the message.
    template <class T>
    std::shared_ptr<T> as(StateId id, std::string_view reader) const {
        if (!value) return nullptr;
        if (!type || *type != typeid(T)) {
            std::string s = "state ";
            s.append(state_type_name(id))
                .append(" holds ")
                .append(type ? boost::core::demangle(type->name()) : std::string("an untyped value"))
                .append(", but ")
                .append(reader)
                .append(" reads it as ")
                .append(boost::core::demangle(typeid(T).name()));
            throw StateTypeError(s);
        }
        return std::static_pointer_cast<T>(value);
    }
};

}  // namespace tolva::shell
