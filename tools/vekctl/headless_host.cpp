/*
 * Appends application events to a JSON Lines file, one complete record per event. emit builds the
 * record in a local string: append_json walks the payload recursively and hands keys and text to
 * append_json_string for quoting. The file opens once in the constructor and stays open until the
 * host is destroyed. receive_desktop_events registers the same host with the desktop shell.
 */
#include "headless_host.h"

#include "app/desktop/desktop_shell.h"
#include "core/text.h"

namespace vek::ctl {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A JSON string exactly as json_dump writes it, without going through the library's
// character-by-character serializer: output chunks of many kilobytes pass here per event.
void append_json_string(std::string& out, std::string_view s) {
    // Pure ASCII is already valid UTF-8, so the common case skips the validity check.
    bool plain_ascii = true;
    for (unsigned char c : s) {
        if (c >= 0x80) {
            plain_ascii = false;
            break;
        }
    }
    // Invalid UTF-8 gets the library's replacement handling.
    if (!plain_ascii && !is_valid_utf8(s)) {
        out += json_dump(Json(std::string(s)));
        return;
    }
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    std::size_t run = 0;  // start of the bytes copied as they are
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the pending plain bytes in one go, then restarts the run after this byte: with a
        // newline at index 2 of a five-byte string, bytes 0 and 1 are copied and run becomes 3.
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Only bytes below 0x20 get here, so two hex digits are enough: 0x1f ends in 1f.
            out += "\\u00";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void append_json(std::string& out, const Json& value) {
    if (value.is_string()) {
        append_json_string(out, value.get_ref<const std::string&>());
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) out += ',';
            first = false;
            append_json_string(out, key);
            out += ':';
            append_json(out, item);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            append_json(out, item);
        }
        out += ']';
    } else {
        // Numbers, booleans and null hold no long text, so the library writes them.
        out += json_dump(value);
    }
}

}  // namespace

HeadlessHost::HeadlessHost(std::string events_path) {
    // Append mode keeps existing records, and e stops programs started later from inheriting the
    // descriptor. If events_ stays null, emit does nothing.
    if (!events_path.empty()) events_ = std::fopen(events_path.c_str(), "ae");
}

HeadlessHost::~HeadlessHost() {
    if (events_) std::fclose(events_);
}

void HeadlessHost::emit(std::string_view event, const Json& payload) {
    if (!events_ || !is_valid_event_name(event)) return;
    // {"event":…,"payload":…} written straight from the payload, which is not copied.
    std::string text = "{\"event\":";
    append_json_string(text, event);
    text += ",\"payload\":";
    append_json(text, payload);
    text += "}\n";
    // Held for the write and flush together, so records from different threads cannot interleave.
    std::lock_guard lock(mu_);
    std::fwrite(text.data(), 1, text.size(), events_);
    // The runner leaves through _Exit, which need not flush stdio buffers.
    std::fflush(events_);
}

void receive_desktop_events(const std::shared_ptr<HeadlessHost>& host) { app::install_desktop_shell({nullptr, host}); }

}  // namespace vek::ctl
