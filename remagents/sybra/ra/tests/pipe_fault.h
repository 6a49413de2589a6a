// A write into a pipe that fails when a test asks: the agent tests link
// write wrapped, since a child that reads its whole request never makes the
// parent's write fail. Unasked, every call passes through.
#pragma once

namespace pipe_fault {

// The next write into a pipe answers -1 with EPIPE, once.
void fail_next_write();
// Drops a fault not yet taken.
void clear();

}  // namespace pipe_fault
