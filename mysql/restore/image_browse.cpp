// The browsable recovery of a block-based image: device parameters and
// password, and the driver of the mount modes.
#include "mysql/restore/image_browse.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/image_cksum.h"
#include "backup/blockbased/recovery/bbb_iscsi.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjinstall.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "mysql/restore/image_chain_recover.h"
#include "mysql/restore/image_copy_out.h"
#include "mysql/restore/image_mount.h"
#include "mysql/restore/image_options.h"
#include "mysql/restore/image_volume_restore.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/protocols/mmd_rec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Makes a block-based backup image browsable by serving it over iSCSI and mounting it, then runs
// the mode the options ask for. bbb_mountable_recover fetches the device password, fills the mount
// parameters, derives the device type from them and picks a mode: mount and leave, unmount, copy
// listed files, or wait at a prompt. The mounting modes share mount(), which checks the image
// before starting the server, and unmount(), which also clears up after a failed start. Passwords
// reach the server's environment scrambled and must be there before it starts. Errors travel back
// as errinfo records, with null when there is none to report.
const char *text(const char *s)
{
    return s ? s : "";
}

const char *client_name()
{
    const recover_state *rs = recover_state_get();
    return text(rs->client);
}

// The device information's ninth text (the password, as stored), or absent.
char *stored_password(mm_handle *client, const qjui_t *ssid, uint32_t flags)
{
    // Zeroed so that the final xdr free finds only null pointers where the query filled in
    // nothing.
    mm_device_info_v2 info{};
    // A null closes the values of each attribute, and the extra null at the end closes the list.
    attr *ask = attrlist_build("NFS capable", "Yes", nullptr, "Windows path needed", "Yes", nullptr,
                               "Gridvane capable", "Yes", nullptr, nullptr);
    errinfo *e = mm_get_device_info_v2(client, ask, &info, ssid);
    attrlist_free(ask);
    // Stays null after a failed query, an answer without device info, and a missing or empty
    // password alike; only the printed messages tell these cases apart.
    char *password = nullptr;
    if (e) {
        msg_free(e);
        msg_print(102224, 0, flags, "\n mm_get_device_info failed");
    } else if (!info.di.di_text[3]) {
        msg_print(102225, 0, flags, "\n mm_get_device_info returned no device info");
    } else if (info.di.di_text[8] && *info.di.di_text[8]) {
        // A copy, because the xdr free below releases the texts in info. The caller wipes and
        // frees it.
        password = xstrdup(info.di.di_text[8]);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mm_device_info_v2), &info);
    return password;
}

// A connection record's password: scrambled in place for the environment,
// where the target program reads it; the parameters only say "****".
void password_to_environment(bbb_mount_params *params, const char *password)
{
    if (!password || !*password)
        return;
    // The scrambling works in place, so it is done on a copy and the connection record keeps its
    // password unchanged. The key is set first because rap_crypt_single takes none, and the copy
    // is zeroed only after the environment has been given its text.
    std::string copy = password;
    setrapcryptkey(Rap_builtin_legacy_key);
    rap_crypt_single(copy.data());
    add_to_environment("g_pwdenctd", copy.c_str(), 0);
    std::fill(copy.begin(), copy.end(), '\0');
    free(params->password);
    params->password = xstrdup("****");
}

// The texts that the messages print. The three pointers are borrowed from the options and the
// recover state and must outlive this struct; text() has turned nulls into empty strings. Only
// point is an owned copy.
struct names {
    const char *saveset;
    const char *ssid;
    const char *client;
    std::string point;
};

// The unmount at the end of a mode; false after its messages when it failed.
bool unmount(const names &n, bool announce)
{
    // Callers pass false after a failure whose own message has already said that the mount point
    // path is being deleted.
    if (announce)
        msg_print(178979, 0, MSG_STDOUT,
                  "Deleting the mount point path '%s' used for the recovery of the save set '%s' "
                  "with the save set ID '%s' for the client '%s'.\n",
                  ARGDESC_STRING, n.point.c_str(), ARGDESC_STRING, n.saveset, ARGDESC_STRING,
                  n.ssid, ARGDESC_STRING, n.client);
    if (bbb_iscsi_unmount_and_stop(n.ssid))
        return true;
    msg_print(178971, 0, MSG_STDERR,
              "Unable to delete the mount point path '%s' for the recovery of the save set '%s' "
              "with the save set ID '%s' for the client '%s'.\n",
              ARGDESC_STRING, n.point.c_str(), ARGDESC_STRING, n.saveset, ARGDESC_STRING, n.ssid,
              ARGDESC_STRING, n.client);
    return false;
}

