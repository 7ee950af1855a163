// Managed states: one value per type, registered once at start-up, looked up by
// type by commands and handlers for the rest of the process.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace tolva::shell {

class StateRegistry {
public:
    // Registering one type twice is a programming error.
    template <class T> void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(value));
        (void)it;
        if (!inserted) throw std::logic_error(std::string("state registered twice: ") + typeid(T).name());
    }

    // The registered value, or null when the type was never registered.
    template <class T> std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tolva::shell
