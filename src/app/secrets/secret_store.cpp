/*
 * Stores secrets in the desktop's Secret Service, or in one scrambled file per key when that
 * service cannot be opened at startup. An atomic flag selects the store and is read each time an
 * operation runs. Reads, writes and deletes go through one serial queue, so they happen in the
 * order they were queued, and the startup job has to be queued first for later ones to see its
 * choice. The interface's commands add a check for reserved keys and answer from that queue.
 */
#include "app/secrets/secret_store.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>

#include "app/build_settings.h"
#include "app/siphash.h"
#include "core/files.h"
#include "core/gobject_ptr.h"
#include "core/paths.h"
#include "core/text.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"

namespace vek::app {

namespace {

// False means the keyring. Startup sets it from the queue while other threads may ask for it,
// hence the atomic.
std::atomic<bool> g_file_store{false};

// ---- Secret Service -------------------------------------------------------------------

const SecretSchema* keyring_schema() {
    // Items are matched by their attributes only, so entries written under another schema
    // name with the same service and user are found too.
    static const SecretSchema schema = {
        "com.brumsko.vekagent.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // The schema is static because libsecret gets only a pointer to it.
    return &schema;
}

std::string error_text(const GError* error) { return error && error->message ? error->message : "unknown error"; }

// ---- File store -----------------------------------------------------------------------

constexpr unsigned kDirMode = 0700;
constexpr unsigned kFileMode = 0600;
constexpr std::string_view kFileSuffix = ".bin";

std::string mode_error(unsigned mode, const std::string& path, const std::string& cause) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", mode);
    return std::string("chmod ") + octal + " " + path + ": " + cause;
}

// Length of the UTF-8 character that starts with byte b (1 for a stray byte).
std::size_t utf8_char_len(unsigned char b) {
    // The high bits of the first byte give the length: 0xC3 has the form 110xxxxx and means 2,
    // 0xE2 has 1110xxxx and means 3. A continuation byte such as 0x82 matches no form and counts
    // as 1.
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 1;
}

// Describes the first invalid UTF-8 sequence of bytes that are not UTF-8.
std::string utf8_error_description(std::string_view bytes) {
    // Must be called only with bytes that failed the UTF-8 check: the loop has to stop at a bad
    // sequence, since bytes[valid] is read after it.
    std::size_t valid = 0;
    while (valid < bytes.size()) {
        std::size_t len = utf8_char_len(static_cast<unsigned char>(bytes[valid]));
        if (len == 1 && static_cast<unsigned char>(bytes[valid]) >= 0x80) break;
        if (valid + len > bytes.size() || !is_valid_utf8(bytes.substr(valid, len))) break;
        valid += len;
    }
    // How many bytes of the bad sequence are wrong: the prefix that is a valid start.
    std::size_t bad = 1;
    std::size_t want = utf8_char_len(static_cast<unsigned char>(bytes[valid]));
    while (bad < want && valid + bad < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[valid + bad]);
        if ((c & 0xC0) != 0x80) break;
        ++bad;
    }
    // Tells text that was cut off from text that is wrong. "a" E2 82 ends inside a three-byte
    // character and is incomplete from index 1; "a" E2 28 has no continuation byte after E2 and is
    // an invalid sequence of 1 byte from index 1.
    if (valid + bad >= bytes.size() && bad < want && want > 1) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(valid);
    }
    return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(valid);
}

std::string getenv_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

// Only tests whether the service can be reached and a session opened. The reference is given back
// at once, as the later calls use libsecret's password functions, which find the service
// themselves.
Result<void> KeyringStore::open() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    GErrorPtr error(raw);
    if (service == nullptr) return bare_error(error_text(error.get()));
    g_object_unref(service);
    return {};
}

Result<std::optional<std::string>> KeyringStore::get(std::string_view key) {
    // libsecret wants strings that end in NUL, which a string_view does not promise, so the key is
    // copied. kIdentifier.data() is passed without a copy and therefore has to end in NUL itself.
    std::string user(key);
    GError* raw = nullptr;
    // The binary forms keep a value with a NUL character whole.
    SecretValue* secret = secret_password_lookup_binary_sync(keyring_schema(), nullptr, &raw, "service",
                                                             kIdentifier.data(), "username", user.c_str(), nullptr);
    GErrorPtr error(raw);
    if (error) return bare_error("keyring get error: " + error_text(error.get()));
    // No secret and no error means that nothing is stored under the key; callers get an empty
    // optional, not a failure.
    if (secret == nullptr) return std::optional<std::string>();
    gsize len = 0;
    const gchar* bytes = secret_value_get(secret, &len);
    // The bytes belong to the secret value, so they are copied by length before it is released.
    std::string value(bytes, len);
    secret_value_unref(secret);
    return std::optional<std::string>(std::move(value));
}

