// The desktop's font as WebKit's sans-serif family: GTK font names resolve to families the font
// system has (never an alias), and the settings follow the desktop's font as it changes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <set>
#include <string>

#include "host/desktop_font.h"

namespace vek::host {
namespace {

std::set<std::string> installed_families() {
    PangoFontFamily** families = nullptr;
    int n = 0;
    pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &n);
    std::set<std::string> out;
    for (int i = 0; i < n; ++i) out.insert(pango_font_family_get_name(families[i]));
    g_free(families);
    return out;
}

class DesktopFontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        have_display = gtk_init_check(nullptr, nullptr);
    }
    void SetUp() override {
        if (!have_display) GTEST_SKIP() << "no display; run under xvfb-run";
        families = installed_families();
        if (!families.count("DejaVu Sans") || !families.count("DejaVu Serif")) GTEST_SKIP() << "the DejaVu fonts are not installed";
        g_object_get(gtk_settings_get_default(), "gtk-font-name", &saved, nullptr);
    }
    void TearDown() override {
        if (saved) g_object_set(gtk_settings_get_default(), "gtk-font-name", saved, nullptr);
        g_free(saved);
    }
    static void set_desktop_font(const char* name) { g_object_set(gtk_settings_get_default(), "gtk-font-name", name, nullptr); }

    static inline bool have_display = false;
    std::set<std::string> families;
    gchar* saved = nullptr;
};

TEST_F(DesktopFontTest, FontNamesResolveToInstalledFamilies) {
    struct Case {
        const char* name;
        const char* family;  // nullptr: any installed family
    };
    const Case cases[] = {
        {"DejaVu Sans 10", "DejaVu Sans"},
        {"DejaVu Sans Bold Italic 12", "DejaVu Sans"},
        {"DejaVu Serif, 11", "DejaVu Serif"},
        // Aliases and missing families come back as what the font system draws them with.
        {"Sans 10", nullptr},
        {"sans-serif 9", nullptr},
        {"No Such Family At All 10", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> family = installed_family(c.name);
        ASSERT_TRUE(family.has_value());
        if (c.family) EXPECT_EQ(*family, c.family);
        EXPECT_TRUE(families.count(*family)) << *family << " is not an installed family";
    }
}

TEST_F(DesktopFontTest, NamesWithoutAFamilyGiveNothing) {
    for (const char* name : {"", "10", "Bold 12"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(installed_family(name).has_value());
    }
}

TEST_F(DesktopFontTest, SettingsFollowTheDesktopFontUntilFinalised) {
    set_desktop_font("DejaVu Serif 11");
    WebKitSettings* settings = webkit_settings_new();
    follow_desktop_font(settings);
    EXPECT_STREQ(webkit_settings_get_sans_serif_font_family(settings), "DejaVu Serif");
    EXPECT_STREQ(webkit_settings_get_default_font_family(settings), "DejaVu Serif");

    set_desktop_font("DejaVu Sans Bold 13");
    EXPECT_STREQ(webkit_settings_get_sans_serif_font_family(settings), "DejaVu Sans");
    EXPECT_STREQ(webkit_settings_get_default_font_family(settings), "DejaVu Sans");

    // A name without a family leaves the last family in place.
    set_desktop_font("12");
    EXPECT_STREQ(webkit_settings_get_sans_serif_font_family(settings), "DejaVu Sans");

    g_object_unref(settings);
    set_desktop_font("DejaVu Serif 10");  // the handler went with the settings
}

}  // namespace
}  // namespace vek::host
