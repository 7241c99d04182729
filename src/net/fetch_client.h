// The relay's HTTP client: libcurl multi on one I/O thread, streaming each response body one
// chunk at a time (a waiting read is answered from the I/O thread; a chunk nobody waits for
// holds what arrives meanwhile up to a cap, then the transfer pauses), explicit proxy or
// none (never one picked up from the environment), no content decoding, redirects followed
// by hand so that each hop is checked and credentials never cross to another origin.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "net/cancel_signal.h"

namespace vek::net {

using HeaderPair = std::pair<std::string, std::string>;

inline constexpr int kMaxRedirects = 10;
inline constexpr long kConnectTimeoutMs = 30000;
inline constexpr std::size_t kMaxCachedClients = 8;
// The most a waiting chunk grows to while its reader is busy: curl hands the body over in
// 16 KiB pieces, and a read per piece would make a long body cost a round trip per 16 KiB.
inline constexpr std::size_t kMaxChunkBytes = 256 * 1024;

struct RelayRequest {
    std::string method;
    std::string url;
    std::vector<HeaderPair> headers;  // sent in order; validated before anything is sent
    std::string body;                 // empty: no body at all
    // Asked for every redirect target; an error refuses the hop and fails the request.
    std::function<Result<void>(const std::string& next_url)> allow_redirect;
};

struct ResponseHead {
    int status = 0;
    std::vector<HeaderPair> headers;  // lower-case names; values of printable ASCII or TAB only
};

enum class HeadOutcome { Head, Failed, Cancelled };
enum class ReadOutcome { Chunk, End, Failed, Cancelled };

struct Transfer;

// A response in flight. Destroying it stops the transfer and closes its connection.
class StreamingResponse {
public:
    explicit StreamingResponse(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
    ~StreamingResponse();
    StreamingResponse(const StreamingResponse&) = delete;
    StreamingResponse& operator=(const StreamingResponse&) = delete;

    // Waits for the head, a failure (text in `error`) or the cancel signal.
    HeadOutcome wait_head(const CancelReceiver& cancel, ResponseHead& head, std::string& error);
    // Calls `done` once with the next chunk, the end, a failure (its text) or Cancelled: at
    // once when one is ready, else on the relay's I/O thread as it arrives (a cancel's from the
    // async pool, since cancels fire under the caller's locks). No thread waits meanwhile.
    // `done` may destroy this response; it must not call back into it.
    using ChunkDone = std::function<void(ReadOutcome, std::string)>;
    void next_chunk(const CancelReceiver& cancel, ChunkDone done);

private:
    std::shared_ptr<Transfer> transfer_;
};

// One client configuration: the proxy for every scheme, or none.
class FetchClient {
public:
    explicit FetchClient(std::optional<std::string> proxy) : proxy_(std::move(proxy)) {}
    const std::optional<std::string>& proxy() const { return proxy_; }
    // Sends the request; the head and body arrive through the response.
    Result<std::unique_ptr<StreamingResponse>> send(RelayRequest request) const;

private:
    std::optional<std::string> proxy_;
};

// The cached client for a proxy (absent: direct). Refuses a proxy curl cannot use.
Result<std::shared_ptr<const FetchClient>> build_fetch_client(const std::optional<std::string>& proxy);
std::size_t fetch_client_cache_size();
// "proxy address is unusable (<address>): <why>" for an address curl cannot use as a proxy.
Result<void> check_proxy_usable(const std::string& proxy);
void fetch_client_cache_clear_for_test();

// Token characters of RFC 9110 (method names and header names).
bool is_http_token(std::string_view text);
// No byte below 0x20 other than TAB, and no 0x7F.
bool is_valid_header_value(std::string_view value);
// The standard reason phrase of a status code, or "".
std::string_view reason_phrase(int status);

}  // namespace vek::net
