// What a device knows of the machine it is fitted in, and nothing more: the
// clock its timing runs on, a note that the machine is at work (a disk
// transfer, a controller command: not the operator's time), and the
// speaker.  The machine is every device's host; a test gives a device a
// small host of its own.
#pragma once

namespace pc {

class Clock;

class DeviceHost {
public:
    virtual Clock& clock() = 0;
    virtual void note_activity() = 0;
    // The speaker sounded for `ms` of simulated time.
    virtual void beep(unsigned ms) = 0;

protected:
    ~DeviceHost() = default;
};

}  // namespace pc
