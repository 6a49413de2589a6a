// A close that fails when a test asks: the recover tests link qj_close
// wrapped, since no local file system fails the close of a file it wrote.
// Unasked, every close passes through.
#pragma once

#include <string>

namespace close_fault {

// Of the regular files whose name (as /proc shows it) lies under dir, the
// nth one closed from now on is closed, then answers -1 with EIO; once.
void fail_nth_under(const std::string &dir, int nth);
// Drops a fault not yet taken.
void clear();

}  // namespace close_fault