// When clearing up fails, this error takes the place of an earlier mount, option or copy error, so
// the caller learns that the mount may still be there.
errinfo *unmount_error()
{
    return msg_create(149123, 0, "Problem encountered during browsable recovery unmount.\n");
}

// The image file the target is to serve, read whole through the open
// direct file against the checksum its save set recorded: the target
// serves the stored bytes as they are. True when they match or none is
// recorded; false after the recovery's refusal.
bool served_image_checked(const drfile_info_t *d, const qjui_t *id)
{
    // Without an id the argument construction refuses the mount.
    if (!id)
        return true;
    ss_t *ss = fetchss_id(id, 1);
    // Every failure in here, from a missing record to a checksum that does not match, is raised as
    // an exception and ends in the one refusal below.
    try {
        if (!ss)
            throw std::runtime_error("the save set's record, which holds its image checksum, "
                                     "could not be read");
        fsys_t device{};
        int hashed = 0;
        // Without a recorded checksum the file is not read at all, so d may be null or closed in
        // this case.
        if (!attrlist_getvalue(ss->ss_al, kImageCksumAttr)) {
            DPRINTF(1, "The save set records no image checksum; the image is served unchecked.\n");
        } else if (!d || d->fd < 0 || !bbb_direct_file_device(d, &device, &hashed)) {
            throw std::runtime_error("the image file is not open on its device for its checksum");
        } else {
            // The range starts at offset 0 and is set to the file's full size, so the checksum
            // covers the whole image and not just a part.
            DfaFsysStream file(d->fd, 0, device);
            file.SetLength(file.GetSize());
            image_cksum_verify(&file, ss->ss_al);
        }
    } catch (const std::exception &e) {
        // The record may be null here, since failing to fetch it is one of the errors that lead to
        // this handler.
        if (ss)
            ss_rec_free(ss);
        bbb_stored_image_refused(e.what());
        return false;
    }
    ss_rec_free(ss);
    return true;
}

