// The AT-SPI client. One thread owns every libatspi call: jobs are queued on its own
// GMainContext, whose loop also dispatches the bus messages libatspi listens for. In a process
// whose window toolkit already exposes itself over the same connection, the connection stays
// with the toolkit's loop and calls into our own process are refused (the toolkit's handlers
// must run on its own thread).
#include "gui/accessibility.h"

#include <atspi/atspi.h>
#include <dlfcn.h>
#include <gio/gio.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/text.h"
#include "gui/roles.h"
#include "gui/x11_display.h"

namespace vek::gui {

// Owns one reference to a libatspi object. Bus name and path are copied when the handle is made,
// so same_element can compare two elements on any thread without a bus call. Elements share the
// handle through a shared_ptr; a copy of the struct would release the same reference twice.
struct AccessibleHandle {
    AtspiAccessible* object = nullptr;
    std::string bus_name;
    std::string path;
    ~AccessibleHandle();
};

namespace {

constexpr int kMethodTimeoutMs = 1500;
constexpr int kStartupTimeoutMs = 3000;
// Within this time after a failed start, bring_up repeats the stored failure instead of making
// callers wait through another connection attempt.
constexpr auto kProviderRetryAfter = std::chrono::seconds(5);
constexpr auto kRetryPause = std::chrono::milliseconds(100);
// Counted in characters, not bytes, because it limits the range asked of the text interface.
constexpr gint kMaxTextChars = 65536;
// Children read between two drains. With 1 the test in children_on_thread holds after each child
// read; with 4 it would hold after indexes 3, 7 and 11.
constexpr gint kDrainEvery = 1;
// The same four bullets stand for a secret of whatever length, so the length is not given away
// either.
constexpr std::string_view kHiddenValue = "\u2022\u2022\u2022\u2022";
constexpr std::string_view kOwnProcessRefused =
    "this application's own interface is not read through the accessibility bus";

// The loop thread: the GMainContext is the job queue.
class A11yThread {
public:
    // The instance is not deleted, so a handle destroyed late during process exit still finds a
    // thread to release its object on.
    static A11yThread& get() {
        static A11yThread* instance = new A11yThread();  // lives to the end of the process
        return *instance;
    }

    bool on_thread() const { return std::this_thread::get_id() == thread_id_; }