Result<void> KeyringStore::set(std::string_view key, std::string_view value) {
    std::string user(key);
    std::string label(kIdentifier);
    label.append(" ").append(user);
    // Takes an explicit length, so a NUL inside the value is stored too. The text is copied, and
    // this reference is released after the store call whether it worked or not.
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* raw = nullptr;
    gboolean ok = secret_password_store_binary_sync(keyring_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                                    nullptr, &raw, "service", kIdentifier.data(), "username",
                                                    user.c_str(), nullptr);
    secret_value_unref(secret);
    GErrorPtr error(raw);
    if (!ok || error) return bare_error("keyring set error: " + error_text(error.get()));
    return {};
}

Result<void> KeyringStore::remove(std::string_view key) {
    std::string user(key);
    GError* raw = nullptr;
    // FALSE without an error means nothing was stored: that is success here.
    secret_password_clear_sync(keyring_schema(), nullptr, &raw, "service", kIdentifier.data(), "username", user.c_str(),
                               nullptr);
    GErrorPtr error(raw);
    if (error) return bare_error("keyring delete error: " + error_text(error.get()));
    return {};
}

// Builds one path component from a key: letters, digits, "-", "." and "_" stay, and every other
// character, the slash included, becomes one "_". "api:key" gives "api_key.bin". Files already
// written are found by this rule, so changing it would leave them behind.
std::string FileStore::file_name_for_key(std::string_view key) {
    std::string out;
    std::size_t i = 0;
    while (i < key.size()) {
        char c = key[i];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
        out += keep ? c : '_';
        std::size_t len = utf8_char_len(static_cast<unsigned char>(c));
        // Steps over a whole valid UTF-8 character, so a two-byte letter gives one "_" and not
        // two. Bytes that form no valid character are replaced one at a time.
        i += (i + len <= key.size() && is_valid_utf8(key.substr(i, len))) ? len : 1;
    }
    return out + std::string(kFileSuffix);
}

// XORs the bytes with a keystream made by hashing a block counter under two derived keys. XOR
// undoes itself, so set and get both call this one function, and the output is as long as the
// input.
std::string FileStore::scramble(std::string_view bytes) {
    // The keystream depends on the bundle identifier, the login name and the home folder, so
    // a copied file does not read back for another user or another installation path.
    std::string material(kIdentifier);
    for (const char* name : {"USER", "LOGNAME", "HOME"}) {
        // The NUL before each value keeps neighbours apart, so "ab" then "c" does not hash like
        // "a" then "bc". A variable that is not set counts as empty. The order of the names
        // matters: another order gives another keystream, and stored files no longer read back.
        material.push_back('\0');
        material.append(getenv_or_empty(name));
    }
    const std::uint64_t k0 = siphash13(0x766b2d7365637265ULL, 0x742d73746f726531ULL, material);
    const std::uint64_t k1 = siphash13(0x6b657973747265ULL, 0x616d2d7631ULL, material);
    std::string out(bytes);
    // Each block number yields 8 keystream bytes. A value of 10 bytes takes block 0 whole and the
    // first 2 bytes of block 1; an empty value takes none.
    for (std::size_t block = 0; block * 8 < out.size(); ++block) {
        char counter[8];
        // The counter is written lowest byte first by shifting, so the result does not depend on
        // the machine's byte order. Block 258 becomes 02 01 followed by six zero bytes.
        for (int b = 0; b < 8; ++b) counter[b] = static_cast<char>((block >> (8 * b)) & 0xFF);
        std::uint64_t ks = siphash13(k0, k1, std::string_view(counter, 8));
        for (std::size_t j = 0; j < 8 && block * 8 + j < out.size(); ++j) {
            out[block * 8 + j] = static_cast<char>(out[block * 8 + j] ^ static_cast<char>((ks >> (8 * j)) & 0xFF));
        }
    }
    return out;
}

// Runs before every file operation, so the folder may be missing or have been deleted since the
// last one. The chmod also covers a folder that already existed with wider permissions.
Result<void> FileStore::prepare_dir() const {
    if (auto made = create_dirs(dir_, kDirMode); !made) return bare_error("create secrets dir: " + made.error());
    if (::chmod(dir_.c_str(), kDirMode) != 0) return bare_error(mode_error(kDirMode, dir_, last_os_error()));
    return {};
}

