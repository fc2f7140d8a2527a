// Base and extended memory size editors.
#pragma once

namespace hwsetup {

void input_base();
void input_xmem();
// Check and store a typed size: 0 accepted and written, 1 refused.
int process_bmem(char* cp);
int process_xmem(char* cp);

}  // namespace hwsetup
