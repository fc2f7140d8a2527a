// A program source that reaches past the program interface into the
// machine itself.  Against a program library's include path this must not
// compile; against the platform's own it does.
#include "pc/api.h"
#include "pc/machine.h"

pc::Video* video() { return &pc::current_machine().video(); }
