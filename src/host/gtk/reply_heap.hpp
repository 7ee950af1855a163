#pragma once
// Replies to the page are JavaScript strings made in the host's own script
// context. That context's heap is collected only when it allocates more, which
// it rarely does, so a 70 MB catalogue reply stayed in the host's memory long
// after the page had it. Once several MiB of replies have been handed over,
// one full collection of that heap runs shortly after (coalesced), through the
// engine's collect entry when the loaded engine exports one. The C library's
// free pages (the reply's text and the answer it was made from) are then given
// back to the system: its allocator keeps them otherwise.

#include <jsc/jsc.h>

#include <cstddef>

namespace tolva::host::gtk {

class ReplyHeapCollector {
public:
    static constexpr std::size_t kCollectAfterBytes = 4u << 20;
    static constexpr unsigned kDelayMs = 500;

    static ReplyHeapCollector& instance();

    // Main thread only: `bytes` of reply text were handed to `context`'s heap.
    void handed_over(JSCContext* context, std::size_t bytes);
    // Whether the loaded engine lets the host collect its heap (free pages are given back either way).
    bool available() const { return collect_ != nullptr; }

private:
    using CollectFn = void (*)(JSCContext*, bool);
    ReplyHeapCollector();
    static int fire(void* context);

    CollectFn collect_;
    std::size_t pending_ = 0;
    unsigned armed_ = 0;
};

}  // namespace tolva::host::gtk
