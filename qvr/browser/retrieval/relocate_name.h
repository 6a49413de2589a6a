// The name under which a recovered entry is written: its path below the common path
// of the marked entries, relative to the destination (the working directory), or with
// flat relocation its own name only.
//
// A name that would not stay below the destination (a ".." or "." component, a path
// outside the common path) is refused: the file counts as not recovered.
// Reentrant: a work buffer of its own per call.
#pragma once

#include <cstddef>

#include "qvr/browser/engine/browse_entry.h"

struct saverec;

// The relocated name ("./b/x" for /a/b/x below /a/) in the local path form into buf;
// none when the name would leave the destination. With flat relocation a directory
// entry gets E_HANDLED.
char *newname(browse_entry *ep, char *buf, size_t size);
// Replaces the record's file name by the entry's relocated name; 1, or 0 when the
// entry has no name that stays below the destination (the record is left as it was).
int set_record_name(browse_entry *ep, saverec *sr);
