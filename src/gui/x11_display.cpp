/*
 * Opens the default X display, which may fail and leave the object empty, and reads single
 * property values over the XCB connection beneath it. That connection belongs to the Xlib display,
 * so XCloseDisplay ends both and callers must not disconnect it themselves.
 */
#include "gui/x11_display.h"

#include <X11/Xlib-xcb.h>

#include <cstdlib>
#include <cstring>

namespace vek::gui {

X11Display::X11Display() : display_(XOpenDisplay(nullptr)) {}

X11Display::~X11Display() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

xcb_connection_t* X11Display::xcb() const { return display_ != nullptr ? XGetXCBConnection(display_) : nullptr; }

std::optional<std::uint32_t> read_cardinal_property(Display* display, Window window, Atom property, Atom type) {
    xcb_connection_t* c = XGetXCBConnection(display);
    auto cookie = xcb_get_property(c, 0, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(property),
                                   static_cast<xcb_atom_t>(type), 0, 1);
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, &error);
    std::free(error);
    if (reply == nullptr) return std::nullopt;
    std::optional<std::uint32_t> value;
    // A missing property or a different type still brings a reply, but without value bytes, so the
    // length is checked too.
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        std::uint32_t v = 0;
        std::memcpy(&v, xcb_get_property_value(reply), sizeof v);
        value = v;
    }
    std::free(reply);
    return value;
}

}  // namespace vek::gui
