// Time and date editors: typed values set in the real-time clock through
// the BIOS time-of-day service.
#pragma once

namespace hwsetup {

void input_time();
void input_date();
// Check and set a typed time (hh:mm, optionally followed by A or P) or
// date (mm/dd/yyyy): 0 accepted and set, 1 refused.
int process_time(char* cp);
int process_date(char* cp);

}  // namespace hwsetup
