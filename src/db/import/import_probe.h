// Which of the five supported clients are present, where their data lies and how many
// sessions each holds. Never fails: every problem is a record's note.
#pragma once

#include "core/json.h"

namespace vek::db::import {

// migrate_probe: five records, in the order codex, claude-code, workbuddy, cursor, zcode.
OrderedJson migrate_probe();

}  // namespace vek::db::import
