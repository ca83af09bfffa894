// A gate the whole-program tests hold tracks at, so that what they do mid-batch
// (remove a file, kill or interrupt the run) happens at a point they choose, not
// at a moment they guess.
//
// When KADREL_TRACK_GATE names a FIFO, every track takes one byte from it before
// its file is opened: a test that writes N bytes lets N tracks start, the rest
// wait; once the test closes its end (end of file), every track goes on. Unset,
// or naming anything but a FIFO, the gate is not there and costs one getenv per
// process. It only ever waits: what is read is thrown away, nothing else changes.
// [worker process] (each process opens the FIFO once, on its first track).
#pragma once

namespace kadrel {

// Waits for the gate's next byte, or returns at once when there is no gate.
void passTrackGate();

}  // namespace kadrel
