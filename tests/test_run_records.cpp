// The current record of a program run: made current by its entry, given
// back however the run ends (returns, or a restart, DOS exit, end of the key
// script or power-off unwinding through the program).
#include <gtest/gtest.h>

#include <stdexcept>

#include "current.h"
#include "harness.h"
#include "pc/events.h"
#include "setup.h"

namespace prepmenu {
int main();
int check_config();
}  // namespace prepmenu

namespace {

using harness::BoundMachine;
using harness::TempMachine;

struct Record {
    int value = 0;
};
using CurrentRecord = utils::Current<Record>;

template <class Event>
void unwind_through(Record& inner) {
    CurrentRecord current(inner);
    EXPECT_EQ(CurrentRecord::find(), &inner);
    throw Event();
}

TEST(CurrentRecord, NestsAndGivesTheOuterRecordBackWhenAnEventUnwindsTheInner) {
    EXPECT_EQ(CurrentRecord::find(), nullptr);
    EXPECT_THROW(CurrentRecord::get("the record"), std::logic_error);
    Record outer{1};
    {
        CurrentRecord current(outer);
        Record inner{2};
        EXPECT_THROW(unwind_through<pc::MachineReset>(inner), pc::MachineReset);
        EXPECT_EQ(&CurrentRecord::get("the record"), &outer);
        EXPECT_THROW(unwind_through<pc::ScriptEnd>(inner), pc::ScriptEnd);
        EXPECT_THROW(unwind_through<pc::PowerOff>(inner), pc::PowerOff);
        EXPECT_EQ(CurrentRecord::find(), &outer);
        {
            CurrentRecord again(inner);
            EXPECT_EQ(CurrentRecord::get("the record").value, 2);
        }
        EXPECT_EQ(CurrentRecord::get("the record").value, 1);
    }
    EXPECT_EQ(CurrentRecord::find(), nullptr);
}

TEST(CurrentRecord, AProgramRunEndedByItsKeyScriptLeavesNoStateBehind) {
    TempMachine tm;
    {
        BoundMachine bm(tm.dir());  // no keys: the first key wait ends the run
        EXPECT_THROW(hwsetup::main(), pc::ScriptEnd);
        EXPECT_THROW(hwsetup::state(), std::logic_error);
    }
    {
        BoundMachine bm(tm.dir());
        EXPECT_THROW(prepmenu::main(), pc::ScriptEnd);
        // The menu's checks read the run's record: there is none now.
        EXPECT_THROW(prepmenu::check_config(), std::logic_error);
    }
}

}  // namespace
