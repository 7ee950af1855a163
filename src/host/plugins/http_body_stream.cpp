// Response bodies of the HTTP plugin as tolva:// responses: a GInputStream
// over the body queue, read asynchronously without holding a thread while
// the transfer has nothing new, so a live stream reaches the page's fetch()
// as it arrives for as long as it runs.
#include "host/gtk/gtk_host.hpp"
#include "host/plugins/common/host_plugins.hpp"
#include "host/plugins/common/http_fetch.hpp"
#include "host/plugins/desktop_plugins.hpp"
#include "shell/logging.hpp"

#include <gio/gio.h>

namespace tolva::host::plugins {

namespace {

constexpr std::string_view kBodyPrefix = "/__http-body/";

// Per-stream state, kept in C++ types outside the GObject instance. GObject hands out zeroed
// memory and runs no C++ constructors or destructors, so the shared_ptr and function are built
// with new and destroyed with delete in body_finalize.
struct BodyStreamData {
    std::shared_ptr<FetchTransfer> transfer;
    std::function<void()> on_close;
    // The one pending asynchronous read, if any (main context only).
    GTask* pending = nullptr;
    // Destination and size of the pending read. The memory belongs to the caller of
    // body_read_async and must stay valid until the task completes.
    void* buffer = nullptr;
    gsize count = 0;
    // Signal id from g_cancellable_connect; 0 means there is nothing to disconnect.
    gulong cancel_handler = 0;
};

struct TolvaBodyStream {
    GInputStream parent;
    BodyStreamData* data;
};

struct TolvaBodyStreamClass {
    GInputStreamClass parent_class;
};

// Declares the init and class_init functions defined further down and generates
// tolva_body_stream_get_type and the parent class pointer used in body_finalize.
G_DEFINE_TYPE(TolvaBodyStream, tolva_body_stream, G_TYPE_INPUT_STREAM)

BodyStreamData* data_of(GInputStream* s) {
    return reinterpret_cast<TolvaBodyStream*>(s)->data;
}

// One read into the buffer waiting at most `wait`: >0 bytes, 0 at the end, -1
// with an error set, or nothing when no byte came in time.
std::optional<gssize> read_for(BodyStreamData* d, void* buffer, gsize count, std::chrono::milliseconds wait,
                               GError** error) {
    std::string out;
    std::string failure;
    switch (d->transfer->body->read(out, count, wait, &failure)) {
        case BodyQueue::Read::data:
            // The copy relies on the queue returning no more than count bytes, since the caller's
            // buffer holds just that many.
            std::memcpy(buffer, out.data(), out.size());
            return static_cast<gssize>(out.size());
        case BodyQueue::Read::end:
            return 0;
        case BodyQueue::Read::closed:
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "response body closed");
            return -1;
        case BodyQueue::Read::error:
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, failure.c_str());
            return -1;
        case BodyQueue::Read::timeout:
            // Kept apart from 0, which GIO takes as the end of the stream: a quiet live transfer
            // must not look finished.
            return std::nullopt;
    }
    return std::nullopt;
}

// One non-waiting read.
std::optional<gssize> try_read(BodyStreamData* d, void* buffer, gsize count, GError** error) {
    return read_for(d, buffer, count, std::chrono::milliseconds(0), error);
}

// A blocking read: waits in short slices so a cancellation is seen promptly.
gssize body_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    BodyStreamData* d = data_of(stream);
    for (;;) {
        if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
        // With a silent queue the loop comes back about every 200 ms to check the cancellable;
        // data, end or failure returns at once.
        if (auto n = read_for(d, buffer, count, std::chrono::milliseconds(200), error)) return *n;
    }
}

// Declared ahead because resume_pending calls it and it schedules resume_pending again.
void finish_pending(BodyStreamData* d);

// Runs on the stream's main context once the queue has something for the pending read.
gboolean resume_pending(gpointer p) {
    auto* stream = static_cast<GInputStream*>(p);
    finish_pending(data_of(stream));
    g_object_unref(stream);
    return G_SOURCE_REMOVE;
}

// Completes the parked read if the queue now has a result. Without a pending task it does nothing,
// which covers a wake-up that arrives after cancellation has already finished the read.
void finish_pending(BodyStreamData* d) {
    GTask* task = d->pending;
    if (!task) return;
    GError* error = nullptr;
    auto r = try_read(d, d->buffer, d->count, &error);
    if (!r) {
        // Still nothing (another reader raced us): wait again.
        GInputStream* stream = G_INPUT_STREAM(g_task_get_source_object(task));
        GMainContext* ctx = g_task_get_context(task);
        // This reference keeps the stream alive until the wake-up runs; resume_pending releases
        // it. The pending task, buffer and cancel handler stay in place for the next try.
        g_object_ref(stream);
        d->transfer->body->when_readable(
            [stream, ctx] { g_main_context_invoke(ctx, resume_pending, stream); });
        return;
    }
    // Cleared before the task returns, because returning may run the caller's callback straight
    // away, and that callback may start the next read and fill these fields again.
    d->pending = nullptr;
    if (d->cancel_handler) {
        g_cancellable_disconnect(g_task_get_cancellable(task), d->cancel_handler);
        d->cancel_handler = 0;
    }
    if (*r < 0)
        g_task_return_error(task, error);
    else
        g_task_return_int(task, *r);
    // Drops the reference from g_task_new that was held while the read was parked.
    g_object_unref(task);
}

