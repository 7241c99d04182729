/*
 * Keeps the secret shared with the extension and computes the proofs that show knowledge of it.
 * The secret comes from the process's cache, else from the secret store, else from fresh random
 * bytes that are stored first. One mutex guards the cache, while the nonce and proof functions
 * keep no state.
 */
#include "browser/connector_pairing.h"

#include <sodium.h>

#include <mutex>
#include <optional>

#include "app/secrets/secret_store.h"
#include "core/digest.h"

namespace vek::browser {

namespace {

constexpr std::size_t kSecretBytes = 32;

std::mutex& secret_mutex() {
    static std::mutex m;
    return m;
}
// Callers must hold secret_mutex while they use the reference.
std::optional<std::string>& cached_secret() {
    static std::optional<std::string> s;
    return s;
}

std::string random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> buf(bytes);
    randombytes_buf(buf.data(), buf.size());
    return hex_encode(buf);
}

}  // namespace

Result<std::string> connector_pairing_secret() {
    // Held across the store's read and write, so two first callers cannot each create a secret.
    std::lock_guard lock(secret_mutex());
    if (cached_secret()) return *cached_secret();
    auto stored = app::secret_store_get(kPairingSecretKey);
    if (!stored.ok()) return std::move(stored).take_error();
    // A stored value under 64 characters counts as absent and is replaced.
    if (*stored && (*stored)->size() >= 2 * kSecretBytes) {
        cached_secret() = **stored;
        return **stored;
    }
    std::string fresh = random_hex(kSecretBytes);
    auto saved = app::secret_store_set(kPairingSecretKey, fresh);
    if (!saved.ok()) return std::move(saved).take_error();
    // Cached only after the save succeeded, so a secret that was never stored is not handed out.
    cached_secret() = fresh;
    return fresh;
}

void set_connector_pairing_secret_for_test(std::string secret) {
    std::lock_guard lock(secret_mutex());
    cached_secret() = std::move(secret);
}

std::string random_nonce() { return random_hex(kSecretBytes); }

std::string pairing_proof(std::string_view secret, std::string_view role, std::string_view nonce) {
    std::string message = "vek-connector/" + std::string(role) + "/" + std::string(nonce);
    std::uint8_t mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    // The key is the secret's hex text as it stands, not decoded; the init call takes a key of any
    // length.
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&state, mac);
    return hex_encode(mac);
}

bool proofs_equal(std::string_view a, std::string_view b) {
    // Only the length test may return early, and it reveals nothing: a proof is 64 digits long.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vek::browser
