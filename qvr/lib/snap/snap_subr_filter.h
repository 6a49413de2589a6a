// In-place filters over lists of media database save-set records: each
// moves the records that pass one test out of the caller's list (which
// keeps the others in order); one groups VSS snapshot sets by snapshot.
#pragma once

#include "qvr/lib/protocols/mmdb_rec.h"

// One group of VSS snapshot sets.
struct vss_snapset_group {
    vss_snapset_group *next;
    ss_lst *group;
};
void vss_snapset_group_free(vss_snapset_group *groups);

// Drops the snapshot sets of other applications (id 1 also keeps 73) and
// the VSS snapshot sets; returns the new head.
ss_lst *filter_tqv_ss(ss_lst **head, int appid);
vss_snapset_group *filter_vss_snapset(ss_lst **head);
ss_lst *filter_conventional_ss(ss_lst **head);
ss_lst *filter_conventional_ss_2(ss_lst **head);
ss_lst *filter_nonpitss_from_ssl(ss_lst **head);
ss_lst *filter_pitss_from_ssl(ss_lst **head);
ss_lst *filter_ossrss_from_ssl(ss_lst **head);
