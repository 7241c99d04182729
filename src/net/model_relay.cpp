#include "net/model_relay.h"

#include <cstring>
#include <future>
#include <map>
#include <memory>

#include "app/build_settings.h"
#include "app/gateway/gateway_registry.h"
#include "core/guarded.h"
#include "core/text.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "net/proxy.h"

namespace vek::net {

namespace {

constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
constexpr std::string_view kNotMain = "model_fetch is only available to the main window";
constexpr std::string_view kNotReady = "response is not ready or is already being read";
constexpr std::uint8_t kChunkMark = 0x00;
constexpr std::uint8_t kEndMark = 0x01;
// A gateway's error answer is read whole so that its key can be masked; a longer one is cut.
constexpr std::size_t kMaxErrorBodyBytes = 1024 * 1024;
constexpr int kFirstErrorStatus = 400;

struct ModelFetchEntry {
    std::unique_ptr<StreamingResponse> response;  // empty until the head arrived, and while a read holds it
    std::string owner;
    CancelSender cancel;
    // A body already read whole (a gateway's error, its key masked): served from here, then the end.
    std::optional<std::string> buffered;
};

using Registry = std::map<std::string, ModelFetchEntry>;

Guarded<Registry>& registry() {
    // Never destroyed: reads on pool threads may still be waiting while the process exits.
    static auto* r = new Guarded<Registry>(std::string(kPoisoned));  // NOLINT: process lifetime
    return *r;
}

// Fires the entry's signal and destroys it (closing its connection).
void cancel_entry(Registry& reg, Registry::iterator it) {
    it->second.cancel.cancel();
    reg.erase(it);
}

// Removes the id's entry when it is still the one this call registered: a later start that
// reused the id owns the entry now and must not lose it to our failure.
void remove_own_entry(const std::string& id, const CancelReceiver& mine) {
    (void)registry().with([&](Registry& reg) {
        auto it = reg.find(id);
        if (it != reg.end() && it->second.cancel.state() == mine.state()) reg.erase(it);
    });
}

bool printable_ascii_or_tab(std::string_view text) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

std::optional<std::string> opt_text(const Json& v) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) throw std::invalid_argument("not a string");
    return v.get<std::string>();
}

std::vector<HeaderPair> header_pairs(const Json& v) {
    if (!v.is_array()) throw std::invalid_argument("headers");
    std::vector<HeaderPair> out;
    for (const auto& pair : v) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
            throw std::invalid_argument("header pair");
        }
        out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
}

FetchMeta meta_from_json(const Json& j) {
    FetchMeta m;
    if (j.is_object()) {
        m.id = j.at("id").get<std::string>();
        m.url = j.at("url").get<std::string>();
        m.method = j.at("method").get<std::string>();
        if (auto it = j.find("headers"); it != j.end()) m.headers = header_pairs(*it);
        if (auto it = j.find("gateway"); it != j.end()) m.gateway = opt_text(*it);
        if (auto it = j.find("auth"); it != j.end()) m.auth = opt_text(*it);
        return m;
    }
    if (!j.is_array() || j.size() < 3 || j.size() > 6) throw std::invalid_argument("shape");
    m.id = j[0].get<std::string>();
    m.url = j[1].get<std::string>();
    m.method = j[2].get<std::string>();
    if (j.size() > 3) m.headers = header_pairs(j[3]);
    if (j.size() > 4) m.gateway = opt_text(j[4]);
    if (j.size() > 5) m.auth = opt_text(j[5]);
    return m;
}

// The payload: raw bytes, JSON null (empty) or a JSON list of byte values.
Result<std::string> request_body(const ipc::Call& call) {
    if (call.body) return std::string(call.body->begin(), call.body->end());
    if (call.args.is_null()) return std::string();
    ipc::Bytes bytes;
    if (ipc::ArgDecoder<ipc::Bytes>::decode(call.args, bytes)) {
        return bare_error("model_fetch_start expects a byte body");
    }
    return std::string(bytes.begin(), bytes.end());
}

struct Destination {
    std::string url;
    std::optional<std::string> proxy;
    std::optional<HeaderPair> auth_header;
    std::string key;  // the gateway key sent, to be masked in its error answers
};

