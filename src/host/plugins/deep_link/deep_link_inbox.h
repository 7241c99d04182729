// Links handed to the running instance by a later launch, kept until the page can take them:
// before the page has asked for its links (plugin:deep-link|get_current) an event would reach
// no listener, so the links wait here and the page's question answers them; once it has
// asked, each link goes out at once as the "deep-link" event. A page that loads again asks
// again.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"

namespace vek::plugins {

inline constexpr std::string_view kDeepLinkEvent = "deep-link";

class DeepLinkInbox {
public:
    using Emit = std::function<void(std::string_view event, const Json& payload)>;

    // A later launch's links: sent through `emit` when the page has asked, else kept.
    void hand_over(const std::vector<std::string>& urls, const Emit& emit);
    // The page asks: the links kept for it, oldest first; from now on links are sent.
    std::vector<std::string> take_for_page();
    // The page starts loading again: links are kept until the new page asks.
    void page_loading();

private:
    std::mutex mu_;
    std::vector<std::string> kept_;
    bool page_asked_ = false;
};

// The one inbox of the process.
DeepLinkInbox& deep_link_inbox();

}  // namespace vek::plugins
