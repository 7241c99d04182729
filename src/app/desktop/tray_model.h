// The records the interface sends to keep the tray menu current, their decoding by key, and the
// fingerprint of the boards submenu's entries.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ipc/args.h"

namespace vek::app {

struct ItemState {
    std::string text;
    bool enabled = false;
};

struct CheckState {
    std::string text;
    bool enabled = false;
    bool checked = false;
};

struct TrayBoardItem {
    std::string id;
    std::string text;
    bool enabled = false;
};

struct TrayBoards {
    std::string text;
    std::vector<TrayBoardItem> items;
};

inline constexpr std::string_view kNoNoticesText = "No unread notifications";

struct TrayMenuModel {
    std::string tooltip;
    ItemState runs;
    ItemState tasks;
    CheckState remote;
    ItemState notices{std::string(kNoNoticesText), false};
    ItemState update;
    bool attention = false;
    std::optional<TrayBoards> boards;
};

struct TrayLabels {
    std::string show, new_chat, runs_idle, tasks, remote, autostart, update, settings, quit, notices_placeholder;
};

// U+001F id U+001E text "1"/"0" per entry; none when there are no entries.
std::optional<std::string> board_fingerprint(const std::optional<TrayBoards>& boards);

}  // namespace vek::app

namespace vek::ipc {

template <>
struct ArgDecoder<app::TrayMenuModel> {
    static std::optional<std::string> decode(const Json& v, app::TrayMenuModel& out);
};
template <>
struct ArgDecoder<app::TrayLabels> {
    static std::optional<std::string> decode(const Json& v, app::TrayLabels& out);
};

}  // namespace vek::ipc
