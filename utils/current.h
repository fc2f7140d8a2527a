// The current record of one kind on the calling thread.
//
// A program run keeps its state in records on the stack of its entry
// (hwsetup::main, prepmenu::main, ...).  Declaring a `Current<T>` over such
// a record makes it the thread's current T until the Current is destroyed;
// the T that was current before, if any, is current again then.  The pop is
// a destructor, so it happens as well when the run unwinds (a MachineReset,
// ProgramExit, ScriptEnd or PowerOff passing through the program): no record
// stays current after its run has gone, and a program started from another
// one in the same thread (PREPMENU running SLICEHD) hands the caller's
// records back however it ends.  Currents of one kind nest strictly: the
// last one made is the first one gone, as stack objects are.
//
// The header holds no edition's routines: both utils editions and the
// programs use it alike.
#pragma once
#include <stdexcept>
#include <string>

namespace utils {

template <class T>
class Current {
public:
    explicit Current(T& record) noexcept : record_(record), previous_(top()) { top() = this; }
    ~Current() { top() = previous_; }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;

    // The current record, or null when there is none.
    static T* find() noexcept { return top() ? &top()->record_ : nullptr; }

    // The current record; outside every run a std::logic_error saying that
    // `what` was used there.
    static T& get(const char* what) {
        if (T* record = find()) return *record;
        throw std::logic_error(std::string(what) + " used outside a run");
    }

private:
    static Current*& top() noexcept {
        static thread_local Current* innermost = nullptr;
        return innermost;
    }

    T& record_;
    Current* previous_;
};

}  // namespace utils
