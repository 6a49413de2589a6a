// The block-save variables of each save set, their process list, the
// initialisation checks and the save program's operations table.
//
// State: `head` is the list of variables in order of creation, one per save
// set name, each owned by the list from blocksave_add until bbb_free_all;
// `scheduled` is whether QVR_MAST was present at the last initialisation.
// The step counter is the save program's (save_step, save_step_letter).
#include "backup/blockbased/save/blocksave_vars.h"
#include "backup/blockbased/save/blocksave_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>

#include "backup/blockbased/volume/wtfs_exceptions.h"
#include "backup/blockbased/volume/wtfs_volume.h"
#include "backup/save/run/blocksave.h"
#include "backup/save/common/save.h"
#include "backup/save/common/savelist.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"

namespace {

// Only bbb_init_vars adds here, and only after fill succeeded, so a name found in the list has an
// open volume and settled switches.
blocksavevars *head = nullptr;
// Refreshed by fill, not by a repeated call for a known name. It picks the level in fill and
// decides in check_volume whether tracking may stay on.
int scheduled = 0;

// Decimal text of a number for calls that take their arguments as strings. The longest 64-bit
// value, sign included, has 20 characters, so 24 bytes always hold it with its NUL. As a temporary
// it lives until the end of the full expression, long enough for the call it is written in.
struct num {
    char s[24];
    explicit num(long long v) { snprintf(s, sizeof s, "%lld", v); }
};

// A null source becomes an empty text, and a longer one is cut to size - 1 characters plus the
// NUL. The size must be that of the destination array.
void copy_text(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

// The number conversions come first and the caller's text, with its own %s, last; the argument
// order in blocksave_substep and blocksave_mainstep has to match this. Step 3, letters b to d, of
// 8 for process 4711 reads "Step (3b-d of 8) for PID-4711: ".
std::string step_format(bool sub, const char *text)
{
    return std::string(sub ? "Step (%d%c-%c of %d) for PID-%d: " : "Step (%d of %d) for PID-%d: ") +
           text;
}

// The path named in the error messages of bbb_init_vars; a null list or one without paths falls
// back to the save set name.
const char *first_path(const savelist *list, const char *ssname)
{
    return list && list->paths && list->paths[0] ? list->paths[0] : ssname;
}

// The switch words of the client resource and the environment.
struct switches {
    // These defaults hold when neither source names a switch. Both sources only move a switch away
    // from its default, so a feature turned off by one cannot be turned on again by the other.
    bool shadow = true, parser = true, tracking = true, unlimited = false;
};

// Looks only at the first resource of the result. The attribute name is matched without regard to
// case, its values exactly, and unknown values are passed over because the attribute may hold
// other words too.
void apply_client_words(const reslist *found, const char *ssname, switches *sw)
{
    if (!found)
        return;
    const attr *info = nullptr;
    for (const attr *a = found->res.attrs; a; a = a->next)
        if (strcasecmp(a->name, "application information") == 0) {
            info = a;
            break;
        }
    // Without the attribute the loop has nothing to walk and the switches keep their values.
    for (const val *v = info ? info->values : nullptr; v; v = v->next) {
        if (strcmp(v->text, "QVR_BBB_NO_SHADOW") == 0) {
            sw->shadow = false;
            DPRINTF(3, "Disabling shadow operation for BBB volume '%s'.\n", ssname);
        } else if (strcmp(v->text, "QVR_BBB_NO_FILESYSTEM_PARSER") == 0) {
            sw->parser = false;
            DPRINTF(3, "Disabling filesystem parsing operation for BBB volume '%s'.\n", ssname);
        } else if (strcmp(v->text, "QVR_BBB_NO_WRITETRACKING") == 0) {
            sw->tracking = false;
            DPRINTF(3, "Disabling tracking operation for BBB volume '%s'.\n", ssname);
        } else if (strcmp(v->text, "QVR_BBB_INCR_UNLIMIT") == 0) {
            sw->unlimited = true;
            DPRINTF(3, "Forever incrementals enabled for BBB volume '%s'.\n", ssname);
        }
    }
}

// Only the presence of a variable counts, not its value: QVR_BBB_NO_SHADOW=0 disables the shadow
// just as =1 does. The settings apply to each save set initialised by the process, unlike the
// words of the client resource, which come from the queried client.
void apply_environment(const char *ssname, switches *sw)
{
    if (getenv("QVR_BBB_INCR_UNLIMIT")) {
        sw->unlimited = true;
        DPRINTF(2, "Block based backup incremental threshold value is set to unlimited.\n");
    }
    if (getenv("QVR_BBB_NO_SHADOW")) {
        sw->shadow = false;
        DPRINTF(3, "Disabling shadow operation for BBB volume '%s' due to env variable.\n", ssname);
    }
    if (getenv("QVR_BBB_NO_FILESYSTEM_PARSER")) {
        sw->parser = false;
        DPRINTF(3,
                "Disabling filesystem parsing operation for BBB volume '%s' due to env "
                "variable.\n",
                ssname);
    }
    if (getenv("QVR_BBB_NO_WRITETRACKING")) {
        sw->tracking = false;
        DPRINTF(3, "Disabling tracking operation for BBB volume '%s' due to env variable.\n",
                ssname);
    }
}

// The volume's checks once the switches are known (steps 6 to 8).
errinfo *check_volume(blocksavevars *vars, switches *sw)
{
    WTFSVolume *vol = vars->volume;
    // A disabled parser skips this check, so a volume with an unsupported file system can still
    // pass. Code 215000, here and below, lies in the range that sends the path to a file-by-file
    // save.
    if (sw->parser && !vol->isFileSystemSupported())
        return msg_create(117661, 215000, "File system '%s' on volume '%s' not supported.\n",
                          ARGDESC_STRING, vol->getFileSystemType(), ARGDESC_STRING, vars->ssname);
    if (sw->shadow && !vol->isShadowSupported())
        return msg_create(118222, 215000,
                          "Shadowing of volume '%s' is not supported. Ensure that the volume is "
                          "hosted on a Logical Volume Manager or Veritas volume manager.",
                          ARGDESC_STRING, vars->ssname);
    blocksave_mainstep(174911, 210000,
                       "Checking for the support and availability of the write tracker driver "
                       "for the save set '%s'.\n",
                       vars->ssname);
    // Tested before the driver itself, so that a manual backup gets this one message and the
    // availability check below is skipped. Losing the tracker is not an error: the function goes
    // on and records it in no_tracking.
    if (!scheduled && sw->tracking) {
        sw->tracking = false;
        msg_print(127186, 0, MSG_STDERR,
                  "Disabling BBB Driver communication due to manual backup for the volume '%s'. "
                  "Falling back to level full.\n",
                  ARGDESC_STRING, vars->ssname);
    }
    if (sw->tracking && !vol->isTrackingAvailable()) {
        DPRINTF(1, "BBB Driver not available on this platform.\n");
        msg_print(127187, 0, MSG_STDERR,
                  "BBB Driver is not available for the volume '%s'. Falling back to level full.\n",
                  ARGDESC_STRING, vars->ssname);
        sw->tracking = false;
    }
    // The switches are positive and the variables negative, hence the inversion. An error return
    // above leaves these fields at 0, but then bbb_init_vars discards the object.
    vars->no_shadow = !sw->shadow;
    vars->no_fs_parser = !sw->parser;
    vars->no_tracking = !sw->tracking;
    // Replaces the 38 set by fill; 0 stands for no limit on incrementals.
    if (sw->unlimited)
        vars->incr_threshold = 0;
    return nullptr;
}

// Fills the new variables (steps 3 to 7); throws what the volume throws.
errinfo *fill(blocksavedata *vars, save_flags_t *flags, const char *ssname, int64_t since)
{
    scheduled = getenv("QVR_MAST") != nullptr;
    copy_text(vars->host_name, sizeof vars->host_name, flags ? flags->local_host : nullptr);
    copy_text(vars->ssname, sizeof vars->ssname, ssname);
    vars->prev_time = since;
    vars->incr_threshold = 38;
    if (flags && flags->client_address) {
        copy_text(vars->host_addr, sizeof vars->host_addr, flags->client_address);
        DPRINTF(3, "Successfully retrieved the IP address / hostname.\n");
    } else {
        copy_text(vars->host_addr, sizeof vars->host_addr, vars->host_name);
        msg_print(98275, 0, MSG_STDERR,
                  "The IP address of the client could not be retrieved. Continuing with the "
                  "hostname.\n");
    }
    // Fills in the save program's own flags, not just the variables, so the level is visible to
    // the caller afterwards. The text is a heap copy held by the flags. A level name already
    // present is kept.
    if (flags && !flags->level_name) {
        if (scheduled) {
            flags->level_name = strdup("full");
            flags->level = 0;
        } else {
            DPRINTF(3, "Client Initiated Backup. Level being set to ADHOC.\n");
            flags->level_name = strdup("manual");
            flags->level = -2;
        }
    }
    // The level name cannot be null here because the block above supplied one. A manual run, or
    // one without flags, is saved as full whatever the flags say: flags set above to "manual" and
    // -2 still give the variables "full" and 0.
    if (scheduled && flags) {
        DPRINTF(3, "Backup of the save set '%s' is initiated with level '%s'.\n", ssname,
                flags->level_name);
        copy_text(vars->level_name, sizeof vars->level_name, flags->level_name);
        vars->level = flags->level;
    } else {
        DPRINTF(3, "Backup of the save set '%s' is client initiated. Level is full.\n", ssname);
        copy_text(vars->level_name, sizeof vars->level_name, "full");
        vars->level = 0;
    }
    vars->volume = WTFSVolume::openVolume(ssname);
    return blocksave_check_support(vars);
}

// The table's operation returns an unsigned size, so the -1 for an unknown save set is turned into
// 0; a plain cast would make it 18446744073709551615.
uint64_t image_size_op(const char *ssname)
{
    const int64_t size = bbb_get_image_size(ssname);
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

// The base destructor is virtual, so deleting through a blocksavevars pointer, as bbb_free_all
// does, still frees these two. ss_attrs and next are left alone, since the object does not own
// them.
blocksavedata::~blocksavedata()
{
    delete volume;
    ss_lst_free_all(prev_ss);
}

// A null name matches nothing. The pointer stays owned by the list and is valid until
// bbb_free_all.
blocksavevars *blocksave_find(const char *ssname)
{
    for (blocksavevars *v = head; v; v = v->next)
        if (ssname && strcmp(v->ssname, ssname) == 0)
            return v;
    return nullptr;
}

void blocksave_add(blocksavevars *vars)
{
    // Walking the address of each link lets an empty list and a filled one end in the same
    // assignment, without a special case for head.
    blocksavevars **tail = &head;
    while (*tail)
        tail = &(*tail)->next;
    *tail = vars;
    vars->next = nullptr;
}

int blocksave_is_scheduled()
{
    return scheduled;
}

void blocksave_substep(int msgnum, int code, const char *text, const char *ssname)
{
    // The message arguments are strings, so each character gets a NUL of its own.
    const char letter[2] = {save_step_letter, 0}, last[2] = {save_step_last, 0};
    msg_print(msgnum, code, MSG_STDERR, step_format(true, text).c_str(), ARGDESC_INT,
              num(save_step).s, ARGDESC_CHAR, letter, ARGDESC_CHAR, last, ARGDESC_INT,
              num(save_total_steps).s, ARGDESC_INT, num(save_pid).s, ARGDESC_STRING, ssname);
    // Advanced after the line is posted, so the letter printed is that of the step now beginning.
    ++save_step_letter;
}

void blocksave_mainstep(int msgnum, int code, const char *text, const char *ssname)
{
    msg_print(msgnum, code, MSG_STDERR, step_format(false, text).c_str(), ARGDESC_INT,
              num(save_step).s, ARGDESC_INT, num(save_total_steps).s, ARGDESC_INT, num(save_pid).s,
              ARGDESC_STRING, ssname);
    ++save_step;
}

// Works in three stages: fetch the client's resource, let its words and then the environment set
// the switches, and hand them to check_volume. Once the database is open, errors are kept in err
// instead of returned at once, so that the lists are freed and the connection closed first.
errinfo *blocksave_check_support(blocksavevars *vars)
{
    switches sw;
    const save_t *sp = get_save_t_varp();
    resdb *db = nullptr;
    if (errinfo *e = qvr_resdb_net(sp && sp->server ? sp->server : "", &db)) {
        msg_print(90276, e->code, MSG_STDERR,
                  "Unable to open a connection to the resource database: %s\n", ARGDESC_STRING,
                  e->text ? e->text : "");
        return e;
    }
    if (!db)
        return msg_create(90277, 35020,
                          "Unable to open a connection to the resource database: cannot retrieve "
                          "the resource database handle.\n");
    attr *query = nullptr, *selection = nullptr;
    attrlist_set(&query, "type", "QVR client");
    // The client is looked up by host_addr, which holds the host name when no address was known.
    attrlist_set(&query, "name", vars->host_addr);
    // Names without values: the selection lists the attributes wanted back, of which
    // apply_client_words reads the second.
    attrlist_set(&selection, "name", nullptr);
    attrlist_set(&selection, "application information", nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, query, selection, 134217727, &found);
    if (err) {
        msg_print(117659, err->code, MSG_STDERR,
                  "Unable to query the resource data for client information from the resource "
                  "database: %s\n",
                  ARGDESC_STRING, err->text ? err->text : "");
    } else if (!found) {
        err = msg_create(117660, 35012,
                         "Unable to query the resource data for client information from the "
                         "resource database: cannot retrieve the resource list.\n");
    } else {
        apply_client_words(found, vars->ssname, &sw);
        apply_environment(vars->ssname, &sw);
        err = check_volume(vars, &sw);
    }
    reslist_free(found);
    attrlist_free(query);
    attrlist_free(selection);
    // A failure to close is dropped, so it cannot hide or replace the result of the checks.
    err_free(db->ops->close(db));
    return err;
}

errinfo *bbb_init_vars(save_flags_t *flags, savelist *list, const char *ssname, int64_t since)
{
    if (!ssname || !*ssname || *ssname == ' ')
        return msg_create(95625, 5, "Unable to determine the save set.\n");
    // A known name counts as success. Nothing is read again: flags, level and switches stay as the
    // first call left them.
    if (blocksave_find(ssname))
        return nullptr;
    // Owns the object until the list takes it; any error or exception before that deletes it
    // together with its volume.
    std::unique_ptr<blocksavedata> vars;
    errinfo *err = nullptr;
    try {
        vars = std::make_unique<blocksavedata>();
        err = fill(vars.get(), flags, ssname, since);
    } catch (const std::bad_alloc &) {
        err = msg_create(117655, 14988,
                         "Memory allocation failure while initializing Block Based Backup for "
                         "volume '%s'.",
                         ARGDESC_STRING, ssname);
    } catch (const WTFSInvalidPathException &) {
        err = msg_create(117656, 55001,
                         "Block based backups are not supported for the following directory "
                         "paths: '%s'.\n",
                         ARGDESC_STRING, first_path(list, ssname));
    } catch (const WTFSException &e) {
        err = msg_create(117657, 215001,
                         "Unknown Block based backup error while initalizing for: '%s'. Error "
                         "Msg: %s\n",
                         ARGDESC_STRING, first_path(list, ssname), ARGDESC_STRING, e.what());
    } catch (const std::exception &e) {
        err = msg_create(117658, 55000,
                         "Unknown error while initalizing for: '%s'. Error Msg: %s\n",
                         ARGDESC_STRING, first_path(list, ssname), ARGDESC_STRING, e.what());
    }
    if (err)
        return err;
    blocksave_add(vars.release());
    return nullptr;
}

errinfo *bbb_get_preferred_volume(const char *client, const char *ssname, int64_t since,
                                  attr **attrs)
{
    DPRINTF(1, "Trying to obtain the target volume ID of the earlier backup for save set '%s'.\n",
            ssname);
    attr *want = nullptr;
    // The previous save set is identified by its start time as decimal text, so since must be the
    // exact value recorded then; 1700000000 is looked up as "1700000000".
    attrlist_set(&want, "*backup start time", num(since).s);
    ss_lst *found = fetchss_name_attr(1, client, ssname, 0, 0, want, 1);
    attrlist_free(want);
    if (!found || !found->ss)
        return msg_create(136452, 2,
                          "Cannot obtain the save set information of the previous backup for the "
                          "save set '%s'.\n",
                          ARGDESC_STRING, ssname);
    DPRINTF(1, "Obtained the save set information of the previous backup for the save set '%s'.\n",
            ssname);
    DPRINTF(1, "Querying for the target volume ID of the save set.\n");
    const attr *id = attrlist_find(found->ss->ss_al, "*SAVESET_VOLUME_ID");
    errinfo *err = nullptr;
    // A missing attribute, one without a value and one with an empty value are the same error.
    if (!id || !id->values || !*id->values->text) {
        err = msg_create(136453, 2,
                         "Cannot obtain the target volume ID information of the previous backup "
                         "for the save set '%s'.\n",
                         ARGDESC_STRING, ssname);
    } else {
        DPRINTF(1, "Target volume ID of the save set '%s'is %s.\n", ssname, id->values->text);
        // The id text belongs to found, so it has to be handed over before the list is freed
        // below. With null attrs the call only tells whether an id exists.
        if (attrs)
            attrlist_set(attrs, "ID of the preferred volume for backup", id->values->text);
    }
    ss_lst_free_all(found);
    return err;
}

int64_t bbb_get_image_size(const char *ssname)
{
    if (const blocksavevars *vars = blocksave_find(ssname))
        return vars->image_size;
    msg_print(100510, 5, MSG_STDERR, "Cannot obtain the backup image size for save set '%s'.\n",
              ARGDESC_STRING, ssname ? ssname : "");
    return -1;
}

void bbb_free_all()
{
    blocksavevars *list = head;
    // The list is emptied first, so a lookup made while the destructors run finds nothing instead
    // of an object being deleted.
    head = nullptr;
    while (list) {
        // Read before the delete, as the link lies inside the object.
        blocksavevars *next = list->next;
        delete list;
        list = next;
    }
}

// Initialised by position, so the entries must follow the member order of blocksave_ops. The
// extern declaration in the header gives this const object external linkage.
const blocksave_ops bbb_blocksave_ops{bbb_init_vars, bbb_get_preferred_volume, bbb_block_save,
                                      image_size_op, bbb_free_all};
