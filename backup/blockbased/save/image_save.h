// The single-stream image save: a save set's snapshot, cut to its backup
// extents, wrapped as a GPT disk in a dynamic (full) or differencing
// (incremental) VHDX and pumped into the session's direct-file save stream;
// and the image attributes it and the virtual full put into the metadata.
//
// Runs on the save program's thread; every object is the call's. Error
// records returned are the caller's.
#pragma once

#include <cstdint>

#include "backup/blockbased/image/stream.h"

struct attr;
struct errinfo;
class blocksavevars;
class GptVolumeBuilder;
class ImageAttributes;

// The snapshot's device opened read-only into *fd; else message msgnum naming
// the save set (code errno + 15000) and *fd < 0. The caller closes it.
errinfo *blocksave_open_source_volume(const char *shadow, const blocksavevars *vars, int32_t msgnum,
                                      int *fd);

// The GPT disk size of a volume, rounded up to 4 MiB; *unrounded gets the
// size before rounding. A disk above 64 TiB throws an errinfo * (101571,
// the caller's) after a level-1 line.
uint64_t blocksave_image_disk_size(uint64_t volume_length, uint64_t *unrounded);
// Writes the image of the shadow device, reading only the extents, through
// the thread's save stream (sc.sc_xdr); on success the variables' image size
// is the bytes sent and the image attributes are in *metadata. Level 10
// (incremental) makes a differencing image whose parent is the variables'
// previous save set.
errinfo *OutputVHDxBackupStream(const char *shadow, const ExtentList &extents, attr **metadata,
                                blocksavevars *vars);
// Adds "*"-prefixed image attributes, the VHDX path, the partition offset, the
// volume length and GUID to *metadata with attrlist_add (a name already
// there gets another value).
void blocksave_publish_image_attributes(blocksavevars *vars, GptVolumeBuilder &gpt,
                                        const ImageAttributes &attributes, attr **metadata);
