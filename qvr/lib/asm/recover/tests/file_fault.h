// A close or a data sync that fails when a test asks, or a change to the tree
// right after a close: the recover tests link qj_close and fdatasync wrapped,
// since no local file system fails either for a file it wrote, and nothing
// else can step in between two files of one run. Unasked, every call passes
// through.
#pragma once

#include <functional>
#include <string>

namespace file_fault {

enum class Call { close, sync };

// Of the regular files whose name (as /proc shows it) lies under dir, the
// nth one that call reaches from now on answers -1 with EIO, once (a close
// still closes).
void fail_nth_under(Call call, const std::string &dir, int nth);
// Of the regular files named under dir, right after the nth close from now
// on: act runs once, on the closing thread (what another process could do
// between two files).
void after_nth_close_under(const std::string &dir, int nth, std::function<void()> act);
// Drops a fault or an act not yet taken.
void clear();

}  // namespace file_fault
