// The GTK side of the file and folder pickers: a native chooser dialog (the portal's when GTK
// uses it, else GTK's own) started on the toolkit's main thread, every setting at its default.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "workspace/pickers/pickers.h"

namespace vek::host {

// The window the dialog belongs to, or null; called on the main thread only.
using ParentLookup = std::function<GtkWindow*()>;

class NativeFileChooser : public workspace::FileChooser {
public:
    explicit NativeFileChooser(ParentLookup parent) : parent_(std::move(parent)) {}
    // Callable from any thread; the dialog opens on the main loop and the answer comes from there.
    void choose(workspace::PickerKind kind, std::function<void(workspace::PickedPaths)> done) override;

private:
    ParentLookup parent_;
};

}  // namespace vek::host