    // Called on the loop thread, GLib runs the job at once, because that thread owns the context;
    // from other threads it is queued. The caller does not wait for a queued job. The boxed
    // function is deleted by the destroy callback once the source is removed.
    void post(std::function<void()> job) {
        auto* boxed = new std::function<void()>(std::move(job));
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                // An exception must not unwind through GLib's C frames. Jobs from run() store
                // theirs in the promise, so this catch concerns jobs posted directly.
                try {
                    (*static_cast<std::function<void()>*>(data))();
                } catch (...) {
                }
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // Runs fn on the loop thread and blocks until its result is there. The promise is shared
    // because std::function needs a copyable callable and a promise can only be moved. fn must
    // return a value, since its result is passed to set_value.
    template <class F>
    auto run(F&& fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        // A job that waited here for another job on the same thread would block the loop that has
        // to run it.
        if (on_thread()) return fn();
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        post([promise, fn = std::forward<F>(fn)]() mutable {
            try {
                promise->set_value(fn());
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        // Rethrows in the calling thread whatever fn threw on the loop thread.
        return future.get();
    }

private:
    // Waits until the new thread has reported its id, so on_thread() is right from the first use.
    // The context becomes the thread's default before that, which is where bring_up later picks it
    // up for libatspi. A job posted before the loop runs simply waits in the context.
    A11yThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        auto started = std::make_shared<std::promise<std::thread::id>>();
        auto id = started->get_future();
        thread_ = std::thread([this, started] {
            g_main_context_push_thread_default(context_);
            started->set_value(std::this_thread::get_id());
            g_main_loop_run(loop_);
        });
        thread_id_ = id.get();
        // Nothing quits the loop, so there is no end to join.
        thread_.detach();
    }

    // Declared before loop_ because members are initialised in declaration order and the loop is
    // created from the context.
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    std::thread::id thread_id_;
};

// A window toolkit that already exposes this process over the accessibility bus owns the shared
// connection's dispatching.
bool toolkit_bridge_active() {
    // A negative answer is not remembered, because the toolkit may open its display later.
    static std::atomic<bool> seen{false};  // a toolkit once up stays up
    if (seen.load(std::memory_order_relaxed)) return true;
    using DisplayFn = void* (*)();
    // Looked up at run time so that no link to GDK is needed; in a process without it the symbol
    // is absent and the answer is false.
    auto fn = reinterpret_cast<DisplayFn>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    bool active = fn != nullptr && fn() != nullptr;
    if (active) seen.store(true, std::memory_order_relaxed);
    return active;
}

// State of the connection across calls. `failure` and `failed_at` are set together and drive the
// retry delay, and `pids` spares a bus call for each further element of a known application.
struct ProviderState {
    bool up = false;
    std::optional<std::string> failure;
    std::chrono::steady_clock::time_point failed_at;
    std::string own_bus_name;
    std::unordered_map<std::string, std::uint32_t> pids;  // by bus name
};

ProviderState& provider() {
    static ProviderState state;  // touched on the loop thread only
    return state;
}

// Consumes the error: it is freed here, so a caller that goes on using its pointer must set it to
// nullptr first, as GLib expects a null error on entry. A null error gives the fallback, which
// lets callers use this as plain cleanup.
std::string take_error(GError* error, std::string_view fallback) {
    if (error == nullptr) return std::string(fallback);
    std::string text = error->message != nullptr ? utf8_lossy(error->message) : std::string(fallback);
    g_error_free(error);
    return text;
}

// Frees the string it is given. A null pointer becomes no value, while an empty string stays an
// empty string.
std::optional<std::string> take_text(gchar* text) {
    if (text == nullptr) return std::nullopt;
    std::string out = utf8_lossy(text);
    g_free(text);
    return out;
}

// The accessibility bus our own session names, if it names one.
std::optional<std::string> session_a11y_bus_address() {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (session == nullptr) {
        take_error(error, "");
        return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kStartupTimeoutMs, nullptr, &error);
    g_object_unref(session);
    if (reply == nullptr) {
        take_error(error, "");
        return std::nullopt;
    }
    const gchar* address = nullptr;
    // The `&s` format lends a pointer into the reply instead of copying, so the address has to be
    // copied before the reply is released.
    g_variant_get(reply, "(&s)", &address);
    std::optional<std::string> out;
    if (address != nullptr && *address != '\0') out = address;
    g_variant_unref(reply);
    return out;
}

// libatspi aborts the whole process when the bus it picks does not answer, and it prefers the
// display's AT_SPI_BUS property, which outlives the session that set it. So the bus is picked
// here: the one the environment or our own session names, checked to answer before libatspi
// is pointed at it.
Result<void> settle_a11y_bus() {
    std::optional<std::string> address;
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env != nullptr && *env != '\0') address = env;
    else address = session_a11y_bus_address();
    if (!address) return {};  // no bus named: libatspi's own fallbacks apply
    GError* error = nullptr;
    // The message-bus flag makes GIO send the bus greeting while connecting, so success shows that
    // a message bus answers and not merely that a socket accepts.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* probe = g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, &error);
    if (probe == nullptr) return bare_error(take_error(error, "the bus did not answer"));
    g_dbus_connection_close_sync(probe, nullptr, nullptr);
    g_object_unref(probe);
    // Written back even when it came from the session bus, so that libatspi picks exactly the
    // address that was just probed.
    g_setenv("AT_SPI_BUS_ADDRESS", address->c_str(), TRUE);
    return {};
}

// Runs on the loop thread ahead of the jobs from on_layer and returns at once when the connection
// is up. The bus is settled and the main context set before atspi_init, because both decide how
// libatspi connects. A failure is stored with its time, and a later success clears it.
Result<void> bring_up() {
    ProviderState& p = provider();
    if (p.up) return {};
    if (p.failure && std::chrono::steady_clock::now() - p.failed_at < kProviderRetryAfter) return bare_error(*p.failure);
    if (!toolkit_bridge_active()) {
        if (auto settled = settle_a11y_bus(); !settled) {
            p.failure = "cannot connect to the accessibility bus (AT-SPI): " + settled.error();
            p.failed_at = std::chrono::steady_clock::now();
            return bare_error(*p.failure);
        }
        // This thread's default context is the job queue's, so libatspi's messages are dispatched
        // between jobs. With a toolkit active the step is skipped and the shared connection stays
        // on the toolkit's loop.
        atspi_set_main_context(g_main_context_get_thread_default());
    }
    atspi_init();
    atspi_set_timeout(kMethodTimeoutMs, kStartupTimeoutMs);
    DBusConnection* bus = atspi_get_a11y_bus();
    GError* error = nullptr;
    AtspiAccessible* desktop = bus != nullptr ? atspi_get_desktop(0) : nullptr;
    if (desktop != nullptr) {
        // The count itself is not used. The call is made for its error, which shows whether the
        // registry really answers.
        atspi_accessible_get_child_count(desktop, &error);
        g_object_unref(desktop);
    }
    if (bus == nullptr || desktop == nullptr || error != nullptr) {
        std::string cause = take_error(error, "no accessibility bus");
        // Undoes atspi_init, so the next attempt starts from the beginning.
        atspi_exit();
        p.failure = "cannot connect to the accessibility bus (AT-SPI): " + cause;
        p.failed_at = std::chrono::steady_clock::now();
        return bare_error(*p.failure);
    }
    const char* unique = dbus_bus_get_unique_name(bus);
    p.own_bus_name = unique != nullptr ? unique : "";
    p.up = true;
    p.failure.reset();
    return {};
}

// Reads the object's own fields without a bus call, so it also works for an application that no
// longer answers.
std::string bus_name_of(AtspiAccessible* object) {
    auto* app = ATSPI_OBJECT(object)->app;
    return app != nullptr && app->bus_name != nullptr ? app->bus_name : "";
}

// A toolkit in this process shares our connection, so its objects carry our own unique bus name.
// The test for an empty name keeps objects without a known application from matching.
bool is_own_process(AtspiAccessible* object) {
    const std::string& own = provider().own_bus_name;
    return toolkit_bridge_active() && !own.empty() && bus_name_of(object) == own;
}

// Takes over the caller's reference, so the caller must not release the object afterwards.
std::shared_ptr<AccessibleHandle> make_handle(AtspiAccessible* object) {
    auto handle = std::make_shared<AccessibleHandle>();
    handle->object = object;  // takes the reference
    handle->bus_name = bus_name_of(object);
    const char* path = ATSPI_OBJECT(object)->path;
    handle->path = path != nullptr ? path : "";
    return handle;
}

// All elements of one application share a bus name, so the process id is asked for once per
// application. Failures are not stored and are asked again. An object without a bus name is not
// cached, since unrelated objects would then share one entry.
std::optional<std::uint32_t> pid_of(AtspiAccessible* object) {
    ProviderState& p = provider();
    std::string bus = bus_name_of(object);
    if (auto it = p.pids.find(bus); it != p.pids.end()) return it->second;
    GError* error = nullptr;
    guint pid = atspi_accessible_get_process_id(object, &error);
    if (error != nullptr || pid == 0) {
        take_error(error, "");
        return std::nullopt;
    }
    if (!bus.empty()) p.pids[bus] = pid;
    return pid;
}

// GTK answers (INT_MIN, INT_MIN) for children that are not showing; such extents, and any that
// would overflow, mean "no bounds".
std::optional<Rect> screen_bounds(AtspiAccessible* object) {
    AtspiComponent* component = atspi_accessible_get_component_iface(object);
    if (component == nullptr) return std::nullopt;
    GError* error = nullptr;
    AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    if (r == nullptr || error != nullptr) {
        take_error(error, "");
        g_free(r);
        return std::nullopt;
    }
    // Widened to 64 bits so that the sums below cannot overflow. With x = 2147483000 and w = 1000
    // the right edge is 2147484000, beyond INT32_MAX, and the element gets no bounds.
    std::int64_t x = r->x, y = r->y, w = r->width, h = r->height;
    g_free(r);
    constexpr std::int64_t lo = INT32_MIN + 1;
    constexpr std::int64_t hi = INT32_MAX;
    if (x <= lo || y <= lo || w < 0 || h < 0 || x + w > hi || y + h > hi) return std::nullopt;
    return Rect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(w),
                static_cast<std::int32_t>(h)};
}

// Needs e.role to be set already, since the role decides what counts as a text field or as
// checkable. Without a state set the element keeps its defaults.
void read_states(AtspiAccessible* object, GuiElement& e) {
    AtspiStateSet* set = atspi_accessible_get_state_set(object);
    if (set == nullptr) return;
    auto has = [set](AtspiStateType s) { return atspi_state_set_contains(set, s) != FALSE; };
    e.enabled = has(ATSPI_STATE_SENSITIVE) || has(ATSPI_STATE_ENABLED);
    e.visible = has(ATSPI_STATE_SHOWING);
    e.focused = has(ATSPI_STATE_FOCUSED);
    e.active = has(ATSPI_STATE_ACTIVE);
    e.selected = has(ATSPI_STATE_SELECTED);
    e.editable = has(ATSPI_STATE_EDITABLE);
    e.focusable = has(ATSPI_STATE_FOCUSABLE);
    e.modal = has(ATSPI_STATE_MODAL);
    e.required = has(ATSPI_STATE_REQUIRED);
    e.busy = has(ATSPI_STATE_BUSY);
    // GTK gives its one-line entries the generic text role; the single-line state tells them apart.
    if (e.role == GuiRole::TextArea && has(ATSPI_STATE_SINGLE_LINE)) e.role = GuiRole::TextField;
    if (has(ATSPI_STATE_EXPANDABLE)) e.expanded = has(ATSPI_STATE_EXPANDED) ? Expanded::Expanded : Expanded::Collapsed;
    // These roles get a checked value even when the toolkit does not announce the checkable state,
    // so a plain menu item reads as Off.
    bool checkable = e.role == GuiRole::CheckBox || e.role == GuiRole::RadioButton || e.role == GuiRole::MenuItem ||
                     e.role == GuiRole::Switch || has(ATSPI_STATE_CHECKABLE);
    if (checkable) {
        if (has(ATSPI_STATE_INDETERMINATE)) {
            e.checked = Checked::Mixed;
        } else {
            // Pressed counts as checked, which covers checkable elements that report their state
            // that way. The indeterminate state was tested first and wins over both.
            e.checked = has(ATSPI_STATE_CHECKED) || has(ATSPI_STATE_PRESSED) ? Checked::On : Checked::Off;
        }
    }
    g_object_unref(set);
}

// Names pass through agent_action_name, the same translation named_action compares with, so a name
// listed here can be handed to perform_action. Reading stops at the first error and keeps the
// names found so far.
void read_actions(AtspiAccessible* object, GuiElement& e) {
    AtspiAction* action = atspi_accessible_get_action_iface(object);
    if (action == nullptr) return;
    GError* error = nullptr;
    gint n = atspi_action_get_n_actions(action, &error);
    for (gint i = 0; error == nullptr && i < n; ++i) {
        if (auto name = take_text(atspi_action_get_action_name(action, i, &error))) {
            e.actions.push_back(agent_action_name(*name));
        }
    }
    take_error(error, "");
    g_object_unref(action);
}

void read_numeric(AtspiAccessible* object, GuiElement& e) {
    AtspiValue* value = atspi_accessible_get_value_iface(object);
    if (value == nullptr) return;
    GError* error = nullptr;
    double current = atspi_value_get_current_value(value, &error);
    if (error == nullptr) e.numeric_value = current;
    take_error(error, "");
    // Each reading has its own error, so an element that offers a current value but no minimum or
    // maximum keeps the value it has.
    error = nullptr;
    double lo = atspi_value_get_minimum_value(value, &error);
    if (error == nullptr) e.minimum = lo;
    take_error(error, "");
    error = nullptr;
    double hi = atspi_value_get_maximum_value(value, &error);
    if (error == nullptr) e.maximum = hi;
    take_error(error, "");
    g_object_unref(value);
}

bool carries_text_value(GuiRole role) {
    return role == GuiRole::TextField || role == GuiRole::TextArea || role == GuiRole::ComboBox ||
           role == GuiRole::SpinButton;
}

// A secret entry's text is never read: only whether it holds any.
void read_text_value(AtspiAccessible* object, GuiElement& e) {
    if (!carries_text_value(e.role)) return;
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (text == nullptr) return;
    GError* error = nullptr;
    gint count = atspi_text_get_character_count(text, &error);
    if (error == nullptr) {
        // The password flag must be set before this runs. For a secret entry the character count
        // is the only thing asked for, and an empty one gives an empty string instead of bullets.
        if (e.password) {
            e.value = count > 0 ? std::string(kHiddenValue) : std::string();
        } else {
            // A text of 100000 characters is cut to its first 65536.
            e.value = take_text(atspi_text_get_text(text, 0, std::min(count, kMaxTextChars), &error));
        }
    }
    take_error(error, "");
    g_object_unref(text);
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

// Reads one element; takes the reference it is given.
Result<GuiElement> read_element(AtspiAccessible* object) {
    // The handle is made first so that the reference is released together with the element on each
    // return path, errors included.
    GuiElement e;
    e.handle = make_handle(object);
    // Our own root is described from local data. A bus call to it would need the toolkit's thread
    // to answer, which may itself be waiting for this result.
    if (is_own_process(object)) {
        e.role = GuiRole::Application;
        e.name = g_get_prgname() != nullptr ? g_get_prgname() : "";
        e.pid = static_cast<std::uint32_t>(getpid());
        e.visible = true;
        e.enabled = true;
        return e;
    }
    GError* error = nullptr;
    // The role is the one reading whose failure fails the whole element. Later errors are cleared
    // and leave their field empty.
    AtspiRole role = atspi_accessible_get_role(object, &error);
    if (error != nullptr) return bare_error("the element is no longer available: " + take_error(error, ""));
    e.role = role_from_atspi(role);
    e.password = is_atspi_password_role(role);
    // An empty name is kept as an empty string, unlike the description and identifier below, where
    // empty text becomes no value.
    e.name = take_text(atspi_accessible_get_name(object, &error));
    take_error(error, "");
    error = nullptr;
    e.description = non_empty(take_text(atspi_accessible_get_description(object, &error)));
    take_error(error, "");
    error = nullptr;
    e.identifier = non_empty(take_text(atspi_accessible_get_accessible_id(object, &error)));
    take_error(error, "");
    e.pid = pid_of(object);
    // Comes after the role and password readings and before the text value, which depends on the
    // role as this step leaves it.
    read_states(object, e);
    // An application element reports no SHOWING state; its windows say what is shown.
    if (role == ATSPI_ROLE_APPLICATION) e.visible = true;
    e.bounds = screen_bounds(object);
    read_actions(object, e);
    read_numeric(object, e);
    read_text_value(object, e);
    return e;
}

// A placeholder with default fields. Without a handle, object_of gives null for it, so later calls
// on it answer that the element is no longer available.
GuiElement unreadable_element(AtspiAccessible* object) {
    GuiElement e;
    if (object != nullptr) e.handle = make_handle(object);
    return e;
}

// Signals the toolkits send while we read (new objects, changed children) queue up on the
// connection, and every reply is looked for through that queue: hand them to libatspi as we go.
void drain_bus_messages() {
    if (toolkit_bridge_active()) return;  // the toolkit's loop drains the shared connection
    DBusConnection* bus = atspi_get_a11y_bus();
    if (bus == nullptr) return;
    // Each call dispatches one message, and the loop ends as soon as the connection reports
    // anything other than remaining data.
    while (dbus_connection_dispatch(bus) == DBUS_DISPATCH_DATA_REMAINS) {
    }
}

Result<std::vector<GuiElement>> children_on_thread(AtspiAccessible* object) {
    if (is_own_process(object)) return bare_error(std::string(kOwnProcessRefused));
    GError* error = nullptr;
    gint n = atspi_accessible_get_child_count(object, &error);
    if (error != nullptr) return bare_error("the element is no longer available: " + take_error(error, ""));
    std::vector<GuiElement> children;
    // Clamped because a negative count converted to size_t would ask for an enormous reservation.
    children.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (gint i = 0; i < n; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
        take_error(error, "");
        error = nullptr;
        if (child == nullptr) {
            // A placeholder keeps the list aligned with the toolkit's child indexes: if child 1 of
            // 3 is missing, child 2 is still at position 2.
            children.push_back(unreadable_element(nullptr));
            continue;
        }
        auto read = read_element(child);
        // The child is not passed to the placeholder, because read_element took its reference and
        // has already released it on failure.
        children.push_back(read ? std::move(*read) : unreadable_element(nullptr));
        if (i % kDrainEvery == kDrainEvery - 1) drain_bus_messages();
    }
    return children;
}

// Name and process id are copied out before the root is moved into the application.
GuiApplication application_of(GuiElement root) {
    GuiApplication app;
    app.name = root.name.value_or("");
    app.pid = root.pid;
    app.root = std::move(root);
    return app;
}

// The desktop's children, each given to visit until it answers true.
template <class Visit>
Result<void> for_each_app_root(Visit&& visit) {
    // The visitor owns each application it is given and has to release it or pass it to
    // read_element. Reaching the end without a true answer is still success, so callers check for
    // themselves whether they found something. Entries that cannot be fetched are skipped.
    GError* error = nullptr;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return bare_error("the accessibility desktop is not available");
    gint n = atspi_accessible_get_child_count(desktop, &error);
    if (error != nullptr) {
        g_object_unref(desktop);
        return bare_error("cannot list the applications on the accessibility bus: " + take_error(error, ""));
    }
    for (gint i = 0; i < n; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        take_error(error, "");
        error = nullptr;
        if (app == nullptr) continue;
        bool done = visit(app);  // takes the reference
        if (done) break;
    }
    g_object_unref(desktop);
    return {};
}

template <class F>
auto on_layer(F&& fn) {
    // The connection is brought up inside the same job as fn, so provider state and libatspi are
    // touched on the loop thread alone. fn must return a Result, because a failed start is
    // returned in its place.
    return A11yThread::get().run([fn = std::forward<F>(fn)]() mutable -> decltype(fn()) {
        if (auto up = bring_up(); !up) return std::move(up).take_error();
        return fn();
    });
}

template <class Attempt>
Result<GuiApplication> retry_until(Millis limit, std::string timeout_text, Attempt&& attempt) {
    // An attempt ends the loop with an application or an error; an empty answer means try again.
    // The limit is checked after the attempt, so a limit of 0 still tries once. With 250 ms and
    // quick attempts, tries fall at about 0, 100, 200 and 300 ms, and the last one gives up. The
    // pause is spent on the caller's thread, which leaves the loop thread free when the caller is
    // another thread.
    auto start = std::chrono::steady_clock::now();
    while (true) {
        Result<std::optional<GuiApplication>> found = attempt();
        if (!found) return std::move(found).take_error();
        if (*found) return std::move(**found);
        if (std::chrono::steady_clock::now() - start >= limit) return bare_error(std::move(timeout_text));
        std::this_thread::sleep_for(kRetryPause);
    }
}

AtspiAccessible* object_of(const GuiElement& e) { return e.handle ? e.handle->object : nullptr; }

// The process whose window the window manager says is active.
std::optional<std::uint32_t> active_window_pid() {
    X11Display display;
    if (!display) return std::nullopt;
    Display* d = display.get();
    // The `True` argument asks for existing atoms only, so None means that no client on this
    // display has used the property.
    Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
    Atom wm_pid = XInternAtom(d, "_NET_WM_PID", True);
    if (active == None || wm_pid == None) return std::nullopt;
    auto window = read_cardinal_property(d, DefaultRootWindow(d), active, XA_WINDOW);
    // A window id of 0 means that no window is active.
    if (!window || *window == 0) return std::nullopt;
    auto pid = read_cardinal_property(d, static_cast<Window>(*window), wm_pid, XA_CARDINAL);
    if (!pid || *pid == 0) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

Result<void> editable_failure(const GuiElement& e, std::string_view what) {
    return bare_error("the " + to_lower_ascii(role_display_name(e.role)) + " does not accept " + std::string(what));
}

}  // namespace

// libatspi objects are released on the loop thread only. From another thread the release is queued
// without waiting, and the raw pointer is captured because the handle itself is gone by the time
// the job runs.
AccessibleHandle::~AccessibleHandle() {
    if (object == nullptr) return;
    AtspiAccessible* obj = object;
    auto& thread = A11yThread::get();
    if (thread.on_thread()) {
        g_object_unref(obj);
    } else {
        thread.post([obj] { g_object_unref(obj); });
    }
}

bool accessibility_shared_with_toolkit() { return toolkit_bridge_active(); }

Result<void> accessibility_provider() {
    return A11yThread::get().run([]() -> Result<void> { return bring_up(); });
}

Result<std::vector<GuiApplication>> list_applications() {
    return on_layer([]() -> Result<std::vector<GuiApplication>> {
        std::vector<GuiApplication> apps;
        auto listed = for_each_app_root([&](AtspiAccessible* app) {
            auto root = read_element(app);
            if (root) apps.push_back(application_of(std::move(*root)));
            // Answering false keeps the walk going to the last application; one whose root cannot
            // be read is left out.
            return false;
        });
        if (!listed) return std::move(listed).take_error();
        return apps;
    });
}

Result<GuiApplication> application_by_pid(std::uint32_t pid, Millis limit) {
    return retry_until(limit, "no application with process id " + std::to_string(pid) + " on the accessibility bus (timed out)",
                       [pid]() -> Result<std::optional<GuiApplication>> {
                           return on_layer([pid]() -> Result<std::optional<GuiApplication>> {
                               std::optional<GuiApplication> found;
                               auto listed = for_each_app_root([&](AtspiAccessible* app) {
                                   // The process id is compared before anything else is read,
                                   // which spares the full reading of other applications. An
                                   // unknown id is an empty optional and equals no pid. This
                                   // branch has to release the application itself, as read_element
                                   // does not get to take it.
                                   if (pid_of(app) != pid) {
                                       g_object_unref(app);
                                       return false;
                                   }
                                   auto root = read_element(app);
                                   if (root) found = application_of(std::move(*root));
                                   // If the matching root could not be read, this is false and the
                                   // search goes on with the remaining applications.
                                   return found.has_value();
                               });
                               if (!listed) return std::move(listed).take_error();
                               return found;
                           });
                       });
}

Result<GuiApplication> application_by_name(const std::string& name, Millis limit) {
    if (name.find('"') != std::string::npos) return bare_error("an application name cannot contain a double quote");
    return retry_until(limit, "no application named \"" + name + "\" on the accessibility bus (timed out)",
                       [&name]() -> Result<std::optional<GuiApplication>> {
                           return on_layer([name]() -> Result<std::optional<GuiApplication>> {
                               std::optional<GuiApplication> found;
                               auto listed = for_each_app_root([&](AtspiAccessible* app) {
                                   auto root = read_element(app);
                                   // The comparison is exact and case-sensitive, and the first
                                   // application that matches ends the walk.
                                   if (root && root->name.value_or("") == name) found = application_of(std::move(*root));
                                   return found.has_value();
                               });
                               if (!listed) return std::move(listed).take_error();
                               return found;
                           });
                       });
}

Result<GuiApplication> focused_application(Millis limit) {
    // Checked up front because errors inside the loop are dropped; a missing bus would otherwise
    // surface as the timeout about keyboard focus.
    if (auto up = accessibility_provider(); !up) return std::move(up).take_error();
    auto start = std::chrono::steady_clock::now();
    while (true) {
        if (auto pid = active_window_pid()) {
            // The inner search gets just the time that remains: with a limit of 2000 ms and 1500
            // ms gone it may take 500 ms. Once the time has run out it gets 0, which still allows
            // one attempt.
            auto left = limit - std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
            auto app = application_by_pid(*pid, std::max(left, Millis(0)));
            if (app) return app;
        }
        if (std::chrono::steady_clock::now() - start >= limit) {
            return bare_error("no application holds the keyboard focus (timed out)");
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

Result<std::vector<GuiElement>> element_children(const GuiElement& element) {
    AtspiAccessible* object = object_of(element);
    if (object == nullptr) return bare_error("the element is no longer available");
    // The job holds a share of the handle, so the raw object pointer stays valid for as long as
    // the job exists.
    auto keep = element.handle;
    return on_layer([object, keep]() -> Result<std::vector<GuiElement>> { return children_on_thread(object); });
}

Result<GuiElement> reread_element(const GuiElement& element) {
    AtspiAccessible* object = object_of(element);
    if (object == nullptr) return bare_error("the element is no longer available");
    auto keep = element.handle;
    // read_element takes over a reference, while the given element keeps its own, so an extra one
    // is added for the new handle.
    return on_layer([object, keep]() -> Result<GuiElement> { return read_element(static_cast<AtspiAccessible*>(g_object_ref(object))); });
}

// Two readings of the same object compare equal by bus name and path even when their handles
// differ. An element without a handle equals nothing, itself included.
bool same_element(const GuiElement& a, const GuiElement& b) {
    if (!a.handle || !b.handle) return false;
    return a.handle->bus_name == b.handle->bus_name && a.handle->path == b.handle->path;
}

namespace {

// Selects through the container, for elements that offer no usable select action of their own. The
// container addresses its children by index, so the element's position in its parent is looked up
// first, and an error from that lookup is caught together with a missing selection interface.
Result<void> select_in_parent(AtspiAccessible* object) {
    GError* error = nullptr;
    AtspiAccessible* parent = atspi_accessible_get_parent(object, &error);
    if (parent == nullptr) return bare_error("the element has no parent to select it in: " + take_error(error, "no parent"));
    gint index = atspi_accessible_get_index_in_parent(object, &error);
    AtspiSelection* selection = atspi_accessible_get_selection_iface(parent);
    g_object_unref(parent);
    if (selection == nullptr || error != nullptr) {
        if (selection != nullptr) g_object_unref(selection);
        return bare_error("the element cannot be selected: " + take_error(error, "its container offers no selection"));
    }
    gboolean ok = atspi_selection_select_child(selection, index, &error);
    g_object_unref(selection);
    if (!ok || error != nullptr) return bare_error("selecting the element failed: " + take_error(error, "refused"));
    return {};
}

Result<void> component_call(AtspiAccessible* object, std::string_view action, const GuiElement& e) {
    AtspiComponent* component = atspi_accessible_get_component_iface(object);
    if (component == nullptr) {
        return bare_error("the action " + std::string(action) + " is not supported by a " +
                          to_lower_ascii(role_display_name(e.role)) + " element");
    }
    GError* error = nullptr;
    // Any action other than focus scrolls, so callers must pass one of the two names;
    // perform_action does.
    gboolean ok = action == "focus" ? atspi_component_grab_focus(component, &error)
                                    : atspi_component_scroll_to(component, ATSPI_SCROLL_ANYWHERE, &error);
    g_object_unref(component);
    if (!ok || error != nullptr) return bare_error(std::string(action) + " was refused: " + take_error(error, "refused"));
    return {};
}

Result<void> named_action(AtspiAccessible* object, std::string_view action, const GuiElement& e) {
    AtspiAction* iface = atspi_accessible_get_action_iface(object);
    GError* error = nullptr;
    // Without an action interface the count is 0, the loop is skipped and the call ends in the
    // "not supported" error.
    gint n = iface != nullptr ? atspi_action_get_n_actions(iface, &error) : 0;
    for (gint i = 0; error == nullptr && i < n; ++i) {
        auto name = take_text(atspi_action_get_action_name(iface, i, &error));
        // Compared after translation, so the caller uses the name that read_actions reported. The
        // first match is carried out, and its outcome is final.
        if (!name || agent_action_name(*name) != action) continue;
        gboolean ok = atspi_action_do_action(iface, i, &error);
        g_object_unref(iface);
        if (!ok || error != nullptr) return bare_error(std::string(action) + " was refused: " + take_error(error, "refused"));
        return {};
    }
    take_error(error, "");
    if (iface != nullptr) g_object_unref(iface);
    return bare_error("the action " + std::string(action) + " is not supported by a " +
                      to_lower_ascii(role_display_name(e.role)) + " element");
}

}  // namespace

Result<void> perform_action(const GuiElement& element, std::string_view action) {
    AtspiAccessible* object = object_of(element);
    if (object == nullptr) return bare_error("the element is no longer available");
    auto keep = element.handle;
    std::string name(action);
    return on_layer([object, keep, name, element]() -> Result<void> {
        if (is_own_process(object)) return bare_error(std::string(kOwnProcessRefused));
        // These two go through the component interface and are not looked up among the element's
        // named actions.
        if (name == "focus" || name == "scroll_into_view") return component_call(object, name, element);
        auto done = named_action(object, name, element);
        // The fallback applies both when the element has no select action and when that action was
        // refused. If the parent fails too, the parent's error is the one reported.
        if (!done && name == "select") return select_in_parent(object);
        return done;
    });
}

namespace {

// Writes into an element's editable text on the accessibility thread; `write` does the one call
// that differs, and `refused` names it in the error.
template <class Write>
Result<void> edit_text(const GuiElement& element, std::string_view text, std::string_view refused, Write write) {
    AtspiAccessible* object = object_of(element);
    if (object == nullptr) return bare_error("the element is no longer available");
    auto keep = element.handle;
    // The views are copied into strings because the job captures them by value and the text
    // interface needs a null-terminated string.
    std::string value(text);
    std::string what(refused);
    return on_layer([object, keep, value, element, what, write]() -> Result<void> {
        if (is_own_process(object)) return bare_error(std::string(kOwnProcessRefused));
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
        if (editable == nullptr) return editable_failure(element, "text");
        GError* error = nullptr;
        // Either a false answer or a set error counts as refusal; when no error text came with it,
        // the message ends in "refused".
        gboolean ok = write(object, editable, value, &error);
        g_object_unref(editable);
        if (!ok || error != nullptr) return bare_error(what + " was refused: " + take_error(error, "refused"));
        return {};
    });
}

}  // namespace

// Replaces the whole content of the field, whereas insert_text adds to it at the caret.
Result<void> set_text_value(const GuiElement& element, std::string_view text) {
    return edit_text(element, text, "setting the text",
                     [](AtspiAccessible*, AtspiEditableText* editable, const std::string& value, GError** error) {
                         return atspi_editable_text_set_text_contents(editable, value.c_str(), error);
                     });
}

Result<void> insert_text(const GuiElement& element, std::string_view text) {
    return edit_text(element, text, "inserting the text",
                     [](AtspiAccessible* object, AtspiEditableText* editable, const std::string& value, GError** error) {
                         // Without a text interface the text goes in at the start. A negative
                         // offset from a failed caret reading is raised to 0 below, and its error
                         // is dropped so that it does not fail the insertion.
                         gint caret = 0;
                         if (AtspiText* t = atspi_accessible_get_text_iface(object)) {
                             GError* caret_error = nullptr;
                             caret = atspi_text_get_caret_offset(t, &caret_error);
                             take_error(caret_error, "");
                             g_object_unref(t);
                         }
                         // The length passed is the size in bytes, so "né" is sent with 3.
                         return atspi_editable_text_insert_text(editable, std::max(caret, 0), value.c_str(),
                                                                static_cast<gint>(value.size()), error);
                     });
}

}  // namespace vek::gui