Result<Destination> destination_of(const FetchMeta& meta) {
    if (!meta.gateway) {
        bool allowed = false;
        for (const auto& prefix : model_fetch_allowed_origins()) allowed = allowed || meta.url.starts_with(prefix);
        if (!allowed) return bare_error("url is not allowed: " + meta.url);
        return Destination{meta.url, effective_proxy_url(), std::nullopt};
    }
    // Only a request that carries no credential may go without a key.
    auto need = meta.auth && *meta.auth == "none" ? app::KeyNeed::NotSent : app::KeyNeed::Required;
    auto route = app::resolve_gateway_route(*meta.gateway, meta.url, effective_proxy_url, need);
    if (!route) return std::move(route).take_error();
    auto header = app::gateway_auth_header(meta.auth, route->key);
    if (!header) return std::move(header).take_error();
    return Destination{route->url, route->proxy, *header, route->key};
}

bool is_framing_header(std::string_view name) {
    std::string lower = to_lower_ascii(name);
    return lower == "content-length" || lower == "transfer-encoding";
}

RelayRequest build_request(const FetchMeta& meta, const Destination& dest, std::string body) {
    RelayRequest req;
    req.method = meta.method;
    req.url = dest.url;
    for (const auto& h : meta.headers) {
        if (meta.gateway && is_credential_header(h.first)) continue;
        // The client frames the body itself; a caller's length would desync a pooled connection.
        if (is_framing_header(h.first)) continue;
        req.headers.push_back(h);
    }
    if (dest.auth_header) req.headers.push_back(*dest.auth_header);
    req.body = std::move(body);
    if (meta.gateway) {
        // A gateway request may only be redirected to places its route allows.
        std::string gateway = *meta.gateway;
        auto need = meta.auth && *meta.auth == "none" ? app::KeyNeed::NotSent : app::KeyNeed::Required;
        req.allow_redirect = [gateway, need](const std::string& next) -> Result<void> {
            auto route = app::resolve_gateway_route(gateway, next, [] { return std::optional<std::string>(); }, need);
            if (!route) return std::move(route).take_error();
            return {};
        };
    }
    return req;
}

OrderedJson head_json(const ResponseHead& head) {
    OrderedJson headers = OrderedJson::array();
    for (const auto& [n, v] : head.headers) headers.push_back({n, v});
    OrderedJson out = OrderedJson::object();
    out["status"] = head.status;
    out["statusText"] = std::string(reason_phrase(head.status));
    out["headers"] = std::move(headers);
    return out;
}

// A checked request, ready to be registered and sent.
struct PreparedFetch {
    FetchMeta meta;
    Destination dest;
    std::string body;
};

// The checks of a start, in order, before anything is registered.
Result<PreparedFetch> prepare_fetch(const ipc::Call& call) {
    if (auto main = require_main_window(call.label); !main) return std::move(main).take_error();
    auto header = call.headers.find(std::string(kFetchHeader));
    if (header == call.headers.end() || !printable_ascii_or_tab(header->second)) {
        return bare_error("missing x-va-fetch header");
    }
    auto meta = parse_fetch_meta(header->second);
    if (!meta) return bare_error("malformed x-va-fetch header");
    auto dest = destination_of(*meta);
    if (!dest) return std::move(dest).take_error();
    auto body = request_body(call);
    if (!body) return std::move(body).take_error();
    if (!is_http_token(meta->method)) return bare_error("invalid method");
    return PreparedFetch{std::move(*meta), std::move(*dest), std::move(*body)};
}

// The next chunk, the end, a failure or a cancel, waited for on this (blocking) thread.
std::pair<ReadOutcome, std::string> next_chunk_now(StreamingResponse& response, const CancelReceiver& cancel) {
    // Shared with the callback: it may still be inside set_value when this thread wakes.
    auto done = std::make_shared<std::promise<std::pair<ReadOutcome, std::string>>>();
    auto answer = done->get_future();
    response.next_chunk(cancel, [done](ReadOutcome outcome, std::string data) {
        done->set_value({outcome, std::move(data)});
    });
    return answer.get();
}

// A gateway's error answer, read whole (cut at the bound) with the key masked, as its header
// values are: an upstream that quotes the credential it was sent never shows it to the page.
// A failed read fails the start.
Result<std::string> masked_error_body(StreamingResponse& response, const CancelReceiver& cancel,
                                      std::string_view key) {
    std::string body;
    for (;;) {
        auto [outcome, data] = next_chunk_now(response, cancel);
        if (outcome == ReadOutcome::Cancelled) return bare_error(std::string(kRequestCancelled));
        if (outcome == ReadOutcome::Failed) return bare_error(std::move(data));
        if (outcome == ReadOutcome::End) break;
        body += data;
        if (body.size() >= kMaxErrorBodyBytes) {
            body.resize(kMaxErrorBodyBytes);
            break;
        }
    }
    return app::mask_gateway_key(body, key);
}

bool masks_error_body(const PreparedFetch& fetch, const ResponseHead& head) {
    return fetch.meta.gateway && !fetch.dest.key.empty() && head.status >= kFirstErrorStatus;
}