// The mount: the served image's check, the stored password for the
// target's environment, the argument vector, the start. 1 mounted, 0 failed
// to start or mount; an error before the start (the check, the arguments)
// is left in *error.
int mount(const names &n, bbb_mount_params *params, const drfile_info_t *d, mm_handle *client,
          const recstream_info *stream, int type, bool first_form, errinfo **error)
{
    // The check comes before the password is fetched, so a refusal has nothing to wipe or free.
    // Setting *error tells the modes that no server was started and that there is nothing to
    // unmount.
    const qjui_t *id = stream && stream->list ? &stream->list->ssid : nullptr;
    if (!served_image_checked(d, id)) {
        *error = msg_create(149122, 0, "Problem encountered during browsable recovery mount.\n");
        return 0;
    }
    char *stored = bbb_get_device_password_stored(client, id);
    // set_bbb_mount_params leaves the host unset for plain disks, so a CIFS or NFS device gets its
    // server's name here.
    if ((params->cifs || params->nfs) && d && d->disk && d->disk->nfs_host) {
        free(params->host);
        params->host = xstrdup(d->disk->nfs_host);
    }
    // The two forms differ only in message number and wording; mount_only uses the first, the
    // other modes the second.
    msg_print(first_form ? 178967 : 178974, 0, MSG_STDOUT,
              first_form ? "Constructing the arguments for iSCSI for the recovery of the save set "
                           "'%s' with save set ID '%s' for the client '%s'.\n"
                         : "Constructing the arguments for iSCSI for the recovery of the save set "
                           "'%s' with the save set ID '%s' for the client '%s'.\n",
              ARGDESC_STRING, n.saveset, ARGDESC_STRING, n.ssid, ARGDESC_STRING, n.client);
    char *argv[BBB_ISCSI_ARGV_MIN + 1] = {};
    // The value -1 marks a descriptor that was not opened; the closing after the start relies on
    // it.
    int fds[2] = {-1, -1};
    char idtext[128] = "";
    if (id)
        qjui_to_string(id, idtext, 1);
    if (errinfo *e = bbb_iscsi_build_server_argv(argv, params, idtext, fds, type)) {
        msg_print(178968, 0, MSG_STDERR,
                  "Unable to mount the save set '%s' with the save set ID '%s' for the client '%s' "
                  "to the path '%s' due to problem during the arguments construction for iSCSI.\n",
                  ARGDESC_STRING, n.saveset, ARGDESC_STRING, n.ssid, ARGDESC_STRING, n.client,
                  ARGDESC_STRING, n.point.c_str());
        // The stored password is zeroed before its memory is released, here and after the start.
        // strlen needs the null check, as a device may have no password.
        if (stored)
            std::memset(stored, 0, std::strlen(stored));
        free(stored);
        *error = e;
        return 0;
    }
    msg_print(first_form ? 178969 : 178975, 0, MSG_STDOUT,
              first_form ? "Starting the iSCSI server and the mounting process for the recovery of "
                           "the save set '%s' with save set ID '%s' for the client '%s'.\n"
                         : "Starting the iSCSI server and the mounting process for the recovery of "
                           "the save set '%s' with the save set ID '%s' for the client '%s'.\n",
              ARGDESC_STRING, n.saveset, ARGDESC_STRING, n.ssid, ARGDESC_STRING, n.client);
    const int mounted = bbb_iscsi_start_and_mount(argv, n.ssid, stored, fds);
    // Both descriptors and the temporary files are given up whether or not the mount worked; the
    // server has had its chance to use them once the start has returned.
    if (fds[0] >= 0)
        close(fds[0]);
    if (fds[1] >= 0)
        close(fds[1]);
    bbb_iscsi_cleanup_tempfiles(argv);
    if (stored)
        std::memset(stored, 0, std::strlen(stored));
    free(stored);
    return mounted;
}

// Announces that the mount point path is being deleted, so each caller follows it with unmount(n,
// false).
void mount_failed_message(const names &n)
{
    msg_print(178970, 0, MSG_STDERR,
              "Unable to mount the save set '%s' with the save set ID '%s' for the client '%s' "
              "using the iSCSI server to the mount point path '%s'. Deleting the mount point "
              "path.\n",
              ARGDESC_STRING, n.saveset, ARGDESC_STRING, n.ssid, ARGDESC_STRING, n.client,
              ARGDESC_STRING, n.point.c_str());
}

void validating_message(const names &n)
{
    msg_print(178966, 0, MSG_STDOUT,
              "Validating if the save set '%s' with the save set ID '%s' for the client '%s' is "
              "already mounted or not.\n",
              ARGDESC_STRING, n.saveset, ARGDESC_STRING, n.ssid, ARGDESC_STRING, n.client);
}

// Until "quit" (any case), the end of input or a cancel; empty lines and
// other words prompt again.
void wait_for_quit()
{
    msg_print(178980, 0, MSG_STDOUT,
              "Open the new terminal, and copy the required files. Exit when the copy is "
              "complete.\n");
    msg_print(141132, 0, MSG_STDOUT, "Type quit at prompt below to exit from the session.\n");
    char line[100];
    for (;;) {
        // Messages go to stdout and the prompt to stderr; flushing the first and unbuffering the
        // second keeps them in order on a terminal.
        fflush(stdout);
        setvbuf(stderr, nullptr, _IONBF, 0);
        fputs("BBrecover>", stderr);
        // The cancel flag is looked at only once a line has been read, so a cancel may take effect
        // only after the next input.
        if (!fgets(line, sizeof line, stdin) || recover_state_get()->cancel)
            return;
        // Four characters are compared, so "QUIT" and "quitting" both end the session, while "
        // quit" with a leading blank prompts again. Input longer than 99 characters arrives in
        // pieces, and each piece is compared as a line of its own.
        if (strncasecmp(line, "quit", 4) == 0)
            return;
    }
}

