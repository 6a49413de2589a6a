// Save-record lookups by name through the thread's session.
#include "backup/save/prior/srlookup.h"
#include "backup/save/prior/srbyfileid.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjerror.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/sessions/mm_seam.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/recover_calls.h"

namespace {

// Looks up save records by path through qvr_lookup and weighs a hit against the file number the
// caller expects. getsrbyname_mode does the main work: it tries two spellings of the path, holds
// back a hit with a different file number, turns to lookup_by_fileid when neither spelling fits,
// and then picks between the two. getsrbyname and getsrbynameforsavetimes are built on it, the
// latter walking a list of exact save times. A returned srlookup owns both its record and its
// attributes, so the two have to stay paired through every swap.
constexpr size_t SR_NAME_MAX = 12286;

// Null is allowed, which lets the clean-up paths below pass records they may not have.
void free_rec(saverec *rec)
{
    if (!rec)
        return;
    xdr_saverec(&__xdr, rec);
    free(rec);
}

// One setting from the environment: y/Y sets, n/N clears, anything else
// keeps the value with a message.
int read_setting(const char *var, int value, const char *what)
{
    const char *v = qj_getenv(var);
    if (!v || !*v)
        return value;
    int wanted;
    // Only the first letter counts, so "yes" and "Y" both set it; an unset or empty variable has
    // already kept value without a message.
    if (*v == 'y' || *v == 'Y') {
        wanted = 1;
    } else if (*v == 'n' || *v == 'N') {
        wanted = 0;
    } else {
        // The message takes its arguments as text, so the number is formatted first; four bytes
        // are ample for the 0 or 1 passed in.
        char now[4];
        snprintf(now, sizeof now, "%d", value);
        msg_print(86772, 12022, MSG_STDERR,
                  "Ignoring incorrect %s environment variable value of '%s'\nvalue remains as "
                  "%d.\n",
                  ARGDESC_STRING, var, ARGDESC_STRING, v, ARGDESC_INT, now);
        return value;
    }
    if (wanted != value)
        DPRINTF(1, "changing %s to %s due to %s value of `%s'\n", what, wanted ? "TRUE" : "FALSE",
                var, v);
    return wanted;
}

// The record of name at t, decoded; false when there is none.
bool lookup_name(const char *name, int64_t t, int mode, saverec **rec, uca *ca)
{
    qvr_key key{};
    key.kind = QVR_KEY_NAME;
    key.name = const_cast<char *>(name);
    // A mode other than SR_MODE_EXACT is looked up as of t.
    qvr_qtime when{mode == SR_MODE_EXACT ? QVR_QT_EXACT : QVR_QT_ASOF, t};
    qvr_lookup_reply reply{};
    errinfo *err = qvr_lookup(&key, &when, &reply);
    if (err || !reply.rec) {
        err_free(err);
        free_rec(reply.rec);
        return false;
    }
    // A record that cannot be decoded counts as none, so the caller goes on to its next try.
    if (!uca_get(reply.rec, ca)) {
        free_rec(reply.rec);
        return false;
    }
    *rec = reply.rec;
    return true;
}

// Unlike lookup_name, this hands the error to the caller; a lookup with neither error nor record
// gives null in *rec.
errinfo *dircont_lookup(const char *path, int64_t time, saverec **rec)
{
    qvr_key key{};
    key.kind = QVR_KEY_NAME;
    key.name = const_cast<char *>(path);
    qvr_qtime when{QVR_QT_ASOF, time};
    qvr_lookup_reply reply{};
    errinfo *err = qvr_lookup(&key, &when, &reply);
    if (err) {
        free_rec(reply.rec);
        return err;
    }
    *rec = reply.rec;
    return nullptr;
}

}  // namespace

int accept_renames()
{
    // The first call sets the static, and C++ makes concurrent first calls wait for it; later
    // changes to the environment have no effect.
    static const int value = read_setting("QVR_RENAMES", 0, "accept renames");
    return value;
}

int name_only_lookups_ok()
{
    static const int value = read_setting("QVR_NAMEONLY", 1, "name only lookups ok");
    return value;
}

void freesr(srlookup *r)
{
    if (!r)
        return;
    uca_free(r->ca);
    free_rec(r->sr);
    free(r);
}

srlookup *getsrbyname(const char *path, int64_t t, int64_t fileno, int64_t dev, int inode_test)
{
    return getsrbyname_mode(path, t, SR_MODE_ASOF, fileno, dev, inode_test);
}