// Stores the response in the start's own entry, or ends the entry when the start failed.
Result<OrderedJson> settle_start(const std::string& id, const CancelReceiver& mine, HeadOutcome outcome,
                                 const ResponseHead& head, const std::string& error,
                                 std::unique_ptr<StreamingResponse>& response,
                                 std::optional<std::string> buffered = std::nullopt) {
    return registry().with([&](Registry& reg) -> Result<OrderedJson> {
        auto it = reg.find(id);
        // Only our own entry: a later start under the same id replaced ours and owns it now.
        bool ours = it != reg.end() && it->second.cancel.state() == mine.state();
        if (outcome != HeadOutcome::Head) {
            if (ours) reg.erase(it);
            return bare_error(outcome == HeadOutcome::Cancelled ? std::string(kRequestCancelled) : error);
        }
        if (!ours) return bare_error(std::string(kRequestCancelled));
        if (buffered) {
            it->second.buffered = std::move(buffered);
        } else {
            it->second.response = std::move(response);
        }
        return head_json(head);
    });
}

Result<OrderedJson> model_fetch_start(const ipc::Call& call) {
    auto prepared = prepare_fetch(call);
    if (!prepared) return std::move(prepared).take_error();
    auto& [meta, dest, body] = *prepared;

    CancelSender sender;
    CancelReceiver receiver(sender.state());
    auto registered = registry().with([&](Registry& reg) {
        // A request registered under the same id is replaced, which cancels it.
        reg.insert_or_assign(meta.id, ModelFetchEntry{nullptr, call.label, std::move(sender)});
    });
    if (!registered) return std::move(registered).take_error();

    auto client = build_fetch_client(dest.proxy);
    if (!client) {
        remove_own_entry(meta.id, receiver);
        return std::move(client).take_error();
    }
    auto response = (*client)->send(build_request(meta, dest, std::move(body)));
    if (!response) {
        remove_own_entry(meta.id, receiver);
        return std::move(response).take_error();
    }
    ResponseHead head;
    std::string error;
    HeadOutcome outcome = (*response)->wait_head(receiver, head, error);
    // When the start does not keep it, the response is dropped here, outside the lock.
    std::unique_ptr<StreamingResponse> held = std::move(*response);
    if (outcome == HeadOutcome::Head && masks_error_body(*prepared, head)) {
        auto masked = masked_error_body(*held, receiver, dest.key);
        if (!masked) {
            remove_own_entry(meta.id, receiver);
            return std::move(masked).take_error();
        }
        for (auto& header : head.headers) header.second = app::mask_gateway_key(header.second, dest.key);
        return settle_start(meta.id, receiver, outcome, head, error, held, std::move(*masked));
    }
    return settle_start(meta.id, receiver, outcome, head, error, held);
}

// Ends a read (its step after the wait): the chunk is answered only while the entry is still
// the one the read took the response from; every other outcome removes the entry.
Result<ipc::Bytes> settle_read(const std::string& id, const std::shared_ptr<CancelState>& mine, ReadOutcome outcome,
                               std::string data, std::unique_ptr<StreamingResponse>& response) {
    return registry().with([&](Registry& reg) -> Result<ipc::Bytes> {
        auto it = reg.find(id);
        bool ours = it != reg.end() && it->second.cancel.state() == mine;
        if (outcome == ReadOutcome::Chunk && ours) {
            it->second.response = std::move(response);
            ipc::Bytes out(data.size() + 1);
            std::memcpy(out.data(), data.data(), data.size());
            out.back() = kChunkMark;
            return out;
        }
        if (ours) reg.erase(it);
        switch (outcome) {
            case ReadOutcome::End: return ipc::Bytes{kEndMark};
            case ReadOutcome::Failed: return bare_error(std::move(data));
            default: return bare_error(std::string(kRequestCancelled));
        }
    });
}

// The answer of a read of a body held whole: the body as one chunk, then the end (which ends
// the entry); nullopt when the entry streams its body.
std::optional<Result<ipc::Bytes>> take_buffered(const std::string& id) {
    auto taken = registry().with([&](Registry& reg) -> std::optional<Result<ipc::Bytes>> {
        auto it = reg.find(id);
        if (it == reg.end() || !it->second.buffered) return std::nullopt;
        std::string data = std::move(*it->second.buffered);
        if (data.empty()) {
            reg.erase(it);
            return Result<ipc::Bytes>(ipc::Bytes{kEndMark});
        }
        it->second.buffered = std::string();
        ipc::Bytes out(data.size() + 1);
        std::memcpy(out.data(), data.data(), data.size());
        out.back() = kChunkMark;
        return Result<ipc::Bytes>(std::move(out));
    });
    if (!taken) return Result<ipc::Bytes>(bare_error(taken.error()));
    return std::move(*taken);
}

