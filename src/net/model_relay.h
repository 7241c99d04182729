// The streaming model relay: the interface hands each model request to model_fetch_start,
// which checks where it may go, injects a gateway's key (the key never reaches the web view),
// sends it and answers the head; model_fetch_read pulls the body one chunk at a time and
// model_fetch_cancel or drop_fetches_of_webview end it early. The window host must call
// drop_fetches_of_webview on every page-load start and after a web process crash.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "net/fetch_client.h"

namespace vek::net {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kFetchHeader = "x-va-fetch";
inline constexpr std::string_view kRequestCancelled = "Request cancelled";

// The request descriptor carried in the "x-va-fetch" header.
struct FetchMeta {
    std::string id;
    std::string url;
    std::string method;
    std::vector<HeaderPair> headers;
    std::optional<std::string> gateway;
    std::optional<std::string> auth;
};

// Where requests without a gateway may go: each prefix ends in "/".
const std::vector<std::string>& model_fetch_allowed_origins();

Result<void> require_main_window(std::string_view label);
bool is_credential_header(std::string_view name);
// The descriptor from its JSON text (object, or array of the fields in order); nullopt if malformed.
std::optional<FetchMeta> parse_fetch_meta(std::string_view text);

// Cancels and removes every relayed request the web view owns.
void drop_fetches_of_webview(std::string_view label);

// Test hooks.
std::size_t model_fetch_registry_size();
void model_fetch_registry_poison_for_test();
void model_fetch_registry_reset_for_test();

}  // namespace vek::net
