// How AT-SPI describes elements in this subsystem's terms: its roles mapped onto the forty
// role names, and the toolkit's action names onto the ones agents use ("click" is "press").
#pragma once

#include <string>
#include <string_view>

#include "gui/element.h"

namespace vek::gui {

// AT-SPI role numbers (AtspiRole) to roles; an unknown number is Unknown.
GuiRole role_from_atspi(int atspi_role);
// True for AT-SPI's "password text" role.
bool is_atspi_password_role(int atspi_role);
// The agent's name of a toolkit action: "click" and "activate" are "press"; others unchanged.
std::string agent_action_name(std::string_view toolkit_name);

}  // namespace vek::gui