// Tries the queue first, so bytes already there complete the task without any wake-up. Otherwise
// the task is parked in the stream data, and either finish_pending or the cancel handler completes
// it.
void body_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                     GAsyncReadyCallback callback, gpointer user_data) {
    BodyStreamData* d = data_of(stream);
    GTask* task = g_task_new(stream, cancellable, callback, user_data);
    g_task_set_priority(task, priority);
    GError* error = nullptr;
    auto r = try_read(d, buffer, count, &error);
    if (r) {
        if (*r < 0)
            g_task_return_error(task, error);
        else
            g_task_return_int(task, *r);
        g_object_unref(task);
        return;
    }
    d->pending = task;
    d->buffer = buffer;
    d->count = count;
    if (cancellable) {
        // Owned by the signal connection and released by its destroy notify; the handler takes a
        // second reference for the call it queues on the main context.
        g_object_ref(stream);
        d->cancel_handler = g_cancellable_connect(
            cancellable, G_CALLBACK(+[](GCancellable*, gpointer p) {
                auto* stream = static_cast<GInputStream*>(p);
                // Cancellation may come from any thread: finish on the main context.
                g_main_context_invoke(
                    nullptr,
                    +[](gpointer p) -> gboolean {
                        auto* stream = static_cast<GInputStream*>(p);
                        BodyStreamData* d = data_of(stream);
                        if (GTask* task = d->pending) {
                            d->pending = nullptr;
                            // Only forgotten, not disconnected: g_main_context_invoke can run this
                            // inside the cancelled signal, where g_cancellable_disconnect would
                            // wait for its own handler and deadlock.
                            d->cancel_handler = 0;
                            g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "read cancelled");
                            g_object_unref(task);
                        }
                        g_object_unref(stream);
                        return G_SOURCE_REMOVE;
                    },
                    g_object_ref(stream));
            }),
            stream, g_object_unref);
    }
    GMainContext* ctx = g_task_get_context(task);
    g_object_ref(stream);
    // The queue's callback only schedules resume_pending on the task's context, so the pending
    // fields are not touched from whichever thread delivers data.
    d->transfer->body->when_readable([stream, ctx] { g_main_context_invoke(ctx, resume_pending, stream); });
}

gssize body_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

gboolean body_close(GInputStream* stream, GCancellable*, GError**) {
    BodyStreamData* d = data_of(stream);
    if (auto f = std::move(d->on_close)) {
        // A moved-from std::function has an unspecified value, so it is emptied explicitly;
        // body_finalize then finds nothing to call, and the close action runs once.
        d->on_close = nullptr;
        f();
    }
    return TRUE;
}

void body_finalize(GObject* object) {
    auto* s = reinterpret_cast<TolvaBodyStream*>(object);
    // Null when an instance was created but never given its data.
    if (s->data) {
        if (auto f = std::move(s->data->on_close)) f();
        delete s->data;
        s->data = nullptr;
    }
    G_OBJECT_CLASS(tolva_body_stream_parent_class)->finalize(object);
}

}  // namespace

}  // namespace tolva::host::plugins

// GType boilerplate needs these at namespace scope of the type's functions.
namespace tolva::host::plugins {
namespace {
void tolva_body_stream_class_init(TolvaBodyStreamClass* klass) {
    GInputStreamClass* in = G_INPUT_STREAM_CLASS(klass);
    in->read_fn = body_read;
    // Replaces GInputStream's default asynchronous read, which would run read_fn on a worker
    // thread and occupy it while the body is idle.
    in->read_async = body_read_async;
    in->read_finish = body_read_finish;
    in->close_fn = body_close;
    G_OBJECT_CLASS(klass)->finalize = body_finalize;
}

void tolva_body_stream_init(TolvaBodyStream* self) {
    self->data = nullptr;
}
}  // namespace

void add_http_body_route(shell::App& app, gtk::GtkHost& host) {
    auto state = plugin_state(app);
    if (!state) return;
    state->http->set_body_url_base(std::string(gtk::kAppOrigin) + std::string(kBodyPrefix));
    host.add_app_route(std::string(kBodyPrefix), [state](WebKitURISchemeRequest* request,
                                                         std::string_view path) {
        // Strips the prefix to get the token: "/__http-body/abc" gives "abc". The path must start
        // with the prefix.
        auto claimed = state->http->claim_body(std::string(path.substr(kBodyPrefix.size())));
        if (!claimed) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such response body");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        auto* stream = static_cast<TolvaBodyStream*>(g_object_new(tolva_body_stream_get_type(), nullptr));
        const std::uint32_t rid = claimed->rid;
        // Set before WebKit gets the stream, as the read functions use data without a null check.
        // The closure shares ownership of the plugin state, so closing the resource works however
        // long the page keeps reading.
        stream->data = new BodyStreamData{claimed->transfer, [state, rid] { state->resources.close(rid); }};
        // A length of -1 means unknown, so the body ends when a read returns 0.
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), -1);
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
        webkit_uri_scheme_request_finish_with_response(request, response);
        // WebKit holds its own references to the response and stream, so the local ones are
        // dropped here.
        g_object_unref(response);
        g_object_unref(stream);
    });
}

}  // namespace tolva::host::plugins
