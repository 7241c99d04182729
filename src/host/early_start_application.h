#pragma once
// A GtkApplication whose primary instance can start work the moment the display is open.
#include <gtk/gtk.h>

#include <functional>

namespace vek::host {

// Like gtk_application_new, but on the primary instance `early_start` runs once the display is
// open and before GTK's own start-up (theme, session manager, application resources), which
// would otherwise come first. A second instance that hands over to the first never runs it.
GtkApplication* new_early_start_application(const char* id, GApplicationFlags flags,
                                            std::function<void()> early_start);

}  // namespace vek::host
