// The faults the walk meets in this test binary, whose fs_faults.cpp stands
// for the library's asm_iosys.cpp: the status reads, directory opens and
// changes of directory fail (or answer) where these say, and are the
// system's elsewhere.
#pragma once

#include <string>

// A status read of this name reports another device; one of that has
// vanished (ENOENT). Names as the walker gives them, a trailing '/' aside.
extern std::string Other_dev, Vanished;

// Calls that fail where a case says: a status read (by name, EIO), a change
// into a directory (by name, EACCES), the directory read and the way back up
// (both in a directory whose path ends so, EACCES).
struct walk_fault {
    const char *stat_eio, *chdir_into, *opendir_in, *dotdot_in;
    bool by_name_too;  // the way back by the absolute name fails too
};
extern walk_fault Fault;
