// The GTK side of the dialog plugin: native file choosers (the portal's when GTK uses it) and
// modal message boxes over the main window, each opened on the toolkit's main thread.
#pragma once

#include <gtk/gtk.h>

#include "host/gtk_file_chooser.h"
#include "host/plugins/dialog/dialogs.h"

namespace vek::host {

class GtkDialogs : public plugins::Dialogs {
public:
    explicit GtkDialogs(ParentLookup parent) : parent_(std::move(parent)) {}
    void choose_paths(plugins::FileDialogRequest request, std::function<void(plugins::ChosenPaths)> done) override;
    void show_message(plugins::MessageRequest request, std::function<void(bool)> done) override;

private:
    ParentLookup parent_;
};

}  // namespace vek::host