// The listed-files mode: mounted when needed, the overwrite answer, the
// copy, the unmount whatever the copy did.
errinfo *recover_listed(bbb_options *o, const names &n, bbb_mount_params *params,
                        const drfile_info_t *d, mm_handle *client, const recstream_info *stream,
                        int type)
{
    validating_message(n);
    // An image that is already mounted is used as it is, but it is still unmounted at the end of
    // this mode.
    if (!bbb_is_image_mounted(n.ssid)) {
        errinfo *arg_error = nullptr;
        if (!mount(n, params, d, client, stream, type, false, &arg_error)) {
            // An argument error means that the server was never started, so it is returned without
            // an unmount. A failed start may have left something behind and goes through unmount
            // first.
            if (arg_error)
                return arg_error;
            mount_failed_message(n);
            return unmount(n, false)
                       ? msg_create(149122, 0,
                                    "Problem encountered during browsable recovery mount.\n")
                       : unmount_error();
        }
    }
    // Only the first letter counts: N gives mode 1, R gives 0 and Y gives 2. A missing answer
    // becomes '\0' and falls into the invalid case. The image is mounted by now, so that case has
    // to unmount it before returning.
    const char *answer = getIflg();
    const char a = answer ? answer[0] : '\0';
    if (a == 'N' || a == 'n') {
        o->overwrite_mode = 1;
    } else if (a == 'R' || a == 'r') {
        o->overwrite_mode = 0;
    } else if (a == 'Y' || a == 'y') {
        o->overwrite_mode = 2;
    } else {
        msg_print(178977, 0, MSG_STDERR,
                  "Invalid overwrite recovery options have been specified for the recovery of the "
                  "save set '%s' with the save set ID '%s' for the client '%s'. Deleting the "
                  "mount point path '%s'.\n",
                  ARGDESC_STRING, n.saveset, ARGDESC_STRING, n.ssid, ARGDESC_STRING, n.client,
                  ARGDESC_STRING, n.point.c_str());
        if (!unmount(n, false))
            return unmount_error();
        return msg_create(178976, 0,
                          "Invalid recovery options have been specified for the file level "
                          "recovery of the block based backup.\n");
    }
    errinfo *result = nullptr;
    if (!bbb_file_level_recover(o, n.ssid))
        result = msg_create(178978, 0, "Problem encountered during file recovery.\n");
    // A failed unmount outranks the result of the copy: the copy's error is released and the
    // unmount error returned instead.
    if (!unmount(n, true)) {
        msg_free(result);
        return unmount_error();
    }
    return result;
}

// Mounts the image, blocks at the prompt while the user copies files from another terminal, then
// unmounts. An image found mounted is left alone, with a message and a null result, so this
// session never takes down a mount it did not make.
errinfo *recover_interactive(const names &n, bbb_mount_params *params, const drfile_info_t *d,
                             mm_handle *client, const recstream_info *stream, int type)
{
    validating_message(n);
    if (bbb_is_image_mounted(n.ssid)) {
        msg_print(144372, 0, MSG_STDERR, "Required saveset '%s' is already mounted.\n",
                  ARGDESC_STRING, n.saveset);
        return nullptr;
    }
    errinfo *arg_error = nullptr;
    if (!mount(n, params, d, client, stream, type, false, &arg_error)) {
        if (arg_error)
            return arg_error;
        mount_failed_message(n);
        return unmount(n, false)
                   ? msg_create(149122, 0, "Problem encountered during browsable recovery mount.\n")
                   : unmount_error();
    }
    wait_for_quit();
    return unmount(n, true) ? nullptr : unmount_error();
}

// The one mode that returns with its image still mounted; mount mode 1 takes it down later.
// Finding the image already mounted is reported on stderr but gives null, as a successful mount
// does.
errinfo *mount_only(const names &n, bbb_mount_params *params, const drfile_info_t *d,
                    mm_handle *client, const recstream_info *stream, int type)
{
    validating_message(n);
    if (bbb_is_image_mounted(n.ssid)) {
        msg_print(178972, 0, MSG_STDERR, "Required save set '%s' is already mounted.\n",
                  ARGDESC_STRING, n.saveset);
        return nullptr;
    }
    errinfo *arg_error = nullptr;
    if (mount(n, params, d, client, stream, type, true, &arg_error))
        return nullptr;
    if (arg_error)
        return arg_error;
    mount_failed_message(n);
    return unmount(n, false)
               ? msg_create(149122, 0, "Problem encountered during browsable recovery mount.\n")
               : unmount_error();
}

}  // namespace

