/*
 * Holds one process-wide window and event host behind a mutex. Callers get a copy, so show and
 * emit run after the lock is released; with nothing installed both do nothing.
 */
#include "app/desktop/desktop_shell.h"

#include <mutex>

namespace vek::app {
namespace {

std::mutex g_mu;
DesktopShell g_shell;

}  // namespace

void install_desktop_shell(DesktopShell shell) {
    std::lock_guard lock(g_mu);
    g_shell = std::move(shell);
}

DesktopShell desktop_shell() {
    std::lock_guard lock(g_mu);
    return g_shell;
}

void show_main_window() {
    if (auto window = desktop_shell().window) window->show();
}

void emit_desktop_event(std::string_view event, const Json& payload) {
    if (auto events = desktop_shell().events) events->emit(event, payload);
}

}  // namespace vek::app
