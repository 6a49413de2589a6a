// The image recovery's option record, save-set attribute readers, usage and overwrite question.
#include "mysql/restore/image_options.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjexit.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "mysql/restore/image_volume_restore.h"
#include "qvr/lib/asm/recover/asm_prompt.h"
#include "qvr/lib/client/devcheck.h"
#include "qvr/lib/protocols/mmdb_rec.h"

namespace {

// A null record, a missing or empty attribute and malformed text all give -1. "4096" gives 4096,
// and "4096K" gives -1 because the K is left over. Other negative numbers pass through, so a
// caller that needs a non-negative value must test for it.
int64_t number_attribute(const ss_t *ss, const char *name)
{
    const char *text = ss ? attrlist_getvalue(ss->ss_al, name) : nullptr;
    if (!text || !*text)
        return -1;
    int error = 0;
    char *end = nullptr;
    const int64_t value = qj_strtoi64(text, &end, 10, &error);
    // A value that is not wholly a number is as good as missing: a guess
    // here would put the volume at the wrong place.
    if (error || !end || *end != '\0')
        return -1;
    return value;
}

bool blank_or_empty(const char *text)
{
    return !text || !*text || *text == ' ';
}

}  // namespace

// The zero fill matters to bbb_free_options: pointers not yet set are null, so a partly filled
// record can be released at any point.
bbb_options *bbb_alloc_options()
{
    auto *options = static_cast<bbb_options *>(std::calloc(1, sizeof(bbb_options)));
    if (!options) {
        DPRINTF(1, "Unable to allocate memory");
        return nullptr;
    }
    options->mount_mode = 3;
    return options;
}

// A new owned pointer in the record must be added to this list or it leaks. Each listed text must
// come from the malloc family, and target must stay out because it is borrowed.
void bbb_free_options(bbb_options *options)
{
    if (!options)
        return;
    for (char *owned : {options->mount_path, options->input_file, options->destination,
                        options->saveset_name, options->ssid})
        std::free(owned);
    std::free(options);
}

// The flag is tested before the name, so an ordinary save set is turned down silently, whatever
// its name holds. Flag and prefix are compared without regard to case.
bool is_bbb_ssid(const ss_t *ss)
{
    if (!ss)
        return false;
    const char *flag = attrlist_getvalue(ss->ss_al, "*BlockBasedBackup");
    if (!flag || strcasecmp(flag, "Yes") != 0)
        return false;
    const char *name = ss->ss_name ? ss->ss_name : "";
    if (strncasecmp(name, "DISASTER_RECOVERY:", 18) == 0)
        return false;
    // Both characters are needed, in whatever order: "<1>/data" is refused, while a name with only
    // one of them passes.
    if (std::strchr(name, '<') && std::strchr(name, '>')) {
        msg_print(164707, 55000, MSG_STDERR,
                  "BBB PSS pseudo savesets cannot be recovered... Recover the actual saveset "
                  "without prefix \n");
        return false;
    }
    return true;
}

// The presence of a non-empty GUID decides, not its value. A null record counts as VHD.
int32_t is_vhdx_saveset(const ss_t *ss)
{
    const char *guid = ss ? attrlist_getvalue(ss->ss_al, "*VHDX_GUID") : nullptr;
    const bool vhdx = guid && *guid;
    DPRINTF(3, vhdx ? "Selected save set backup format is VHDX\n"
                    : "Selected save set backup format is VHD\n");
    return vhdx ? 1 : 0;
}

int64_t bbb_get_vhdx_bat_offset(const ss_t *ss)
{
    return number_attribute(ss, "*BBB_VHDX_BAT_OFFSET");
}

int64_t bbb_get_vhdx_bat_length(const ss_t *ss)
{
    return number_attribute(ss, "*BBB_VHDX_BAT_LENGTH");
}

int64_t bbb_get_start_volume_offset(const ss_t *ss)
{
    return number_attribute(ss, "*BBB_START_VOLUME_OFFSET");
}

int64_t bbb_get_backup_volume_length(const ss_t *ss)
{
    return number_attribute(ss, "*BBB_BACKUP_VOLUME_LENGTH");
}

void bbb_usage()
{
    char name[256] = "recover";
    qj_get_progname(name, sizeof name);
    msg_print(20493, 0, MSG_STDOUT, "Usage:\n");
    msg_print(176881, 0, MSG_STDOUT,
              "       %s [-w] -S ssid[/clone id] [-s server] -r Image recovery volume target [-l "
              "Disk clone pool] \tor\n\n",
              ARGDESC_STRING, name);
    msg_print(176882, 0, MSG_STDOUT,
              "       %s -w -S ssid[/clone id] [-s server] [-l Disk clone pool]\n", ARGDESC_STRING,
              name);
}

// recover_body stops only on N or n, so 'E' lets a recovery without a target go on to the
// browsable mode.
char bbb_confirm_target_overwrite(const bbb_options *options)
{
    if (!options || blank_or_empty(options->target))
        return 'E';
    msg_print(99281, 0, MSG_STDERR,
              "Performing block based image recovery of save-set ID '%s' on '%s'.\n",
              ARGDESC_STRING, options->ssid ? options->ssid : "", ARGDESC_STRING, options->target);
    switch (options->answer) {
    case 'N':
    case 'n':
    case 'Y':
    case 'y':
        return options->answer;
    // Rename and overwrite make no sense for a whole volume. They are not taken as a refusal:
    // after the message the terminal is asked, just as when no answer was preset.
    case 'R':
    case 'r':
    case 'O':
    case 'o':
        msg_print(145896, 0, MSG_STDERR,
                  "Rename(r) and Overwrite(o) options are not supported with i flag in case of "
                  "blocked based image recovery\n");
        break;
    default:
        break;
    }
    msg_print(99282, 0, MSG_STDOUT, "Any existing data on '%s' will be lost.\n", ARGDESC_STRING,
              options->target);
    return image_recovery_conflict_prompt(options->target);
}

int bbb_image_recover_without_mount(recstream_info *stream, rlist_t *rlist, int64_t bat_offset,
                                    int64_t bat_length, uint64_t saveset_size,
                                    int64_t start_volume_offset, int64_t backup_volume_length,
                                    char *target, const ss_t *ss)
{
    // The readers give -1 for a missing attribute, and this test must come before the casts, where
    // -1 would turn into 18446744073709551615. The start offset and the volume length are passed
    // on untested; recover_body has ruled out -1 for them. Refused parameters and a failed restore
    // end in the same message.
    if (bat_offset >= 0 && bat_length > 0 &&
        bbb_destructive_recover_from_device(stream, rlist, static_cast<uint64_t>(bat_offset),
                                            static_cast<uint64_t>(bat_length), saveset_size,
                                            start_volume_offset, backup_volume_length, target, ss))
        return 1;
    msg_print(198362, 0, MSG_STDERR, "Unable to perform image recovery without mount/unmount.\n");
    return 0;
}