// Returns the password still in its stored form, as mount() hands it to the server start. It
// reports to stderr only, whereas the decrypting variant logs its messages too.
char *bbb_get_device_password_stored(mm_handle *client, const qjui_t *ssid)
{
    return stored_password(client, ssid, MSG_STDERR);
}

char *bbb_get_device_password(mm_handle *client, const qjui_t *ssid)
{
    char *stored = stored_password(client, ssid, MSG_STDERR | MSG_LOG);
    if (!stored)
        return nullptr;
    // The stored form is wiped once it has been decrypted. The plain text belongs to the caller,
    // who has to wipe and free it.
    char *plain = rapdecrypt(stored, Rap_builtin_legacy_key);
    std::memset(stored, 0, std::strlen(stored));
    free(stored);
    return plain;
}

// The order decides when several flags are set. cifs and nfs come from the disk's access mode,
// independently of the connection records, so a device with both appliance and nfs set counts as
// an appliance. A result of -1 makes bbb_mountable_recover refuse the device.
int bbb_mount_device_type(const bbb_mount_params *p)
{
    if (!p)
        return -1;
    if (p->appliance)
        return BBB_ISCSI_APPLIANCE;
    if (p->scale_out)
        return BBB_ISCSI_SCALE_OUT;
    if (p->cloud)
        return BBB_ISCSI_CLOUD;
    if (p->nfs)
        return BBB_ISCSI_SHARE;
    if (p->cifs)
        return BBB_ISCSI_CIFS;
    return -1;
}

// Expects p to be zeroed: pointers are overwritten without being freed, and cifs and nfs are left
// as they are when there is no disk. d may be null, which clears the three connection flags and
// leaves the path and user null.
int set_bbb_mount_params(bbb_mount_params *p, const drfile_info_t *d, int is_vhdx,
                         const char *password)
{
    if (d && d->disk) {
        p->cifs = d->disk->access_mode == AFTD_ACCESS_LOCAL;
        p->nfs = d->disk->access_mode == AFTD_ACCESS_NFS;
    }
    // Each flag needs both the device's marking and its connection record, so the branches below
    // can use the record without checking it again.
    p->appliance = d && d->appliance && d->zv;
    p->cloud = d && d->cloud && d->skv;
    p->scale_out = d && d->scaleout && d->gs;
    p->is_vhdx = is_vhdx;
    // These three branches ignore the password argument. They take the one in the connection
    // record, put it scrambled into the environment and store "****"; a record without a password
    // leaves the field null.
    if (p->appliance) {
        p->host = xstrdup(text(d->zv->host));
        p->path = xstrdup(text(d->zv->devpath));
        p->user = xstrdup(text(d->zv->user));
        password_to_environment(p, d->zv->password);
    } else if (p->scale_out) {
        p->host = xstrdup(text(d->gs->connected_host));
        p->hosts = vallist_dup(d->gs->hosts);
        p->path = xstrdup(text(d->gs->devpath));
        p->user = xstrdup(text(d->gs->user));
        password_to_environment(p, d->gs->password);
    } else if (p->cloud) {
        p->host = xstrdup(text(d->skv->host));
        p->path = xstrdup(text(d->skv->devpath));
        p->user = xstrdup(text(d->skv->user));
        password_to_environment(p, d->skv->password);
    } else {
        // Plain disks have no connection record, so the password is the caller's, which
        // bbb_mountable_recover has already replaced by "****". The user depends on the access
        // mode: the disk's user for NFS, its local user otherwise.
        p->path = d && d->path ? xstrdup(d->path) : nullptr;
        const char *user = nullptr;
        if (d && d->disk)
            user = p->nfs ? d->disk->user : d->disk->local_user;
        p->user = user ? xstrdup(user) : nullptr;
        p->password = password ? xstrdup(password) : nullptr;
    }
    snprintf(p->client_name, sizeof p->client_name, "%s", client_name());
    const char *mode = getenv("BBB_MOUNT_MODE");
    // Read-only unless the variable is set to "RW" in any case; an unset or different value gives
    // 0.
    p->read_write = mode && strcasecmp(mode, "RW") == 0;
    return 0;
}

