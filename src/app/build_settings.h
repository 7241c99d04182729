// Deployment settings of the build: backend origins, relay domain and update key.
// One place, so a deployment changes them without touching code that uses them.
#pragma once

#include <string_view>

namespace vek::app {

inline constexpr std::string_view kProductName = "Vek Agent";
inline constexpr std::string_view kPackageName = "vek-agent-desktop";
inline constexpr std::string_view kAppVersion = VEK_APP_VERSION;
inline constexpr std::string_view kIdentifier = "com.brumsko.vekagent";
inline constexpr std::string_view kArch = "x86_64";

// Production site and its API host.
inline constexpr std::string_view kSiteHost = "vekagent.brumsko.com";
inline constexpr std::string_view kApiHost = "api.vekagent.brumsko.com";
// Where the backend's relay nodes live.
inline constexpr std::string_view kRelayDomain = "relay.vekagent.brumsko.com";
// Development backends: one on the local network, one on loopback.
inline constexpr std::string_view kDevLanOrigin = "http://192.168.10.20:10088";
inline constexpr std::string_view kDevLanHostPort = "192.168.10.20:10088";
inline constexpr std::string_view kLocalOrigin = "http://127.0.0.1:7001";

}  // namespace vek::app
