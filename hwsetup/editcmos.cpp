// The System Parameters screen and its parameter change menu.  (Being
// written; the entry exists so that HWSETUP links.)
#include "setup.h"

namespace hwsetup {

void editCMOS() {}

}  // namespace hwsetup