// Releases what p owns but not p itself, which the caller allocated. The fields are then reset, so
// a second call finds nothing left to free.
void bbb_free_mount_params(bbb_mount_params *p)
{
    if (!p)
        return;
    free(p->host);
    free(p->path);
    free(p->user);
    free(p->password);
    vallist_free(p->hosts);
    *p = bbb_mount_params{};
}

errinfo *bbb_mountable_recover(bbb_options *o, const drfile_info_t *d, mm_handle *client,
                               const recstream_info *stream)
{
    get_qvr_t_varp()->bbr_native_paths = 0;
    // The zeroed memory matters: set_bbb_mount_params does not fill every field, and
    // bbb_free_mount_params frees all the pointers.
    auto *params = static_cast<bbb_mount_params *>(calloc(1, sizeof(bbb_mount_params)));
    if (!params)
        return msg_create(178963, 0,
                          "Unable to obtain the memory to create the mount parameters.\n");
    names n{text(o->saveset_name), text(o->ssid), client_name(), ""};
    // Copied into the string and freed at once; without a mount point the messages show an empty
    // path.
    if (char *mp = bbb_get_mount_point(o->ssid)) {
        n.point = mp;
        free(mp);
    }
    msg_print(178964, 0, MSG_STDOUT,
              "Fetching the AFTD media device information for the save set '%s' with save set ID "
              "'%s' for the client '%s'.\n",
              ARGDESC_STRING, n.saveset, ARGDESC_STRING, n.ssid, ARGDESC_STRING, n.client);
    const qjui_t *id = stream && stream->list ? &stream->list->ssid : nullptr;
    char *password = bbb_get_device_password(client, id);
    const char *pass_on = nullptr;
    // The plain password is scrambled in place, handed to the environment and only then zeroed.
    // This happens before any mode runs, as the server started by mount() reads the variable. The
    // parameters learn just that a password exists.
    if (password) {
        DPRINTF(3, "aftd_pwd has value. Encrypting. set_bbb_mount_params will be passed ****.\n");
        setrapcryptkey(Rap_builtin_legacy_key);
        rap_crypt_single(password);
        add_to_environment("g_pwdenctd", password, 0);
        std::memset(password, 0, std::strlen(password));
        DPRINTF(3, "AFTD password encrypted and set in env.\n");
        pass_on = "****";
    } else {
        DPRINTF(3, "aftd_pwd is null. Passing the same to set_bbb_mount_params.\n");
    }
    free(password);
    set_bbb_mount_params(params, d, o->is_vhdx, pass_on);
    const int type = bbb_mount_device_type(params);
    errinfo *result = nullptr;
    // Refused before any mode is tried, so even an unmount request needs a supported device.
    if (type < 0) {
        result = msg_create(178965, 0,
                            "Block based backup does not support recovery for this device.");
    } else if (o->mount_mode == 0) {
        result = mount_only(n, params, d, client, stream, type);
    } else if (o->mount_mode == 1) {
        msg_print(178973, 0, MSG_STDOUT,
                  "Unmount has been requested. Umounting the save set '%s' with the save set ID "
                  "'%s' for the client '%s' from mount point path '%s'.\n",
                  ARGDESC_STRING, n.saveset, ARGDESC_STRING, n.ssid, ARGDESC_STRING, n.client,
                  ARGDESC_STRING, n.point.c_str());
        // No check for an existing mount here, unlike the other modes; the result of the unmount
        // alone decides.
        if (!bbb_iscsi_unmount_and_stop(o->ssid))
            result = unmount_error();
    } else if ((o->mount_mode == 2 || o->mount_mode == 3) && o->input_file) {
        // A list of files takes precedence: mode 3 with an input file copies the list without
        // prompting, and only without one does it go to the interactive session below.
        result = recover_listed(o, n, params, d, client, stream, type);
    } else if (o->mount_mode == 3) {
        result = recover_interactive(n, params, d, client, stream, type);
    }
    // Every mode's outcome comes through here, its errors included, so the parameters are released
    // in one place: first the fields, then the struct.
    bbb_free_mount_params(params);
    free(params);
    return result;
}
