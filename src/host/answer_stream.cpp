#include "host/answer_stream.h"

#include <algorithm>
#include <cstring>

namespace vek::host {
namespace {

struct AnswerStream {
    GInputStream parent;
    std::string* body;  // owned
    std::size_t at;     // bytes already read
};

struct AnswerStreamClass {
    GInputStreamClass parent_class;
};

// The outcome of a read finished at once: the result its caller's callback receives.
struct ReadDone {
    GObject parent;
    GObject* source;  // a reference
    gpointer user_data;
    gssize size;
};

struct ReadDoneClass {
    GObjectClass parent_class;
};

void read_done_result_init(GAsyncResultIface* iface);

G_DEFINE_TYPE(AnswerStream, answer_stream, G_TYPE_INPUT_STREAM)
G_DEFINE_TYPE_WITH_CODE(ReadDone, read_done, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, read_done_result_init))

AnswerStream* as_answer(gpointer p) { return G_TYPE_CHECK_INSTANCE_CAST(p, answer_stream_get_type(), AnswerStream); }
ReadDone* as_done(gpointer p) { return G_TYPE_CHECK_INSTANCE_CAST(p, read_done_get_type(), ReadDone); }

void read_done_init(ReadDone*) {}

void read_done_finalize(GObject* object) {
    g_object_unref(as_done(object)->source);
    G_OBJECT_CLASS(read_done_parent_class)->finalize(object);
}

void read_done_class_init(ReadDoneClass* klass) { G_OBJECT_CLASS(klass)->finalize = read_done_finalize; }

void read_done_result_init(GAsyncResultIface* iface) {
    iface->get_user_data = +[](GAsyncResult* result) -> gpointer { return as_done(result)->user_data; };
    iface->get_source_object = +[](GAsyncResult* result) -> GObject* {
        return G_OBJECT(g_object_ref(as_done(result)->source));
    };
    // No source tag: GIO's own tags (its empty-read shortcut among them) never match.
    iface->is_tagged = +[](GAsyncResult*, gpointer) -> gboolean { return FALSE; };
}

// Copies the next bytes of the body into `buffer`; 0 once it is all read.
gssize take(AnswerStream* self, void* buffer, gsize count) {
    std::size_t n = std::min<std::size_t>(count, self->body->size() - self->at);
    if (n > 0) std::memcpy(buffer, self->body->data() + self->at, n);
    self->at += n;
    return static_cast<gssize>(n);
}

gssize answer_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
    return take(as_answer(stream), buffer, count);
}

void answer_stream_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                              GAsyncReadyCallback callback, gpointer user_data) {
    AnswerStream* self = as_answer(stream);
    bool last = count >= self->body->size() - self->at;
    gssize n = take(self, buffer, count);
    if (!last || g_cancellable_is_cancelled(cancellable)) {
        // A read before the last finishes on the next pass, as GIO's streams finish every read;
        // so does one whose reader has given up, which then hears of it from the task.
        GTask* task = g_task_new(stream, cancellable, callback, user_data);
        g_task_set_priority(task, priority);
        g_task_return_int(task, n);
        g_object_unref(task);
        return;
    }
    auto* done = static_cast<ReadDone*>(g_object_new(read_done_get_type(), nullptr));
    done->source = G_OBJECT(g_object_ref(stream));
    done->user_data = user_data;
    done->size = n;
    callback(G_OBJECT(stream), G_ASYNC_RESULT(done), user_data);
    g_object_unref(done);
}

gssize answer_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(result, read_done_get_type())) return as_done(result)->size;
    return g_task_propagate_int(G_TASK(result), error);
}

void answer_stream_init(AnswerStream* self) {
    self->body = nullptr;
    self->at = 0;
}

void answer_stream_finalize(GObject* object) {
    delete as_answer(object)->body;
    G_OBJECT_CLASS(answer_stream_parent_class)->finalize(object);
}

void answer_stream_class_init(AnswerStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = answer_stream_finalize;
    auto* stream_class = G_INPUT_STREAM_CLASS(klass);
    stream_class->read_fn = answer_stream_read;
    stream_class->read_async = answer_stream_read_async;
    stream_class->read_finish = answer_stream_read_finish;
}

}  // namespace

GInputStream* answer_stream_new(std::string body) {
    auto* self = static_cast<AnswerStream*>(g_object_new(answer_stream_get_type(), nullptr));
    self->body = new std::string(std::move(body));
    return G_INPUT_STREAM(self);
}

}  // namespace vek::host
