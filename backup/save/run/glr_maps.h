// The granular-recovery offset maps of a save set: the save-set attributes
// that ask for them move into the walk's offset-map record.
//
// State: save_glr_record, one per run in the walk context (sv_glr_om points
// at its om, which the walker writes through while om.enabled is set); attrs
// (owned) holds "*GLR_OFFSET_MAP" and the "*GLR_HINT" values taken out of
// the save set.
#pragma once

#include "qvr/lib/savestream/offset_map.h"

struct attr;
struct sv_t;

struct save_glr_record {
    glr_om_t om;  // first: the walker reads sv_glr_om as a glr_om_t
    attr *attrs;
};

// A record with a closed writer and no attributes.
void save_glr_record_init(save_glr_record *r);
// Frees the writer's state and the attributes; the record stays usable.
void save_glr_record_free(save_glr_record *r);
// With "*GLR_OFFSET_MAP" "Yes" and a "*GLR_HINT" in *cap: both move into
// the record's attributes and maps are made (1). Without a hint, or without
// the record, a posted message and 0. Anything else: the record's flag.
int setup_glr_offset_maps(sv_t *svp, attr **cap);
// After the save set's session ended: stores the map's outcome in the save
// set at the media database ("*GLR_OFFSET_MAP", "*GLR_HINT" and the map
// file's name, or "failed") and posts its message. The record keeps its
// request; 1 when no map was asked for or it was stored, else 0.
int finish_glr_offset_maps(sv_t *svp);