// Sets the folder and each regular file in it to owner-only access, for files that were there
// before this start. The first failure ends the pass, and files not yet reached keep their modes.
Result<void> FileStore::tighten_modes() const {
    if (auto prepared = prepare_dir(); !prepared) return prepared;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dir_.c_str()), ::closedir);
    if (!dir) return bare_error("read dev-secrets: " + last_os_error());
    for (;;) {
        // readdir answers null both at the end and on failure; only errno tells them apart, so it
        // has to be cleared before each call.
        errno = 0;
        dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return bare_error(last_os_error());
            break;
        }
        std::string path = join_path(dir_, entry->d_name);
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link is skipped and chmod does not reach
        // its target. The entries "." and ".." are directories and drop out at the same check.
        if (::lstat(path.c_str(), &st) != 0) return bare_error(last_os_error());
        if (!S_ISREG(st.st_mode)) continue;
        if (::chmod(path.c_str(), kFileMode) != 0) return bare_error(mode_error(kFileMode, path, last_os_error()));
    }
    return {};
}

Result<std::optional<std::string>> FileStore::get(std::string_view key) const {
    if (auto prepared = prepare_dir(); !prepared) return std::move(prepared).take_error();
    std::string path = join_path(dir_, file_name_for_key(key));
    struct stat st {};
    // A file that cannot be found here is a secret that was never set, so the answer is an empty
    // optional. Failures after this point are reported as errors.
    if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
    auto bytes = read_regular_file(path);
    if (!bytes) return std::move(bytes).take_error();
    std::string value = scramble(*bytes);
    // A file written under another user name or home folder decodes to different bytes, which as a
    // rule are not UTF-8 and end up here.
    if (!is_valid_utf8(value)) return bare_error("dev secret corrupt: " + utf8_error_description(value));
    return std::optional<std::string>(std::move(value));
}

Result<void> FileStore::set(std::string_view key, std::string_view value) const {
    if (auto prepared = prepare_dir(); !prepared) return prepared;
    // Through a temporary file renamed into place: a failed write never leaves a cut-short secret.
    return write_file_atomic(join_path(dir_, file_name_for_key(key)), scramble(value), kFileMode);
}

Result<void> FileStore::remove(std::string_view key) const {
    if (auto prepared = prepare_dir(); !prepared) return prepared;
    std::string path = join_path(dir_, file_name_for_key(key));
    struct stat st {};
    // Removing a key that was never stored succeeds, the same as with the keyring.
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (::unlink(path.c_str()) != 0) return bare_error(last_os_error());
    return {};
}

namespace {
// Asks for the folder anew on each operation and passes on the error when there is none; a
// FileStore holds nothing that must last between calls.
Result<FileStore> process_file_store() {
    auto dir = dev_secrets_dir();
    if (!dir) return std::move(dir).take_error();
    return FileStore(*dir);
}
}  // namespace

SerialQueue& secret_store_queue() {
    // Never destroyed: a job may still wait on a keyring prompt when the process exits.
    static auto* queue = new SerialQueue("vek-secrets");  // NOLINT: process-lifetime singleton
    return *queue;
}

// Posts the job and returns without waiting. The commands' jobs call secret_store_get and its
// siblings, which call run() on this same queue, so run() must be able to cope with a call from
// inside a queued job.
void answer_in_store_order(ipc::Responder respond, std::function<ipc::Answer()> job) {
    secret_store_queue().post(
        [respond = std::move(respond), job = std::move(job)] { respond(ipc::background_answer(job)); });
}

namespace {

Result<std::optional<std::string>> store_get(std::string_view key) {
    // The flag is read when the operation runs, not when it was queued. A call that arrives during
    // startup therefore still uses the store that startup settled on.
    if (!secrets_use_file_store()) return KeyringStore::get(key);
    auto store = process_file_store();
    if (!store) return std::move(store).take_error();
    return store->get(key);
}

Result<void> store_set(std::string_view key, std::string_view value) {
    if (!secrets_use_file_store()) return KeyringStore::set(key, value);
    auto store = process_file_store();
    if (!store) return std::move(store).take_error();
    return store->set(key, value);
}

Result<void> store_delete(std::string_view key) {
    if (!secrets_use_file_store()) return KeyringStore::remove(key);
    auto store = process_file_store();
    if (!store) return std::move(store).take_error();
    return store->remove(key);
}

}  // namespace

