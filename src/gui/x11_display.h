// A connection of our own to the X server for one operation (screen reads, synthetic input,
// window properties), closed when it goes out of scope. Requests whose failure the server
// reports go through XCB, so a stale window answers an error value rather than ending the
// process through Xlib's error handler.
#pragma once

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

namespace vek::gui {

class X11Display {
public:
    X11Display();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    explicit operator bool() const { return display_ != nullptr; }
    Display* get() const { return display_; }
    xcb_connection_t* xcb() const;

private:
    Display* display_ = nullptr;
};

// The first 32-bit item of a window property of the given type, or none (also for a stale window).
std::optional<std::uint32_t> read_cardinal_property(Display* display, Window window, Atom property, Atom type);

}  // namespace vek::gui
