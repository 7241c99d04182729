#include "host/desktop_font.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <memory>

#include "core/gobject_ptr.h"

namespace vek::host {
namespace {

struct FontDescriptionFree {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDescription = std::unique_ptr<PangoFontDescription, FontDescriptionFree>;

std::optional<std::string> current_desktop_family() {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
    if (!name) return std::nullopt;
    std::optional<std::string> family = installed_family(name);
    g_free(name);
    return family;
}

// The page asks for "sans-serif"; WebKit then looks up this one family. A list of candidate
// families in the page instead costs a font-system match for each one missing, on every new
// weight and size, which on start-up alone took tens of milliseconds before the first frame.
void apply_desktop_font(WebKitSettings* settings) {
    std::optional<std::string> family = current_desktop_family();
    if (!family) return;
    webkit_settings_set_sans_serif_font_family(settings, family->c_str());
    webkit_settings_set_default_font_family(settings, family->c_str());
}

}  // namespace

std::optional<std::string> installed_family(std::string_view gtk_font_name) {
    FontDescription wanted(pango_font_description_from_string(std::string(gtk_font_name).c_str()));
    const char* wanted_family = pango_font_description_get_family(wanted.get());
    if (!wanted_family || !*wanted_family) return std::nullopt;
    PangoFontMap* map = pango_cairo_font_map_get_default();
    GPtr<PangoContext> context(pango_font_map_create_context(map));
    GPtr<PangoFont> font(pango_font_map_load_font(map, context.get(), wanted.get()));
    if (!font) return std::nullopt;
    FontDescription actual(pango_font_describe(font.get()));
    const char* family = pango_font_description_get_family(actual.get());
    if (!family || !*family) return std::nullopt;
    return std::string(family);
}

void follow_desktop_font(WebKitSettings* settings) {
    apply_desktop_font(settings);
    // Tied to the settings object: the handler goes with it.
    g_signal_connect_object(gtk_settings_get_default(), "notify::gtk-font-name",
                            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer s) { apply_desktop_font(WEBKIT_SETTINGS(s)); }),
                            settings, static_cast<GConnectFlags>(0));
}

}  // namespace vek::host
