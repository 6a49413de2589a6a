// The dedup module: files saved as hash ids through the dedup agent and recovered from it.
#include "qvr/lib/asm/modules/asm_dvasm.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/recover/asm_mdrecover.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/transports/ddup_dvasm.h"
#include "qvr/lib/transports/ddup_start.h"
#include "rpc/lib/clnt/clnt_tcp.h"

namespace {

// Saves file data as hash ids through a dedup agent and writes it back on recover. The owner of a
// save or recover first installs a state for the thread with the matching setter; the data
// functions find it there, start the agent session on the first file and keep it in the state for
// later ones. File bytes move through read_file and write_file, which the dedup transport calls
// back and which keep the handle's offset current. Results come back as severity levels, and
// raise_level folds them into the handle's status.
thread_local dvasm_state *Save_state = nullptr;
thread_local dvasm_recover_state *Recover_state = nullptr;

constexpr size_t HASHBUF = 1080;

void post(int num, int code, uint32_t flags, const char *format, const char *arg = nullptr)
{
    errinfo *e = arg ? msg_create(num, code, format, ARGDESC_STRING, arg)
                     : msg_create(num, code, format);
    if (e) {
        msg_post(flags, e);
        msg_free(e);
    }
}

void print_error(errinfo *e)
{
    if (!e)
        return;
    msg_post(2, e);
    msg_free(e);
}

// Maps a severity to a status and keeps the worse of old and new: 3 gives ASM_OK, 4 a warning, 5
// and above an error. A good result after a warning therefore leaves the warning.
void raise_level(fhandle_t *f, int level)
{
    const int status = level >= 5 ? ASM_ERROR : level == 4 ? ASM_WARNING : ASM_OK;
    f->status = std::max(f->status, status);
}

struct reader_ctx {
    fhandle_t *f;
    long (*hook)(void *, void *, long);
};

// Reads through the state's hook when there is one, else straight from the file. The offset moves
// by the bytes really delivered; 0 and negative results are passed on and leave it alone.
ssize_t read_file(void *handle, char *buf, size_t n)
{
    auto *r = static_cast<reader_ctx *>(handle);
    const long got = r->hook ? r->hook(r->f, buf, static_cast<long>(n)) : asm_read(r->f, buf, n);
    if (got > 0)
        r->f->offset += static_cast<uint64_t>(got);
    return got;
}

ssize_t write_file(void *handle, const char *buf, size_t n)
{
    auto *f = static_cast<fhandle_t *>(handle);
    const long w = asm_write(f, buf, n);
    if (w > 0)
        f->offset += static_cast<uint64_t>(w);
    return w;
}

void give_hashbuf(ddup_session *s)
{
    if (s && !s->hashbuf)
        s->hashbuf = static_cast<unsigned char *>(calloc(1, HASHBUF));
}

}  // namespace

void dvasm_set_state(dvasm_state *st)
{
    Save_state = st;
}
dvasm_state *dvasm_get_state()
{
    return Save_state;
}
void dvasm_set_recover_state(dvasm_recover_state *st)
{
    Recover_state = st;
}
dvasm_recover_state *dvasm_get_recover_state()
{
    return Recover_state;
}

