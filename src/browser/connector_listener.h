// The connector listener: the loopback WebSocket server the connector extension dials. A
// connection is served only when its peer is a loopback socket owned by this user, its Host
// names the bound port, its Origin is our extension, and both ends prove knowledge of the
// pairing secret; the whole opening must finish within the handshake limit, and only a few
// openings run at once. A paired connection becomes the waiting connector session.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/connector_pairing.h"
#include "core/result.h"

namespace vek::browser {

inline constexpr std::uint16_t kConnectorPorts[] = {47831, 47832, 47833, 47834, 47835};

struct ConnectorOptions {
    std::vector<std::uint16_t> ports{std::begin(kConnectorPorts), std::end(kConnectorPorts)};
    std::chrono::milliseconds handshake_limit{10'000};
    std::size_t max_openings = 4;
};

// Host "127.0.0.1:<port>" or "localhost:<port>" exactly, and the extension's own origin.
bool connector_request_admitted(std::string_view host, std::string_view origin, std::uint16_t port);

// The owner of the TCP connection from peer_port to local_port on the loopback interface, by
// the kernel's socket table (/proc/net/tcp and tcp6).
std::optional<uid_t> loopback_peer_uid(std::uint16_t peer_port, std::uint16_t local_port);

// The application's side of the pairing over an open connection.
Result<void> pair_with_extension(std::string_view secret, const std::function<Result<void>(const std::string&)>& send,
                                 const std::function<Result<std::string>()>& receive);

// Starts the listener once per process (later calls do nothing); answers the bound port.
std::optional<std::uint16_t> ensure_connector_listener();
// A listener of its own, for tests: answers the bound port, or nothing when none was free.
std::optional<std::uint16_t> start_connector_listener(const ConnectorOptions& options);

}  // namespace vek::browser
