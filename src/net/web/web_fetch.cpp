/*
 * Serves the agents' requests for a page, an image, raw bytes or the end of a link's redirects.
 * The page and image fetches validate the URL, build a client and hand redirect_walk callbacks
 * that fill their locals: on_head judges the content type before any body is read, on_data
 * collects pieces up to the cap. Those locals are judged only once the walk has returned.
 * web_resolve_url runs its own redirect loop, since it needs heads alone. The registrar at the end
 * turns results into command answers.
 */
#include "net/web/web_fetch.h"

#include "core/text.h"
#include "ipc/command_table.h"
#include "ipc/plugins.h"
#include "net/web/web_client.h"

namespace vek::net {

namespace {

// Gives the first character that is not white space, or "" for an empty or blank body: substr at i
// == size() is allowed and yields nothing.
std::string html_start_trimmed(std::string_view body) {
    std::size_t i = 0;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r' ||
                               body[i] == '\f' || body[i] == '\v')) {
        ++i;
    }
    return std::string(body.substr(i, 1));
}

}  // namespace

Result<OrderedJson> web_fetch(const std::string& url, bool allow_local, std::optional<std::uint64_t> max_bytes) {
    // A caller can lower the cap but not raise it: 50 MiB asked for becomes 10 MiB.
    std::uint64_t cap = max_bytes ? std::min(*max_bytes, kDefaultReadCap) : kDefaultReadCap;
    auto start = validate_fetch_url(url);
    if (!start) return std::move(start).take_error();
    auto client = http_client_build();
    if (!client) return std::move(client).take_error();

    std::string kept;
    kept.reserve(static_cast<std::size_t>(cap));  // no growth past the cap while reading
    std::uint64_t seen = 0;
    std::optional<std::uint64_t> declared;
    std::string content_type;
    bool not_text = false;
    WalkOptions opts;
    opts.allow_local = allow_local;
    opts.headers = {{"Accept", std::string(kPageAccept)}, {"Accept-Language", std::string(kPageAcceptLanguage)}};
    opts.stop_before = [](const ParsedUrl& current, const ParsedUrl& target) { return current.host != target.host; };
    opts.on_head = [&](const WebHead& head) {
        content_type = printable_header(head, "content-type");
        if (!is_text_content_type(content_type)) {
            not_text = true;
            return BodyAction::Skip;
        }
        declared = head.plain_length();
        return BodyAction::Read;
    };
    opts.on_data = [&](std::string_view piece) {
        // seen counts whole pieces while kept is cut at the cap. With a cap of 100 and two pieces
        // of 60 bytes, kept grows to 60, then 100, and seen reaches 120, which ends the read. A
        // body of exactly 100 bytes does not count as truncated.
        seen += piece.size();
        if (kept.size() < cap) kept.append(piece.substr(0, static_cast<std::size_t>(cap - kept.size())));
        // Past the cap nothing more is read: the rest would only be counted.
        return seen <= cap;
    };
    auto walked = redirect_walk(*client, *start, opts);
    if (!walked) return std::move(walked).take_error();

    OrderedJson out;
    out["url"] = start->href;
    out["finalUrl"] = walked->url.href;
    // The other host was not asked, so there is no page to report: the status is the redirect's
    // own, and the target goes to the caller.
    if (walked->stopped_target) {
        out["status"] = walked->outcome.head.status;
        out["contentType"] = "";
        out["body"] = "";
        out["bytes"] = 0;
        out["truncated"] = false;
        out["isHtml"] = false;
        out["crossHostRedirect"] = walked->stopped_target->href;
        return out;
    }
    if (not_text) {
        return not_supported("not text content (Content-Type: " + content_type +
                             "); this tool only reads web pages and text. Download binaries with run_shell instead");
    }
    bool truncated = seen > cap;
    // With a cap of 100 and 120 bytes seen, a declared 5000 is reported as 5000; with no declared
    // length, or one below 120, the answer says 120.
    std::uint64_t total = truncated ? std::max(declared.value_or(seen), seen) : seen;
    // Valid text (nearly every page) becomes the answer's body as it is: a second copy of a
    // large body would double the call's peak memory.
    std::string body = is_valid_utf8(kept) ? std::move(kept) : utf8_lossy(kept);
    // After utf8_lossy the old buffer would still hold the whole reserved cap, and clear() would
    // keep it. A cut at the cap can split a multi-byte character, so valid pages take that path
    // too.
    std::string().swap(kept);
    // The body's first visible character counts only when the Content-Type is missing or
    // unprintable, so text/plain that starts with "<" is not taken for HTML.
    bool is_html = to_lower_ascii(content_type).find("html") != std::string::npos ||
                   (content_type.empty() && html_start_trimmed(body) == "<");
    out["status"] = walked->outcome.head.status;
    out["contentType"] = content_type;
    out["body"] = std::move(body);
    out["bytes"] = total;
    out["truncated"] = truncated;
    out["isHtml"] = is_html;
    out["crossHostRedirect"] = nullptr;
    return out;
}

