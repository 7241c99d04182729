// The main window's life on the desktop: placement at start from ".window-state.json", the
// saved state kept current (written whole, atomically), the launch background, closing to the
// tray, focus events, attention, quitting, and the tray itself.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "core/app_host.h"

namespace vek::host {

class DesktopPresence {
public:
    virtual ~DesktopPresence() = default;
};

// Called on the main thread once the main window and its view exist, before the window is
// shown; shows it unless `start_hidden` (a start at login). The result keeps the tray and the
// window's handlers alive; dropping it uninstalls them.
std::unique_ptr<DesktopPresence> start_desktop_presence(GtkApplication* app, GtkWindow* window, WebKitWebView* view,
                                                        AppHostPtr events, bool start_hidden);

}  // namespace vek::host
