#pragma once
// Owning handles for GLib objects and errors: released when they go out of scope. Header only:
// the areas that include it bring GLib themselves.
#include <glib-object.h>

#include <memory>

namespace vek {

template <class T>
struct GUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace vek