Result<std::optional<std::string>> secret_store_get(std::string_view key) {
    // The key is captured as a view, not copied. That holds because run() hands back the job's
    // result, so the caller's text is still there while the job reads it. The setter and the
    // delete below rely on the same.
    return secret_store_queue().run([key] { return store_get(key); });
}

Result<void> secret_store_set(std::string_view key, std::string_view value) {
    return secret_store_queue().run([key, value] { return store_set(key, value); });
}

Result<void> secret_store_delete(std::string_view key) {
    return secret_store_queue().run([key] { return store_delete(key); });
}

// Takes the folder from the given host, whereas the operations above use the process-wide
// dev_secrets_dir(); both must name the same folder for the tightened files to be the ones in use.
Result<void> prepare_dev_secrets_dir(const AppHost& host) {
    auto dir = host.dev_secrets_dir();
    if (!dir) return std::move(dir).take_error();
    return FileStore(*dir).tighten_modes();
}

void secrets_startup(const AppHost& host) {
    auto opened = KeyringStore::open();
    if (opened) return;
    std::fprintf(stderr, "[vek-agent] keyring store init failed: %s\n", opened.error().c_str());
    // The switch comes before the folder is prepared, so a failed chmod is only logged and the
    // file store stays selected. Nothing here switches back once the keyring has failed.
    secrets_switch_to_file_store();
    std::fprintf(stderr, "[vek-agent] secrets fall back to app-data file store (no Secret Service)\n");
    if (auto prepared = prepare_dev_secrets_dir(host); !prepared) {
        std::fprintf(stderr, "[vek-agent] secrets chmod failed: %s\n", prepared.error().c_str());
    }
}

void secrets_startup_in_background(AppHostPtr host) {
    // The job owns the host pointer, which keeps the host alive until startup has run on the
    // queue.
    secret_store_queue().post([host = std::move(host)] { secrets_startup(*host); });
}

bool secrets_use_file_store() { return g_file_store.load(); }
void secrets_switch_to_file_store() { g_file_store.store(true); }
void secrets_use_keyring_for_test() { g_file_store.store(false); }

}  // namespace vek::app

namespace vek {

namespace {
// Guards only the commands of the interface. Native code that calls the secret_store functions
// directly can still use keys with the reserved prefix.
Result<void> refuse_reserved(const std::string& key) {
    if (key.starts_with(app::kReservedSecretPrefix)) return invalid_argument("reserved secret key: " + key);
    return {};
}

}  // namespace

// Keyring calls wait on D-Bus and, for a locked keyring, on a prompt the user answers: they
// run on the store's queue, off the window's main loop, in the order they arrived (a sign-out
// delete is never overtaken by a token write sent before it).
// vek:registrar register_secret_commands
void register_secret_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    using ipc::Answer;
    table.add_deferred("secret_set", ipc::Mode::Sync, [](const ipc::Args& a, ipc::Responder respond) {
        auto key = a.str("key");
        auto value = a.str("value");
        // A refusal is answered at once, without waiting behind queued keyring calls. The
        // responder is moved into the queue only after this check, so each request is answered on
        // one path.
        if (auto r = refuse_reserved(key); !r) return respond(Answer(std::move(r)));
        // Key and value are captured by copy, because the job runs after this handler has
        // returned.
        app::answer_in_store_order(std::move(respond),
                                   [key, value] { return Answer(app::secret_store_set(key, value)); });
    });
    table.add_deferred("secret_get", ipc::Mode::Sync, [](const ipc::Args& a, ipc::Responder respond) {
        auto key = a.str("key");
        if (auto r = refuse_reserved(key); !r) return respond(Answer(std::move(r)));
        app::answer_in_store_order(std::move(respond), [key] {
            auto value = app::secret_store_get(key);
            if (!value) return Answer(std::move(value).take_error());
            // The optional is passed on as it is, so a key with nothing stored gets a normal
            // answer and not an error.
            return Answer::json(json_opt_string(*value));
        });
    });
    table.add_deferred("secret_delete", ipc::Mode::Sync, [](const ipc::Args& a, ipc::Responder respond) {
        auto key = a.str("key");
        if (auto r = refuse_reserved(key); !r) return respond(Answer(std::move(r)));
        app::answer_in_store_order(std::move(respond), [key] { return Answer(app::secret_store_delete(key)); });
    });
}

}  // namespace vek
