// Client Direct negotiation with the media daemon: the direct file of a
// save or recover, room, commit, progress and error notices, device
// information, and their server-independent substitutes; the directory
// hashes of a save-set file. Results are errinfo, absent on success, except
// the boolean requests, which answer 0 on any failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvr/lib/protocols/mmd_rec.h"

struct attr;
struct mm_handle;
struct ss_t;
struct MM_GET_DEVICE_INFO_3_args;

// The direct file of a save set (procedure 76, falling back to 69); *answer
// the caller's (free with xdr_dfa_setup_reply on __xdr).
errinfo *mm_direct_file_setup_save(mm_handle *handle, const ssid_t *ssid, attr *attributes,
                                   dfa_setup_reply *answer);
errinfo *mm_direct_file_setup_recover(mm_handle *handle, uint32_t session, attr *attributes,
                                      dfa_setup_reply *answer);
// Procedure 50; *name the caller's.
errinfo *mm_direct_file_save(mm_handle *handle, const ssid_t *ssid, char **name);
int32_t mm_direct_file_precommit(mm_handle *handle, const ssid_t *ssid, uint64_t size,
                                 int progress);
int32_t mm_direct_file_more_room(mm_handle *handle, const ssid_t *ssid, uint64_t size);
errinfo *mm_direct_file_retrieve(mm_handle *handle, uint32_t session, dirct_file_rlist_t *answer);
void mm_direct_file_retrieve_bcnt(mm_handle *handle, uint32_t session, uint64_t bytes);
// Procedure 68 (20 fields; texts the caller's) or, server-independent, the
// local builder, which creates the disk device's save-set file (0700, never
// through a symbolic link).
errinfo *mm_get_device_info(mm_handle *handle, attr *attributes, mm_device_info *info,
                            const ssid_t *ssid);
errinfo *mm_get_device_info_v2(mm_handle *handle, attr *attributes, mm_device_info_v2 *info,
                               const ssid_t *ssid);
errinfo *mm_get_device_info_v3(mm_handle *handle, MM_GET_DEVICE_INFO_3_args *request,
                               mm_device_info_reply_v3 *reply);
// The two directory numbers of a save set's file.
void mm_direct_file_compute_hashes(const ssid_t *ssid, uint32_t *first, uint32_t *second);
// The scale-out layout: *client_text (size bytes) the text of the save
// set's client id (ss, else its cover fetched by id), else client_name (at
// most 53 characters), else the absent id's text; *first as above.
void mm_direct_file_compute_hashes_gs(const ssid_t *ssid, const ss_t *ss, char *client_text,
                                      size_t size, uint32_t *first, const char *client_name);
// Removes "ofrt.prv" from the media directory; a missing file is success.
errinfo *remove_ofrt_file();
