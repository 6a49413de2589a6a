// What a recover decides before it creates a file: the existing-file check
// with its standing answer and prompt, and whether the recovering user may
// have the file at all.
#pragma once

#include <cstdint>
#include <vector>

struct saverec;
struct uca;
struct statattr;

// The recovering process's identity: effective uid and gid, and the groups
// (the effective gid first).
struct asm_access_parms {
    int32_t uid = -1;
    uint32_t gid = 0;
    std::vector<uint32_t> groups;
};

// 0 none of the name existed, 1 it existed and may be replaced, -1 skip the
// file. A rename answer replaces sr_filename by the new name. Nothing is
// removed: the caller makes the file beside the name and renames it over
// what stands there once it is whole (asm_rplace.h).
int checkfile(saverec *sr, const uca *attrs);
// 1 when this thread's last checkfile kept the file (-1) where it was not
// to be kept (it said why): no answer could be read, or a directory stands
// where it was to be replaced. The file counts as not recovered.
int checkfile_failed();
// 1 when this thread's last checkfile allowed path to be replaced; the
// allowance is used up (asked once per object put in place).
int checkfile_allowed(const char *path);
// 1 skip, 0 go on. created: the parent directories were just made.
int file_do_checkfile(int created, const uca *attrs, saverec *sr);
// path with the suffix appended (the caller frees it), or absent.
char *file_renamefile(const char *path, const statattr *st);
// One of N n Y y O o R r, or E when no answer could be read. Takes the interaction
// lock: not for a caller holding it.
char conflict_prompt(const char *path);
// 1 accepted (line[0] then holds the letter), 0 rejected. line ends in '\n'.
int check_response(char *line);

// 0 allowed, -1 refused.
int credcheck(uint64_t type, uint64_t uid, uint64_t gid, uint64_t mode);
// 1 allowed, 0 refused.
int perm_check(const asm_access_parms *p, uint32_t wanted, uint64_t type, uint64_t uid,
               uint64_t gid, uint64_t mode);
int member_of_group(const asm_access_parms *p, uint64_t gid);
void set_Access_isSI(int flag);
// Replaces the gathered identity (absent: gather it again from the process).
void set_access_parms(const asm_access_parms *p);
