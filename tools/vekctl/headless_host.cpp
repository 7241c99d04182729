#include "headless_host.h"

namespace vek::ctl {

HeadlessHost::HeadlessHost(std::string events_path) {
    if (!events_path.empty()) events_ = std::fopen(events_path.c_str(), "ae");
}

HeadlessHost::~HeadlessHost() {
    if (events_) std::fclose(events_);
}

void HeadlessHost::emit(std::string_view event, const Json& payload) {
    if (!events_ || !is_valid_event_name(event)) return;
    Json line = {{"event", std::string(event)}, {"payload", payload}};
    std::string text = json_dump(line) + "\n";
    std::lock_guard lock(mu_);
    std::fwrite(text.data(), 1, text.size(), events_);
    std::fflush(events_);
}

}  // namespace vek::ctl
