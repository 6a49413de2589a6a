// Temporaries that say whose they are, and the sweep of those a killed run
// left. A temporary's name carries its maker's tag, "<program>.<pid>.<start>"
// (program: the process's short name, at most 15 characters of
// [A-Za-z0-9_-], others made '_'; start: the process's start time in clock
// ticks since boot), then "." and eight random characters of [a-z0-9].
// The start time tells a live maker from a process that took its pid later.
//
// A run sweeps the temporaries of its own target before it writes a new one:
// only names of the pattern it gives, only regular files of the effective
// user (never followed, never another user's), only those whose maker has
// ended. A maker that may still run (its pid held by a process that started
// at the same time, or no way to tell) keeps its temporary.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// This process's tag; made again in a child after fork.
std::string qj_owner_tag();
// The tag, "." and eight new random characters: the variable part of one
// temporary's name, never the same twice in a process.
std::string qj_owned_part();

// The maker of an owned part (tag and random part), parsed from its text:
// false when text is not one.
bool qj_owned_part_parse(std::string_view text, pid_t *pid, uint64_t *start);
// True only when the process pid that started at start has ended: no such
// pid, a pid of a process that started at another time, or one that ended
// and waits to be reaped (a zombie holds no file).
bool qj_owner_gone(pid_t pid, uint64_t start);

// Removes from the directory dir_fd each entry named prefix, an owned part
// and suffix whose maker has ended (or, with mine_too, is this process) and
// that is a regular file of the effective user; remove(name), when given,
// is asked first and keeps the entry by answering false. The number
// removed, or -1 with errno when the directory cannot be read.
int qj_sweep_stale(int dir_fd, std::string_view prefix, std::string_view suffix,
                   const std::function<bool(const std::string &)> &remove = {},
                   bool mine_too = false);
