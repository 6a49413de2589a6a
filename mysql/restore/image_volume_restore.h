// The destructive image recovery: a block-based backup of a volume written
// back onto a mounted volume of this client, replacing what is on it. The
// full-image flow reads the image through the media daemon and writes only
// the blocks its BAT maps; the chain flow merges a full image and its
// incrementals on the fly and writes the merged volume.
//
// The target: found in the mount table (its mount point or its device, each
// matched exactly), its size checked against the source volume while still
// mounted, then unmounted, opened write-only and checked again, written, and
// mounted again only after a complete write. Only the device the mount table
// names for the target is opened; a target still mounted after the unmount is
// refused. A failed write leaves it unmounted and is never reported as
// success. Mount table, /bin/umount and /bin/mount are reached through
// qj_syspath (tests give their own). One thread: the recovery thread's media
// session.
#pragma once

#include <cstdint>
#include <vector>

#include "backup/blockbased/image/stream.h"
#include "mysql/restore/image_options.h"

struct attr;
struct fsys_t;
struct recstream_info;
struct rlist_t;
struct ss_t;
class XdrMmdStream;

// The refusal of a stored image that failed its check before anything
// used it: "The stored image cannot be recovered: <why>." on standard error
// (why's trailing line ends and full stops dropped).
void bbb_stored_image_refused(const char *why);

// Both outputs new copies (free()) of the first local entry whose mount
// point or device equals the target, or both absent.
void bbb_find_mount_entry(const char *target, char **device, char **mount_point);

// Unmounts the target (a trailing '/' is cut in place) and opens its device
// write-only; the handle, or -1 after a message. device and mount_point are
// set (caller frees) whenever the target was found.
int bbb_open_target_volume(char *target, char **device, char **mount_point);

// 1 when the device (block device or, standing for one, a regular file)
// holds source_length bytes; 0 after message 140410, or when its size
// cannot be had.
int bbb_check_target_size(int handle, uint64_t source_length);

// /bin/mount of the device on the mount point ("*BBB_FS_TYPE" xfs: -o
// nouuid); 0, -1 for a missing argument, else the mount program's status.
int bbb_remount_target(const char *device, const char *mount_point, const attr *attrs);

// The volume's extents worth writing: every piece of the volume inside a
// block the BAT maps, cut at the virtual disk's 2 MiB blocks, and the
// volume's final partial block whatever the BAT says; 1, or 0 without a BAT.
int getVolumeUsedBlocksFromBat(const uint8_t *bat, uint64_t bat_length, int64_t start,
                               int64_t length, ExtentList &extents);

// bat_length bytes of the image at bat_offset into buffer; 1, or 0 after a
// debug line (a failed media read included).
int bbb_read_bat_buffer(XdrMmdStream *media, uint64_t bat_offset, uint64_t bat_length,
                        uint8_t *buffer);

// A level full image on a file-type device onto the target; 1 or 0. rsinfo
// and pieces are the recover session's (its list is replaced as the image
// is read); ss supplies "*BBB_FS_TYPE" for the remount.
int bbb_destructive_recover_from_device(recstream_info *rsinfo, rlist_t *pieces,
                                        uint64_t bat_offset, uint64_t bat_length, uint64_t ss_size,
                                        int64_t start_volume_offset, int64_t backup_volume_length,
                                        char *target, const ss_t *ss);

// A chain's save-set files (full first, then oldest to newest incremental),
// reached through the direct-access device, merged onto opts->target; 1 or
// 0. The handles stay open (the caller's).
int do_bbb_ssc(const int *handles, int count, bbb_options *opts, const fsys_t *device);

// do_bbb_ssc over members that are already streams (not owned; their
// lengths are their files' sizes), remounting with attrs.
int bbb_restore_chain_to_target(const std::vector<Stream *> &members, bbb_options *opts,
                                const attr *attrs);
