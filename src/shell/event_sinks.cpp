/*
 * Turns the slot number a sink method passes into the event name at that index of its own class's
 * table, then hands name and payload to App::emit.
 */
#include "shell/event_sinks.hpp"

#include "shell/app.hpp"

namespace tolva::shell {

// The slot is not range-checked, so the header's slot constants and its name table must change
// together.
void WarmupEvents::emit(std::size_t slot, const nlohmann::json& payload) const noexcept {
    app_->emit(event_names[slot], payload);
}

void ReceiverEvents::emit(std::size_t slot, const nlohmann::json& payload) const noexcept {
    app_->emit(event_names[slot], payload);
}

void VodProxyEvents::emit(std::size_t slot, const nlohmann::json& payload) const noexcept {
    app_->emit(event_names[slot], payload);
}

}  // namespace tolva::shell
