/*
 * Puts the bundled extension and its pairing secret on disk as a folder, and answers that folder's
 * path. The folder is made first, then each bundled file is compared and written if needed, and
 * the pairing file comes last. The first failure ends the run, and files written before it stay in
 * place.
 */
#include "browser/connector_extension.h"

#include "browser/connector_pairing.h"
#include "core/files.h"
#include "core/json.h"

namespace vek::browser {

namespace {

constexpr std::uint64_t kMaxExtensionFileBytes = 1024 * 1024;

// Writes the file only when its content differs, so unchanged files keep their time stamps.
Result<void> write_if_changed(const std::string& path, std::string_view content, unsigned mode) {
    // A failed read, as for a file not there yet, counts as changed and leads to a write.
    auto current = read_regular_file(path, kMaxExtensionFileBytes);
    if (current.ok() && *current == content) return {};
    return write_file_atomic(path, content, mode);
}

}  // namespace

Result<std::string> write_connector_extension(const AppHost& app) {
    auto home = app.app_home_dir();
    if (!home.ok()) return std::move(home).take_error();
    const std::string folder = *home + "/chrome-extension";
    if (auto made = create_dirs(folder, 0700); !made.ok()) return std::move(made).take_error();
    for (const auto& file : connector_extension_files()) {
        auto written = write_if_changed(folder + "/" + std::string(file.name), file.content, 0644);
        if (!written.ok()) return std::move(written).take_error();
    }
    auto secret = connector_pairing_secret();
    if (!secret.ok()) return std::move(secret).take_error();
    OrderedJson pairing = {{"secret", *secret}};
    // Unlike the bundled files at 0644, this one holds the secret, so only its owner may read it.
    auto written = write_if_changed(folder + "/" + std::string(kPairingFileName), pairing.dump() + "\n", 0600);
    if (!written.ok()) return std::move(written).take_error();
    return folder;
}

}  // namespace vek::browser
