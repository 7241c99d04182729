#include "browser/login_cookies.h"

#include "core/native_error.h"
#include "core/url.h"

namespace vek::browser {

namespace {

NativeError not_a_site(const std::string& url) { return invalid_argument("not a site address: " + url); }

std::string host_with_port(const ParsedUrl& u) {
    if (!u.port) return u.host;
    return u.host + ":" + std::to_string(*u.port);
}

}  // namespace

Result<LoginSite> login_site_of(const std::string& url) {
    auto parsed = parse_url(url);
    if (!parsed.ok()) return not_a_site(url);
    const ParsedUrl& u = *parsed;
    if ((u.scheme != "http" && u.scheme != "https") || !u.has_host || u.host.empty()) return not_a_site(url);
    LoginSite site;
    site.host = host_with_port(u);
    // The address itself, rebuilt without user information, then both schemes' roots.
    std::string origin_path = u.scheme + "://" + site.host + u.path;
    auto query_at = u.href.find('?');
    auto fragment_at = u.href.find('#');
    if (u.has_query && query_at != std::string::npos) {
        auto end = fragment_at == std::string::npos || fragment_at < query_at ? std::string::npos : fragment_at;
        origin_path += u.href.substr(query_at, end == std::string::npos ? std::string::npos : end - query_at);
    }
    site.cookie_urls = {origin_path, "https://" + site.host + "/", "http://" + site.host + "/"};
    return site;
}

std::vector<Json> cookie_params_from_cookies(const std::vector<Json>& cookies) {
    static const char* const kCopied[] = {"name", "value", "domain", "path", "secure", "httpOnly"};
    std::vector<Json> out;
    out.reserve(cookies.size());
    for (const auto& cookie : cookies) {
        Json param = Json::object();
        for (const char* key : kCopied) {
            param[key] = cookie.is_object() && cookie.contains(key) ? cookie[key] : Json(nullptr);
        }
        if (cookie.is_object()) {
            auto same_site = cookie.find("sameSite");
            if (same_site != cookie.end() && same_site->is_string()) param["sameSite"] = *same_site;
            auto expires = cookie.find("expires");
            if (expires != cookie.end() && expires->is_number() && expires->get<double>() > 0) param["expires"] = *expires;
        }
        out.push_back(std::move(param));
    }
    return out;
}

}  // namespace vek::browser
