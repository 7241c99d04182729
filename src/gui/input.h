// Synthetic pointer and keyboard input through the X server's test extension (XTEST), with
// characters found in the server's current keymap (xkbcommon). A device is opened per call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace vek::gui {

// These types describe a request for synthetic input and the device that carries it out. A key is
// a named key, a function key or a single character, and a chord passes its modifiers beside it.
// Callers obtain the device from input_device(), whose error says what is missing, and then call
// its methods. Button values are X button numbers, because they are sent unchanged.
enum class PointerButton : std::uint8_t { Left = 1, Middle = 2, Right = 3 };
enum class Modifier : std::uint8_t { Shift, Control, Alt, Super };
enum class NamedKey : std::uint8_t {
    Return, Escape, Backspace, Tab, Space, Delete, Insert, Up, Down, Left, Right, Home, End, PageUp, PageDown,
};
struct FunctionKey {
    int number = 1;  // 1 to 24
};
using Key = std::variant<NamedKey, FunctionKey, char32_t>;

class InputDevice {
public:
    // Defined in the source file, where State is complete, as unique_ptr needs for deletion.
    ~InputDevice();
    InputDevice(InputDevice&&) noexcept;
    InputDevice& operator=(InputDevice&&) = delete;

    Result<void> move_pointer(std::int32_t x, std::int32_t y);
    Result<void> click_at(std::int32_t x, std::int32_t y, PointerButton button, int count);
    Result<void> scroll_at(std::int32_t x, std::int32_t y, std::int32_t horizontal, std::int32_t vertical);
    Result<void> press_key(const Key& key);
    Result<void> press_key_chord(const std::vector<Modifier>& modifiers, const Key& key);
    Result<void> type_characters(std::string_view text);
    Result<void> drag_pointer(std::int32_t from_x, std::int32_t from_y, std::int32_t to_x, std::int32_t to_y,
                              PointerButton button, std::uint32_t duration_ms);

    struct State;

private:
    friend Result<InputDevice> input_device();
    explicit InputDevice(std::unique_ptr<State> state);
    // Null after a move, so a moved-from device must not be used again.
    std::unique_ptr<State> state_;
};

Result<InputDevice> input_device();

}  // namespace vek::gui
