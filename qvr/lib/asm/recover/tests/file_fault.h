// A close or a data sync that fails when a test asks: the recover tests link
// qj_close and fdatasync wrapped, since no local file system fails either
// for a file it wrote. Unasked, every call passes through.
#pragma once

#include <string>

namespace file_fault {

enum class Call { close, sync };

// Of the regular files whose name (as /proc shows it) lies under dir, the
// nth one that call reaches from now on answers -1 with EIO, once (a close
// still closes).
void fail_nth_under(Call call, const std::string &dir, int nth);
// Drops a fault not yet taken.
void clear();

}  // namespace file_fault
