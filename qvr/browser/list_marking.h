// Marking the items of a recover input list and the command's operands in the browse
// tree: paths are looked up and marked, browse times move the browse time forward
// (pruning or dropping the tree), exclusion lines become exclusion patterns. This is
// the part of building the recovery tree that follows the opening of the recover
// session.
//
// Runs on the command's thread over the process's browse tree and run state.
#pragma once

#include <string>
#include <vector>

#include "qvr/browser/input_list.h"

struct errinfo;

struct list_marking_options {
    bool time_tagged;    // -T
    bool alt_walk;       // -C
    bool stop_on_error;  // -u
};

// Marks every item of the list (when given) and then every operand. An error record
// (a path that cannot be made absolute with -u), or none; paths not in the index or
// not readable are reported one by one (messages 6469, 6473, 6474) and skipped.
errinfo *mark_list_items(list_reader *reader, const std::vector<std::string> &operands,
                         const list_marking_options &options);
