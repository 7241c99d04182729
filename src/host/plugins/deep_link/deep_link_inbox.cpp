#include "host/plugins/deep_link/deep_link_inbox.h"

namespace vek::plugins {
namespace {

// Bounds what a burst of launches can pile up before the page asks.
constexpr std::size_t kMaxKeptLinks = 256;

}  // namespace

void DeepLinkInbox::hand_over(const std::vector<std::string>& urls, const Emit& emit) {
    if (urls.empty()) return;
    // Held while sending, so a link is never sent past a question that is taking the others.
    std::lock_guard lock(mu_);
    if (page_asked_) {
        emit(kDeepLinkEvent, Json(urls));
        return;
    }
    for (const auto& url : urls) {
        if (kept_.size() >= kMaxKeptLinks) kept_.erase(kept_.begin());
        kept_.push_back(url);
    }
}

std::vector<std::string> DeepLinkInbox::take_for_page() {
    std::lock_guard lock(mu_);
    page_asked_ = true;
    std::vector<std::string> out;
    out.swap(kept_);
    return out;
}

void DeepLinkInbox::page_loading() {
    std::lock_guard lock(mu_);
    page_asked_ = false;
}

DeepLinkInbox& deep_link_inbox() {
    static DeepLinkInbox inbox;
    return inbox;
}

}  // namespace vek::plugins