// Answers through `respond` once the next chunk, the end, a failure or a cancel is known; the
// waiting holds no thread.
void model_fetch_read(const ipc::Call& call, const std::string& id, ipc::Responder respond) {
    auto refuse = [&](std::string text) { respond(ipc::Answer(Result<ipc::Bytes>(bare_error(std::move(text))))); };
    if (auto main = require_main_window(call.label); !main) return refuse(main.error());
    auto receiver = registry().with([&](Registry& reg) -> Result<std::shared_ptr<CancelState>> {
        auto it = reg.find(id);
        if (it == reg.end()) return bare_error(std::string(kRequestCancelled));
        return it->second.cancel.state();
    });
    if (!receiver) return refuse(receiver.error());
    if (auto buffered = take_buffered(id)) return respond(ipc::Answer(std::move(*buffered)));
    CancelReceiver cancel(*receiver);
    auto taken = registry().with([&](Registry& reg) -> Result<std::unique_ptr<StreamingResponse>> {
        auto it = reg.find(id);
        if (it == reg.end()) return bare_error(std::string(kRequestCancelled));
        if (!it->second.response) return bare_error(std::string(kNotReady));
        return std::move(it->second.response);
    });
    if (!taken) return refuse(taken.error());
    // Shared only so that the callback stays copyable; the read is its one owner.
    auto held = std::make_shared<std::unique_ptr<StreamingResponse>>(std::move(*taken));
    StreamingResponse& response = **held;
    response.next_chunk(cancel, [id, mine = cancel.state(), held, respond](ReadOutcome outcome, std::string data) {
        auto answer = settle_read(id, mine, outcome, std::move(data), *held);
        // A response the entry did not take back is closed here, before the answer goes out.
        held->reset();
        respond(ipc::Answer(std::move(answer)));
    });
}

void model_fetch_cancel(const std::string& id) {
    (void)registry().with([&](Registry& reg) {
        if (auto it = reg.find(id); it != reg.end()) cancel_entry(reg, it);
    });
}

}  // namespace

const std::vector<std::string>& model_fetch_allowed_origins() {
    static const std::vector<std::string> origins = {
        "https://" + std::string(app::kSiteHost) + "/",
        "https://" + std::string(app::kApiHost) + "/",
        std::string(app::kLocalOrigin) + "/",
        "http://localhost:7001/",
        std::string(app::kDevLanOrigin) + "/",
    };
    return origins;
}

Result<void> require_main_window(std::string_view label) {
    if (label != kMainWindowLabel) return bare_error(std::string(kNotMain));
    return {};
}

bool is_credential_header(std::string_view name) {
    std::string lower = to_lower_ascii(name);
    return lower == "authorization" || lower == "x-api-key" || lower == "x-goog-api-key" ||
           (lower.size() > 4 && lower.starts_with("x-va-"));
}

std::optional<FetchMeta> parse_fetch_meta(std::string_view text) {
    try {
        return meta_from_json(Json::parse(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void drop_fetches_of_webview(std::string_view label) {
    (void)registry().with([&](Registry& reg) {
        for (auto it = reg.begin(); it != reg.end();) {
            auto next = std::next(it);
            if (it->second.owner == label) cancel_entry(reg, it);
            it = next;
        }
    });
}

std::size_t model_fetch_registry_size() {
    auto size = registry().with_even_if_poisoned([](Registry& reg) { return reg.size(); });
    return size;
}

void model_fetch_registry_poison_for_test() { registry().poison_for_test(); }

void model_fetch_registry_reset_for_test() {
    registry().with_even_if_poisoned([](Registry& reg) { reg.clear(); });
}

}  // namespace vek::net

namespace vek {

// vek:registrar register_model_relay_commands
void register_model_relay_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    using ipc::Answer;
    table.add_blocking("model_fetch_start",
              [](const ipc::Args& a) -> Answer { return Answer(net::model_fetch_start(a.call())); });
    table.add_deferred("model_fetch_read", ipc::Mode::Async, [](const ipc::Args& a, ipc::Responder respond) {
        auto id = a.str("id");
        net::model_fetch_read(a.call(), id, std::move(respond));
    });
    table.add("model_fetch_cancel", ipc::Mode::Sync, [](const ipc::Args& a) -> Answer {
        net::model_fetch_cancel(a.str("id"));
        return Answer::null();
    });
}

}  // namespace vek
