// Identity switching of a save program installed set-user-id root: the
// members of the program file's group keep the privilege, everybody else
// runs as themselves.
#pragma once

#include <sys/types.h>

// Decides from the program file of argv0 (owned by user 0 with both the
// set-user-id and set-group-id bits: its group grants the privilege).
void save_identity(const char *argv0, int unused);
// Keeps the privileged user id for members of group (the supplementary
// groups or the group's member list), drops it for everybody else; nothing
// changes when the process is not set-user-id.
void setidentity(const char *group);
// 1 when user (a name) belongs to group: group is among the supplementary
// groups, or the group's member list names user. A user merely named like
// the group does not.
int privileged_group_member(const char *group, const char *user, const gid_t *groups, int ngroups);
