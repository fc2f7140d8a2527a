// The table of every program of the suite, by the name the command
// interpreter starts it with.
#pragma once
#include "pc/machine.h"

namespace qevpc {
// Fills `table` with every program of the suite.
void register_programs(pc::ProgramTable& table);
}