Result<std::string> web_fetch_image(const std::string& url, std::optional<std::uint64_t> max_bytes,
                                    bool allow_local) {
    std::uint64_t cap = max_bytes ? std::min(*max_bytes, kImageCap) : kImageCap;
    auto start = validate_fetch_url(url);
    if (!start) return std::move(start).take_error();
    auto client = http_client_build();
    if (!client) return std::move(client).take_error();

    CappedBody body(cap);
    std::string content_type;
    bool not_image = false;
    WalkOptions opts;
    opts.headers = {{"Accept", "image/*"}};
    opts.allow_local = allow_local;
    opts.on_head = [&](const WebHead& head) {
        content_type = printable_header(head, "content-type");
        if (!is_image_content_type(content_type)) {
            not_image = true;
            return BodyAction::Skip;
        }
        return body.on_head(head);
    };
    opts.on_data = [&](std::string_view piece) { return body.on_data(piece); };
    auto walked = redirect_walk(*client, *start, opts);
    if (!walked) return std::move(walked).take_error();
    // Must come before over(): a skipped transfer did not end whole, so over() would report a
    // wrong type as an oversized image.
    if (not_image) {
        return not_supported("not image content (Content-Type: " + (content_type.empty() ? "unknown" : content_type) +
                             ")");
    }
    if (body.over(*walked)) {
        return bare_error("image is too large (" + body.too_large_text() + ")");
    }
    if (body.text().empty()) return bare_error("the image response is empty");
    return std::move(body.text());
}

Result<std::string> web_resolve_url(const std::string& url, bool allow_local) {
    auto start = validate_fetch_url(url);
    if (!start) return std::move(start).take_error();
    auto client = http_client_build();
    if (!client) return std::move(client).take_error();
    ParsedUrl current = *start;
    std::vector<WebHeader> accept = {{"Accept", std::string(kPageAccept)}};
    // current is captured by reference, so each call goes to the hop the loop has reached; vetted
    // must be the guard's result for that same URL.
    auto send = [&](const std::string& method, std::vector<WebHeader> headers, const VettedHost& vetted) {
        WebRequest req;
        req.method = method;
        req.url = current;
        req.headers = std::move(headers);
        req.vetted = vetted;
        req.on_head = [](const WebHead&) { return BodyAction::Skip; };  // no body is ever read
        return send_web_request(*client, std::move(req));
    };
    // At most 11 hops, of one or two requests each. Running out is no error: after an eleventh
    // redirect the result is its target, itself not requested.
    for (int hop = 0; hop <= kMaxWebRedirects; ++hop) {
        auto vetted = guard_public_host(current, allow_local);
        if (!vetted) return std::move(vetted).take_error();
        auto head = send("HEAD", accept, *vetted);
        if (!head) return std::move(head).take_error();
        int status = head->head.status;
        // Some servers refuse HEAD, with 405 for example, though GET works. The retry asks for one
        // byte and reuses this hop's vetted addresses; if it also fails with a status, the current
        // URL is still the answer.
        if (status < 200 || status > 399) {
            auto ranged = accept;
            ranged.emplace_back("Range", "bytes=0-0");
            head = send("GET", std::move(ranged), *vetted);
            if (!head) return std::move(head).take_error();
            status = head->head.status;
        }
        if (status < 300 || status > 399) break;
        auto loc = usable_location(head->head);
        if (!loc) break;
        auto target = resolve_location(current, *loc);
        if (!target) return bare_error("redirect target cannot be parsed: " + target.error());
        current = upgrade_to_https(*target);
    }
    return current.href;
}

}  // namespace vek::net

namespace vek {

namespace {
ipc::Answer bytes_answer(Result<std::string> body) {
    if (!body) return ipc::Answer::error(body.error());
    return ipc::Answer::bytes(ipc::Bytes(body->begin(), body->end()));
}
}  // namespace

// vek:registrar register_web_fetch_commands
void register_web_fetch_commands(ipc::CommandTable& table, ipc::PluginRouter&) {
    using ipc::Answer;
    table.add_blocking("web_fetch", [](const ipc::Args& a) -> Answer {
        auto url = a.str("url");
        // Only this command reads allowLocal; the image, byte and link commands leave it at its
        // default of false.
        auto allow_local = a.opt<bool>("allowLocal").value_or(false);
        auto max_bytes = a.opt<std::uint64_t>("maxBytes");
        return Answer(net::web_fetch(url, allow_local, max_bytes));
    });
    table.add_blocking("web_fetch_image", [](const ipc::Args& a) -> Answer {
        auto url = a.str("url");
        auto max_bytes = a.opt<std::uint64_t>("maxBytes");
        return bytes_answer(net::web_fetch_image(url, max_bytes));
    });
    table.add_blocking("web_fetch_bytes", [](const ipc::Args& a) -> Answer {
        auto url = a.str("url");
        auto max_bytes = a.opt<std::uint64_t>("maxBytes");
        auto timeout_ms = a.opt<std::uint64_t>("timeoutMs");
        return bytes_answer(net::read_limited_response(url, max_bytes, timeout_ms));
    });
    table.add_blocking("web_resolve_url", [](const ipc::Args& a) -> Answer {
        auto url = a.str("url");
        auto final_url = net::web_resolve_url(url);
        if (!final_url) return Answer::error(final_url.error());
        return Answer::json(Json(*final_url));
    });
    // Answers without touching the network; a missing host comes back as "".
    table.add_blocking("local_network_probe", [](const ipc::Args& a) -> Answer {
        auto host = a.opt_str("host");
        (void)a.opt<std::uint16_t>("port");  // accepted, and of no use on this platform
        OrderedJson out;
        out["state"] = "unsupported";
        out["host"] = host.value_or("");
        return Answer::ordered(out);
    });
}

}  // namespace vek
