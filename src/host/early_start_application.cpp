/*
 * Subclasses GtkApplication only to run a stored function at the front of its startup step. The
 * function travels as data attached to the object, and startup, which GApplication runs on the
 * primary instance alone, opens the display, calls it, then continues with GTK's own startup.
 */
#include "host/early_start_application.h"

#include <utility>

namespace {

constexpr const char* kEarlyStartKey = "vek-early-start";

struct VekEarlyStartApplication {
    GtkApplication parent;
};

struct VekEarlyStartApplicationClass {
    GtkApplicationClass parent_class;
};

}  // namespace

// Generates the type function and the parent class pointer used below, and expects the class_init
// and init functions under exactly these prefixed names.
G_DEFINE_TYPE(VekEarlyStartApplication, vek_early_start_application, GTK_TYPE_APPLICATION)

static void vek_early_start_application_startup(GApplication* app) {
    // GtkApplication's start-up opens the display the same way; a second call does nothing.
    gtk_init(nullptr, nullptr);
    if (auto* early_start = static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(app), kEarlyStartKey))) {
        (*early_start)();
    }
    // GApplication requires an override of startup to chain up; without this GTK would not be set
    // up.
    G_APPLICATION_CLASS(vek_early_start_application_parent_class)->startup(app);
}

static void vek_early_start_application_class_init(VekEarlyStartApplicationClass* klass) {
    G_APPLICATION_CLASS(klass)->startup = vek_early_start_application_startup;
}

static void vek_early_start_application_init(VekEarlyStartApplication*) {}

namespace vek::host {

GtkApplication* new_early_start_application(const char* id, GApplicationFlags flags,
                                            std::function<void()> early_start) {
    auto* app = GTK_APPLICATION(g_object_new(vek_early_start_application_get_type(), "application-id", id, "flags",
                                             flags, nullptr));
    // The object owns the function and deletes it when finalised. It is attached before the caller
    // can run the application, so startup finds it.
    g_object_set_data_full(G_OBJECT(app), kEarlyStartKey, new std::function<void()>(std::move(early_start)),
                           +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    return app;
}

}  // namespace vek::host
