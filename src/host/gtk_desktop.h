// The GTK side of the plugins' Desktop: finds windows and web views by label and runs each
// window, zoom and clipboard request on the toolkit's main thread, waiting for its result.
// The shell installs one while its main loop runs and detaches it before it goes away.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "host/plugins/desktop/desktop.h"

namespace vek::host {

// The web view with a label, or null; called on the main thread only.
using ViewLookup = std::function<WebKitWebView*(const std::string& label)>;

class GtkDesktop : public plugins::Desktop, public std::enable_shared_from_this<GtkDesktop> {
public:
    explicit GtkDesktop(ViewLookup lookup) : lookup_(std::move(lookup)) {}

    // Forgets the shell's views: later requests answer that no window is available. Main thread.
    void detach() { lookup_ = nullptr; }

    Result<void> window_action(const std::string& label, plugins::WindowAction action) override;
    Result<bool> window_is_maximized(const std::string& label) override;
    Result<void> set_webview_zoom(const std::string& label, double zoom) override;
    Result<void> write_clipboard_text(const std::string& text) override;

private:
    template <class T>
    Result<T> on_main_thread(std::function<Result<T>()> work);
    Result<WebKitWebView*> view(const std::string& label) const;
    Result<GtkWindow*> window(const std::string& label) const;

    ViewLookup lookup_;  // main thread only
};

}  // namespace vek::host