// Sends one file to the agent. Failures at level 5 or a quit mark the whole state as failed as
// well as this file, and later files of the same state see that mark.
void dvasm_savedata(sv_t *sv, void *cattr, void *handle)
{
    (void)cattr;
    auto *f = static_cast<fhandle_t *>(handle);
    const char *name = sv->sv_name ? sv->sv_name : "";
    dvasm_state *st = Save_state;
    if (Quit || !st) {
        DPRINTF(1, "dvasm save data - %s\n", name);
        if (st)
            st->failed = 1;
        raise_level(f, 5);
        return;
    }
    if (!st->session) {
        ddup_session *s = nullptr;
        errinfo *e = ddup_session_start(0, st->backup_path, st->attrs, &s);
        if (e) {
            print_error(e);
            // A failed start may still have set the session pointer, so it is handed to the free
            // call and is not stored in the state.
            ddup_session_free(s);
            st->failed = 1;
            raise_level(f, 5);
            return;
        }
        if (!s) {
            post(60999, 15000, 2, "Failed to create De-dup context session\n");
            st->failed = 1;
            raise_level(f, 5);
            return;
        }
        give_hashbuf(s);
        st->session = s;
        st->active = 1;
    }
    ddup_session *s = st->session;
    // The session needs both its control and its data part; one that has lost either is not
    // started anew here, so the file fails.
    if (!s->ctl || !s->data) {
        st->failed = 1;
        raise_level(f, 5);
        return;
    }
    const bool dir = S_ISDIR(f->st.st_mode);
    sfhead h{};
    h.sf_more = TRUE;
    h.sf_magic = SF_MAGIC3;
    h.sf_saverec.sr_filename = const_cast<char *>(name);
    h.sf_saverec.sr_size = static_cast<uint64_t>(f->st.st_size);
    h.sf_saverec.sr_catype = 0x92051804u;
    ddup_file df{};
    df.name = name;
    df.head = &h;
    df.open = f->fd >= 0;
    df.is_dir = dir;
    df.regular = S_ISREG(f->st.st_mode);
    df.read_to_end = f->keep_reading;
    // The reader context and the callback table live on this stack frame, so they are valid just
    // for the duration of ddup_save_file.
    reader_ctx rc{f, st->read};
    const ddup_file_io io{read_file, &rc};
    // A stream set in the state takes the place of the session's own save stream.
    XDR *save = st->stream ? st->stream : &sv->sv_sess->sv_xdr;
    const int level = ddup_save_file(s, save, get_qvr_t_varp()->sc.sc_level, st->backup_path, &df,
                                     &io);
    // Quit is tested again because it can be set while the file is being sent.
    if (level >= 5 || Quit) {
        st->failed = 1;
        raise_level(f, 5);
    } else if (level == 4) {
        // A warning counts as an error once an earlier failure has marked the state, but does not
        // set that mark itself.
        raise_level(f, st->failed ? 5 : 4);
    }
}

// Takes the hash id from the section body, asks the agent for the data behind it and writes that
// to the file. Unlike the save, it leaves no failure mark in the state, so the result is seen in
// the handle's status.
void dvasm_recover_data(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, asdf_hdr *h,
                        unsigned char *body)
{
    (void)a;
    (void)cattr;
    const char *name = e && e->name ? e->name : "";
    DPRINTF(1, "dvasm recover data - %s\n", name);
    if (Quit) {
        raise_level(f, 5);
        return;
    }
    dvasm_recover_state *st = Recover_state;
    if (!st) {
        post(99699, 15000, 2, "Null dedupe context. Recover failed for file path '%s'.\n ", name);
        raise_level(f, 5);
        return;
    }
    if (!st->session) {
        // The server must be in place before the session is started below.
        if (st->server)
            setQvrVarp(st->server);
        ddup_session *s = nullptr;
        errinfo *err = ddup_session_start(1, nullptr, st->attrs, &s);
        if (err) {
            print_error(err);
            ddup_session_free(s);
            raise_level(f, 5);
            post(87356, 55000, 2, "De-Duplication session for recover failed.\n");
            return;
        }
        give_hashbuf(s);
        st->session = s;
    }
    ddup_session *s = st->session;
    // An empty section holds no hash id to ask for, so it is an error like a missing body.
    if (!s || !s->ctl || !s->data || !h || !body || h->length == 0) {
        raise_level(f, 5);
        return;
    }
    sfhead head{};
    head.sf_more = TRUE;
    head.sf_magic = SF_MAGIC3;
    head.sf_saverec.sr_filename = const_cast<char *>(name);
    head.sf_saverec.sr_catype = 0x92051804u;
    // The hash id is text; its section may hold padding, never a terminator.
    std::string hash(reinterpret_cast<const char *>(body), h->length);
    const ddup_file_out out{write_file, f};
    const int level = ddup_recover_file(s, &head, hash.c_str(), h->length, name, &out);
    raise_level(f, level);
    if (level >= 5)
        post(87356, 55000, 2, "De-Duplication session for recover failed.\n");
}

// Routes a section by its type: 0x7300 holds a hash id for the agent, and other types go unchanged
// to the general metadata recover.
void dvasm_module_recover(uint32_t typevers, asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f,
                          asdf_hdr *h, unsigned char *body)
{
    if (typevers == 0x7300)
        dvasm_recover_data(a, e, cattr, f, h, body);
    else
        asm_md_recover(typevers, a, e, cattr, f, h, body);
}