srlookup *getsrbyname_mode(const char *path, int64_t t, int mode, int64_t fileno, int64_t dev,
                           int inode_test)
{
    if (!path)
        return nullptr;
    std::string name = path;
    const char sep = static_cast<char>(qvr_dirsep());
    // found is the record to return and goes with ca; name_only is the held-back candidate and
    // goes with name_only_ca. An exit has to free whichever of the four it does not return.
    saverec *found = nullptr, *name_only = nullptr;
    uca *ca = uca_alloc(), *name_only_ca = nullptr;
    if (!ca) {
        fprintf(stderr, "out of memory!\n");
        return nullptr;
    }
    bool accepted = false, appended = false, name_only_appended = false;
    for (int attempt = 0; attempt < 2 && !accepted; ++attempt) {
        if (attempt == 1) {
            // A path that already ends in the separator has no second spelling; "/home" is tried
            // as "/home" and then as "/home/".
            if (!name.empty() && name.back() == sep)
                break;
            // Checked before appending, so the second spelling has at most 12287 characters.
            if (name.size() > SR_NAME_MAX) {
                free_rec(found);
                free_rec(name_only);
                uca_free(name_only_ca);
                uca_free(ca);
                return nullptr;
            }
            name += sep;
            appended = true;
        }
        saverec *rec = nullptr;
        if (!lookup_name(name.c_str(), t, mode, &rec, ca))
            continue;
        const bool independent = get_qvr_t_varp()->deviceless != 0;
        if (independent)
            DPRINTF(2, "Skipping inode check for server independent operations.\n");
        // With a file number given but no inode_test, neither try is accepted here unless the
        // session is deviceless, so both spellings are looked up.
        if (fileno == -1 || independent ||
            (inode_test && uca_fileid(ca) == static_cast<uint64_t>(fileno))) {
            free_rec(found);
            found = rec;
            accepted = true;
            break;
        }
        if (inode_test) {
            DPRINTF(2, "`%s' has inode #%s, not #%lu\n", name.c_str(),
                    std::to_string(uca_fileid(ca)).c_str(), static_cast<unsigned long>(fileno));
            // The first mismatch is the one kept, so the path as given goes before the one with
            // the separator appended.
            if (!name_only) {
                name_only = rec;
                name_only_ca = ca;
                name_only_appended = appended;
                // The old attributes now belong to the candidate; decoding the next record into
                // them would spoil it.
                ca = uca_alloc();
                if (!ca) {
                    fprintf(stderr, "out of memory!\n");
                    free_rec(name_only);
                    uca_free(name_only_ca);
                    return nullptr;
                }
            } else {
                free_rec(rec);
            }
        } else {
            // Without the inode test a later try replaces this one.
            free_rec(found);
            found = rec;
        }
    }
    int by_fileid = 0;
    if (!accepted && !found) {
        name = path;
        // The file id is tried just for inode_test 1, not for other nonzero values, and needs both
        // numbers.
        if (inode_test == 1 && fileno != -1 && dev != -1 &&
            lookup_by_fileid(fileno, dev, t, name, ca, &found))
            by_fileid = 1;
        // lookup_by_fileid replaces ca and leaves it null when memory runs out.
        if (!ca) {
            fprintf(stderr, "out of memory!\n");
            free_rec(name_only);
            uca_free(name_only_ca);
            return nullptr;
        }
        if (!found && (!name_only || !name_only_lookups_ok())) {
            free_rec(name_only);
            uca_free(name_only_ca);
            uca_free(ca);
            return nullptr;
        }
    }
    // Both records can also be present when the second spelling matched the file number after the
    // first did not.
    if (name_only) {
        // A record found by the file number wins only when it is the newer.
        const bool dropped = found && found->sr_savetime <= name_only->sr_savetime;
        // With a candidate saved at 200, a found record from 150 or 200 is dropped and one from
        // 250 stays; a tie goes to the candidate.
        if (dropped) {
            free_rec(found);
            found = nullptr;
        }
        if (!found) {
            uca_free(ca);
            ca = name_only_ca;
            found = name_only;
            // From here name serves only the message; it is rebuilt to the spelling under which
            // the candidate was found.
            name = path;
            if (name_only_appended)
                name += sep;
            if (inode_test)
                DPRINTF(1, "using `%s' (#%s)%s fid #%lu\n", name.c_str(),
                        std::to_string(uca_fileid(ca)).c_str(),
                        dropped ? " instead of" : ", no valid", static_cast<unsigned long>(fileno));
            // The record now comes from the name, whatever the file id lookup gave before.
            by_fileid = 0;
        } else {
            free_rec(name_only);
            uca_free(name_only_ca);
        }
    }
    auto *r = static_cast<srlookup *>(calloc(1, sizeof(srlookup)));
    if (!r) {
        fprintf(stderr, "out of memory!\n");
        free_rec(found);
        uca_free(ca);
        return nullptr;
    }
    r->sr = found;
    r->ca = ca;
    r->by_fileid = by_fileid;
    // r already owns the record and the attributes, so freesr covers a failed conversion.
    if (uca_is_odir(ca) && !convert_odir_entries(ca, t)) {
        freesr(r);
        return nullptr;
    }
    return r;
}

srlookup *getsrbynameforsavetimes(const char *path, int64_t savetime, int64_t fileno, int64_t dev,
                                  int inode_test, qj_list *savetimes)
{
    if (!path || savetime == -1 || !savetimes) {
        DPRINTF(1, "invalid arguments passed to getsrbynameforsavetimes\n");
        return nullptr;
    }
    uint32_t at = qj_list_index(savetimes, &savetime);
    // Positions start at 1, and 0 means not in the list. With times 300, 200, 100, savetime 200
    // starts at 2 and tries 200, then 100; savetime 250 starts at 1 and tries all three.
    if (at == 0)
        at = 1;
    for (;; ++at) {
        void *data = nullptr;
        int err = qj_list_nth(savetimes, at, &data);
        if (err == QJERR_SUCCESS && !data)
            err = QJERR_ENOENT;  // a node without a time ends the list too
        // Running past the end also arrives here as an error code; it is the loop's only way out
        // without a record.
        if (err != QJERR_SUCCESS) {
            DPRINTF(1, "qj_list_nth returned error %d in  getsrbynameforsavetimes\n", err);
            return nullptr;
        }
        if (srlookup *r = getsrbyname_mode(path, *static_cast<const int64_t *>(data), SR_MODE_EXACT,
                                           fileno, dev, inode_test))
            return r;
    }
}

void srlookup_install_dircont()
{
    // A hook that is already set stays, so repeated calls change nothing.
    if (!Nde_lookup)
        Nde_lookup = dircont_lookup;
}
