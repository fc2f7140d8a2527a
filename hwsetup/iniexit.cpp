// The EXIT question: save the changes (and restart) or discard them.
#include "iniexit.h"

#include "editcmos.h"
#include "setup.h"
#include "utils.h"

namespace hwsetup {

using namespace utils;

int input_exit(int exit_line) {
    const State& s = state();
    clear_popup();
    display_string(18, 32, s.attr[NORMAL], "Save All Changes");
    display_string(19, 26, s.attr[NORMAL], "Exit Without Saving Changes");
    const int choice = choose(18, 24, 31, 2, 1, false);
    int answer;
    if (choice == 0) {
        set_attribute(exit_line, 18, s.attr[NORMAL], 27);
        answer = 2;
    } else {
        answer = choice == 1 ? 1 : 0;
    }
    clear_popup();
    return answer;
}

}  // namespace hwsetup
