/*
 * Turns a request for the preview scheme into a response for WebKit: it asks the app layer for the
 * answer by path, then wraps body, status and headers in GLib and libsoup objects.
 * register_preview_scheme must run on a context before serve_preview can be called for it.
 * serve_preview finishes each request within the callback.
 */
#include "host/preview_scheme_host.h"

#include <memory>
#include <string>

#include "app/preview/preview_scheme.h"

namespace vek::host {
namespace {

void serve_preview(WebKitURISchemeRequest* request, gpointer) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    auto answer = app::answer_preview_request(raw_path ? raw_path : "", app::preview_store(),
                                              app::embedded_preview_assets());
    // Taken before the move below, which leaves the body's content unspecified.
    auto size = static_cast<gint64>(answer.body.size());
    // WebKit may read the stream after this function has returned, so the bytes live in a heap
    // string that GBytes deletes with its last reference.
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, as the response does to the stream, so the
    // local ones are dropped.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    std::string type(answer.content_type);
    std::string cache(answer.cache_control);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", cache.c_str());
    soup_message_headers_append(headers, std::string(app::kNoSniffHeader).c_str(), std::string(app::kNoSniffValue).c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", app::preview_content_security_policy().c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

void register_preview_scheme(WebKitWebContext* context) {
    std::string scheme(app::kPreviewScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_preview, nullptr, nullptr);
    // A secure scheme, so our secure pages may frame it; not CORS-enabled, so no other origin reads it.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
}

}  // namespace vek::host
