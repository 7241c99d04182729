// The preview store's commands; all run at once on the calling thread.
#include "app/command_registry.h"
#include "app/preview/preview_scheme.h"

namespace vek {

// vek:registrar register_preview_commands
void register_preview_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    table.add("preview_put", ipc::Mode::Sync, [](const ipc::Args& a) {
        auto id = a.str("id");
        // The store answers with an error text or nothing, so a value here means refusal. The
        // store itself checks the id and the size.
        if (auto refused = app::preview_store().put(id, a.str("html"))) return ipc::Answer::error(std::move(*refused));
        return ipc::Answer::null();
    });
    table.add("preview_drop", ipc::Mode::Sync, [](const ipc::Args& a) {
        // Dropping an id that is not stored is no error: the interface gets null either way.
        app::preview_store().drop(a.str("id"));
        return ipc::Answer::null();
    });
    table.add("preview_kit_bundle", ipc::Mode::Sync, [](const ipc::Args& a) -> ipc::Answer {
        // Reads the same embedded bundles that the scheme serves, but by bare name and without the
        // stamp.
        auto text = app::preview_kit_bundle(a.str("name"), app::embedded_preview_assets());
        if (!text) return ipc::Answer::error(text.error());
        return ipc::Answer::json(std::move(*text));
    });
}

}  // namespace vek
