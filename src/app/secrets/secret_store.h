// The secret store: small secrets of the interface and the gateway keys, kept in the desktop's
// Secret Service, or — when that cannot be opened at start-up — in a scrambled file store of
// private files (0600 in a 0700 folder) for the rest of the process. Offers the three store
// operations, the start-up switch, and the two backends for direct use in tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_host.h"
#include "core/result.h"
#include "core/serial_queue.h"
#include "ipc/call.h"

namespace vek::app {

// Keys under this prefix belong to the gateway registry; the IPC commands refuse them.
inline constexpr std::string_view kReservedSecretPrefix = "gateway-key.";

// The Secret Service items: service = the bundle identifier, username = the secret key.
class KeyringStore {
public:
    // Opens a Secret Service session; the error is the service's own description.
    static Result<void> open();
    static Result<std::optional<std::string>> get(std::string_view key);
    static Result<void> set(std::string_view key, std::string_view value);
    static Result<void> remove(std::string_view key);
};

// One scrambled file per key in `dir`, named by file_name_for_key.
class FileStore {
public:
    explicit FileStore(std::string dir) : dir_(std::move(dir)) {}

    Result<std::optional<std::string>> get(std::string_view key) const;
    Result<void> set(std::string_view key, std::string_view value) const;
    Result<void> remove(std::string_view key) const;

    // The folder with parents, set to 0700.
    Result<void> prepare_dir() const;
    // prepare_dir, then every regular file in the folder set to 0600.
    Result<void> tighten_modes() const;

    // ASCII letters, digits, "-", "." and "_" kept; every other character becomes "_"; ".bin".
    static std::string file_name_for_key(std::string_view key);
    // The reversible per-user transform of the file contents (its own inverse).
    static std::string scramble(std::string_view bytes);

private:
    std::string dir_;
};

// The one queue of the process-wide store: the start-up, every store operation, the keyring
// commands and the gateway registry's key changes and syncs run on it, one at a time, in
// the order they arrived. Nothing on it ever runs on the window's main loop.
SerialQueue& secret_store_queue();

// Answers a command from the store's queue, behind every store job that arrived before it
// (an escaping exception answers "background task failed: …").
void answer_in_store_order(ipc::Responder respond, std::function<ipc::Answer()> job);

// The process-wide store the commands and the gateway registry use. Each runs on the
// store's queue (at once when called there; otherwise the caller waits for its turn).
Result<std::optional<std::string>> secret_store_get(std::string_view key);
Result<void> secret_store_set(std::string_view key, std::string_view value);
Result<void> secret_store_delete(std::string_view key);

// Creates the file store's folder (0700) and narrows every file in it to 0600.
Result<void> prepare_dev_secrets_dir(const AppHost& host);

// The start-up step: opens the Secret Service; when that fails, reports it on standard error
// and switches the process to the file store for good. Run once by the setup step.
void secrets_startup(const AppHost& host);
// The start-up step queued as the store's first job: returns at once, so opening the Secret
// Service (D-Bus activation, a service that does not answer) never holds the main thread,
// and every store operation still runs after the store was chosen.
void secrets_startup_in_background(AppHostPtr host);

// True once the process has switched to the file store.
bool secrets_use_file_store();
// The one-way switch to the file store (start-up; tests that must not touch a keyring).
void secrets_switch_to_file_store();
// Test hook: the Secret Service again, for tests of the keyring through the commands.
void secrets_use_keyring_for_test();

}  // namespace vek::app
