#pragma once
// The desktop's interface font, handed to WebKit as its sans-serif family.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace vek::host {

// The family the font system draws a GTK font name ("Cantarell 11", "Sans 10") with: an
// installed family, never an alias such as "Sans". Nothing when the name holds no family.
std::optional<std::string> installed_family(std::string_view gtk_font_name);

// Sets the settings' sans-serif and default families to the desktop's font now and whenever
// the desktop's font changes (until the settings are finalised).
void follow_desktop_font(WebKitSettings* settings);

}  // namespace vek::host
