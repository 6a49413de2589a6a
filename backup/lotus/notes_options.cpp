// The copy of a Lotus run's options into the shared backup handle, where the
// save-stream children read them, and the naming of the save-stream slots.
#include <cstdio>
#include <cstring>
#include <string>

#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"

namespace {

bool is_set(const char *text)
{
    return text && *text;
}

}  // namespace

// Fills the handle field by field from the record. Text that is optional is copied only when it is
// non-empty, so an unset option leaves the handle's field as it was. The one failure is a search
// path that does not fit, and by then the fields above it have already been copied.
errinfo *notes_save_getUserOption(notes_save *record)
{
    const char *fn = "notes_save_getUserOption";
    tqv_logger_entry_msg(record->logger, fn);
    BHandle *h = record->bHandle;
    notes_copy_text(h->server, sizeof h->server, record->server);
    notes_copy_text(h->client, sizeof h->client, record->client);
    if (is_set(record->dataVolumePool))
        notes_copy_text(h->pool, sizeof h->pool, record->dataVolumePool);
    h->comfortSpan = record->comfortSpan;
    h->compression = record->compression;
    // The restart id, sequence, step and mode travel as a group; without checkpoint restart the
    // handle's four fields are not touched.
    if (notes_cr_enabled(record)) {
        notes_copy_text(h->crid, sizeof h->crid, record->crid);
        h->crseq = record->crseq;
        h->crstep = record->crstep;
        h->crmode = record->crmode;
    }
    h->aesEncryption = record->aesEncryption;
    h->checksum = record->checksum;
    // The default goes into the record as well as the handle, so that parent and children work
    // with the same level.
    if (record->level == NOTES_LEVEL_UNSET)
        record->level = NOTES_LEVEL_FULL;
    h->level = record->level;
    if (is_set(record->group))
        notes_copy_text(h->group, sizeof h->group, record->group);
    if (is_set(record->saveSetBrowse))
        notes_copy_text(h->browse, sizeof h->browse, record->saveSetBrowse);
    if (is_set(record->saveSetRetention))
        notes_copy_text(h->retention, sizeof h->retention, record->saveSetRetention);
    if (is_set(record->masquerade))
        notes_copy_text(h->masquerade, sizeof h->masquerade, record->masquerade);
    if (is_set(record->saveSetName))
        notes_copy_text(h->saveSetName, sizeof h->saveSetName, record->saveSetName);
    h->backupLogsMode = record->backupLogsMode;
    h->incrBackupLogsMode = record->incrBackupLogsMode;
    if (is_set(record->pathEnv)) {
        // A cut search path would send the children to other programs.
        if (strlen(record->pathEnv) > sizeof h->pathEnv - 1) {
            errinfo *err =
                msg_create(28739, 53000,
                           "The data path specified with '-p' can only be %d bytes long.",
                           ARGDESC_INT, std::to_string(sizeof h->pathEnv - 1).c_str());
            tqv_logger_exit_msg_errinfo(record->logger, fn, err);
            return err;
        }
        notes_copy_text(h->pathEnv, sizeof h->pathEnv, record->pathEnv);
    }
    h->scheduled = record->scheduled;
    tqv_logger_exit_msg_errinfo(record->logger, fn, nullptr);
    return nullptr;
}

// Resets the counters and state of each slot and names it by its index. With base name "mail" and
// three slots the names are mail, mail_1 and mail_2; with no base name and host "h1" they are
// notes_h1_0, notes_h1_1 and notes_h1_2. With neither, ssName keeps what it held. The result is
// the count passed in.
int initSaveSetSlots(int count, SSItem *slots, const char *base_name, const char *host)
{
    for (int i = 0; i < count; ++i) {
        SSItem &s = slots[i];
        s.saveSetIndex = i;
        s.backupNumItems = 0;
        s.itemsSkipped = 0;
        s.noMoreItems = 0;
        if (is_set(base_name)) {
            // The first slot carries the user's name unchanged, so a run with one stream gets
            // exactly the save set name asked for.
            if (i == 0)
                notes_copy_text(s.ssName, sizeof s.ssName, base_name);
            else
                snprintf(s.ssName, sizeof s.ssName, "%s_%d", base_name, i);
        } else if (host) {
            snprintf(s.ssName, sizeof s.ssName, "%s_%s_%d", "notes", host, i);
        }
        s.state = 0;
    }
    return count;
}
