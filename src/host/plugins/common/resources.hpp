// Resource ids handed to pages: open files, line readers, stores, HTTP
// requests and bodies. One table per program; ids are never reused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tolva::host::plugins {

class Resource {
public:
    virtual ~Resource() = default;
    // Called once when the page closes the id (or the table drops it).
    virtual void close() {}
};

class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<Resource> r) {
        std::lock_guard lock(mutex_);
        const std::uint32_t rid = next_++;
        items_.emplace(rid, std::move(r));
        return rid;
    }
    // The resource under the id when it is of type T, else null.
    template <class T>
    std::shared_ptr<T> get(std::uint32_t rid) const {
        std::lock_guard lock(mutex_);
        auto it = items_.find(rid);
        return it == items_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
    }
    // Removes the id and closes its resource; false when it was not there.
    bool close(std::uint32_t rid) {
        std::shared_ptr<Resource> r;
        {
            std::lock_guard lock(mutex_);
            auto it = items_.find(rid);
            if (it == items_.end()) return false;
            r = std::move(it->second);
            items_.erase(it);
        }
        r->close();
        return true;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
};

// The text pages see for an id that is not (or no longer) open.
inline std::string invalid_resource_text(std::uint32_t rid) {
    return "the resource id " + std::to_string(rid) + " is invalid";
}

}  // namespace tolva::host::plugins
