// The connector extension as the program carries it: its four files, the id Chrome derives
// from the manifest's key (the one origin the connector listener accepts), and the writer of
// the folder the user loads it from, which also holds the pairing secret the extension reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_host.h"
#include "core/result.h"

namespace vek::browser {

struct ExtensionFile {
    std::string_view name;
    std::string_view content;
};

// manifest.json, service-worker.js, popup.html, popup.js, in this order.
const std::vector<ExtensionFile>& connector_extension_files();

// Derived from the manifest's key: the first 128 bits of its SHA-256 in Chrome's a–p alphabet.
inline constexpr std::string_view kConnectorExtensionId = "inmbjkeklnfmiagniioancklncnkapcl";
inline constexpr std::string_view kPairingFileName = "pairing.json";

// Writes each file whose content differs into <home>/chrome-extension, and the pairing file
// (0600) holding the current secret. Answers the folder, or the first failure's text.
Result<std::string> write_connector_extension(const AppHost& app);

}  // namespace vek::browser
