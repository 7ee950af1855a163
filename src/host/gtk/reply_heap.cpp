#include "host/gtk/reply_heap.hpp"

#include <dlfcn.h>
#include <glib-object.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tolva::host::gtk {

ReplyHeapCollector& ReplyHeapCollector::instance() {
    static ReplyHeapCollector collector;
    return collector;
}

// The engine exports an entry for a full, synchronous collection of one
// context's heap. It is not part of the public API, so it is looked up at run
// time and simply skipped when absent.
ReplyHeapCollector::ReplyHeapCollector()
    : collect_(
          reinterpret_cast<CollectFn>(dlsym(RTLD_DEFAULT, "_Z24jscContextGarbageCollectP11_JSCContextb"))) {}

void ReplyHeapCollector::handed_over(JSCContext* context, std::size_t bytes) {
    pending_ += bytes;
    if (pending_ < kCollectAfterBytes || armed_) return;
    armed_ = g_timeout_add(kDelayMs, &ReplyHeapCollector::fire, g_object_ref(context));
}

int ReplyHeapCollector::fire(void* data) {
    auto& me = instance();
    auto* context = static_cast<JSCContext*>(data);
    me.armed_ = 0;
    me.pending_ = 0;
    // Clearing the stack below this frame keeps stale pointers to a handed-over
    // string from holding it.
    if (me.collect_) me.collect_(context, true);
    g_object_unref(context);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    return G_SOURCE_REMOVE;
}

}  // namespace tolva::host::gtk
