// The virtual full: an incremental written to the appliance as a complete
// dynamic VHDX whose unchanged blocks the appliance copies from the previous
// image there, the changed ones read from the snapshot; the image goes into
// the file the direct-file save session set up, which this path then ends.
//
// Runs on the save program's thread; the appliance connection and both file
// handles live within WriteZVVHDxImage. Error records are the caller's.
#pragma once

#include "backup/blockbased/image/stream.h"

struct attr;
struct errinfo;
struct ss_t;
class blocksavevars;
class GptVolumeBuilder;
class ImageAttributes;
struct BbbRecoverContext;

// Writes the virtual full of the shadow device (changed: the changed
// blocks); on success the image size is set in the variables and the image
// attributes are in *metadata. A disk above 64 TiB is refused (101571)
// before the save information is fetched.
errinfo *OutputZVVHDxBackupStream(BbbRecoverContext *ctx, const char *shadow,
                                  const ExtentList &changed, attr **metadata, blocksavevars *vars);
// Connects to the session's appliance, opens the new image (truncated) and
// the previous one (read-only), pumps the image with synthesis, flushes,
// closes both and pre-commits the size; a refused pre-commit fails it. The
// direct-file save is ended whatever happens.
errinfo *WriteZVVHDxImage(blocksavevars *vars, BbbRecoverContext *ctx, GptVolumeBuilder &gpt,
                          const ExtentList &changed, ImageAttributes &attributes);
// The previous save set's "*SAVESET_ZV_PATH" into buffer (12288 bytes);
// 142961 when it has none.
errinfo *blocksave_get_previous_path(const ss_t *previous, char *buffer);
// The previous image's BAT offset and length and start volume offset from
// its save set's attributes; a missing or non-decimal one reads as 0.
int blocksave_read_bat_attributes(const attr *previous, BbbRecoverContext *ctx);
// The whole virtual-full road of the driver: the context from the previous
// save sets (the variables' prev_ss), the previous path, its recover
// information and BAT place, the image, and the context freed again.
errinfo *blocksave_write_virtual_full(blocksavevars *vars, const char *server, const char *shadow,
                                      const ExtentList &changed, attr **metadata);
