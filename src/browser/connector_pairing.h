// The pairing of the application and its connector extension: a secret the application
// creates once and keeps in the secret store, which the extension reads from its own folder
// and keeps. Each side proves knowledge of it by an HMAC over the other side's fresh nonce, so
// neither a stray local client nor a stray listener on the connector ports is served.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace vek::browser {

inline constexpr std::string_view kPairingSecretKey = "browser-connector-pairing";
inline constexpr std::string_view kExtensionRole = "extension";
inline constexpr std::string_view kAppRole = "app";

// The secret, created (64 hex digits from the system's random source) and stored on first use.
Result<std::string> connector_pairing_secret();
// Replaces the cached secret (tests; a store that was changed behind the process's back).
void set_connector_pairing_secret_for_test(std::string secret);

// 64 hex digits of fresh randomness.
std::string random_nonce();
// HMAC-SHA-256 of "vek-connector/<role>/<nonce>" under the secret, as lower-case hex.
std::string pairing_proof(std::string_view secret, std::string_view role, std::string_view nonce);
// Constant-time comparison of two proofs.
bool proofs_equal(std::string_view a, std::string_view b);

}  // namespace vek::browser
