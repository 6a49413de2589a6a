// The previous-backup check of a block-based incremental: finds the previous
// block-based save set in the media database and checks that the new image
// can be linked to it.
#pragma once

class blocksavevars;
struct ss_lst;

// The previous save set (caller frees with ss_lst_free_all) when an
// incremental can be linked to it, else none (the save becomes a full; the
// reason is posted). Sets the variables' previous block level and, on the
// appliance, the virtual-full flag. Throws an errinfo * (the caller's) for
// a previous save set without "*VOLUME_GUID", a current volume unknown to
// the media database, and one without "*backup start time".
ss_lst *blocksave_get_previous_backup(blocksavevars *vars, const char *current_volume);
