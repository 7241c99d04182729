// Files dragged onto the window. The web view alone gives the page only the names of dropped
// files, so the host takes drags that carry file URIs itself and tells the page their local
// paths through the "drag-drop" event: {"type":"over"|"leave"|"drop","paths":[…],"position":{x,y}}.
// Drags that start inside the page (text, elements) stay with the web view.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

typedef struct _GtkWidget GtkWidget;

namespace vek::host {

inline constexpr std::string_view kDragDropEvent = "drag-drop";
// A drop names at most this many files; the page takes fewer still.
inline constexpr std::size_t kMaxDroppedPaths = 256;

enum class DragPhase { Over, Leave, Drop };

// The local paths of a text/uri-list (RFC 2483): one URI a line, "#" lines are comments.
// Only file: URIs on this machine (no host, or "localhost") count; a path that is not UTF-8
// is left out, since the page could neither show nor hand it back unchanged.
std::vector<std::string> dropped_paths(std::string_view uri_list);

// The payload of one "drag-drop" event.
Json drag_drop_payload(DragPhase phase, int x, int y, const std::vector<std::string>& paths = {});

// Makes `view` hand file drags from other windows and applications to `emit` (name, payload)
// instead of the page. The handlers live as long as the widget.
void attach_file_drop(GtkWidget* view, std::function<void(std::string_view, const Json&)> emit);

}  // namespace vek::host
