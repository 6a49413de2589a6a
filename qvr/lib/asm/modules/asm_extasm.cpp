// External module programs: found, run per work record on save and as ports on recover and verify.
#include "qvr/lib/asm/modules/asm_extasm.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "liblocal/proc/qjevent.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjthread.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/asm/walk/asm_select.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/mbs.h"
#include "qvr/lib/client/idlist.h"
#include "qvr/lib/protocols/mbs_item.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Upper bound of one data item in an old-form file. drop_items and copy_savefile pass it as the
// capacity of a stack buffer of this size, and copy_savefile also gives it as the limit when it
// encodes an item again.
constexpr uint32_t Chunk_max = 9000;
// Zeroed bytes kept in front of a section body in copy_savefile. They must number at least 8,
// because on recover the section header is built directly before the body, here at offset 248.
constexpr size_t Front_room = 256;

// Null and empty strings both give dflt. The result is borrowed from whichever argument was
// chosen.
const char *s_or(const char *s, const char *dflt)
{
    return s && *s ? s : dflt;
}

// The module whose first save file can be long in coming: a thread reports
// its progress and keeps the media session alive meanwhile.
constexpr const char *Progress_module = EXTASM_PROGRESS_MODULE;

// These two magics mean that the file's data is a run of flagged chunks; with another magic it is
// a run of ASDF sections. The answer picks the branch in copy_savefile and the way extern_recover
// reads away a skipped file.
bool old_form(const sfhead *h)
{
    return h->sf_magic == SF_MAGIC1 || h->sf_magic == SF_MAGIC4;
}
bool bucketless(const sfhead *h)
{
    return !old_form(h);
}

// One running recover program and the pipe to it. stream encodes onto fp, and spec is the port's
// own copy of the directive, which close_port either frees or hands to the dead list. The block
// comes from calloc, so it is released with std::free.
struct asmport {
    asmport *next;
    XDR stream;
    FILE *fp;
    idlist *spec;
    // The descriptor beneath fp, kept for reference only: fclose on fp closes it, so it must not
    // be closed separately.
    int fd;
    pid_t pid;
};

// The ports of one thread, most recently used first. Being thread-local, the list needs no lock,
// but a port must be used and closed on the thread that opened it.
struct thread_ports {
    asmport *list = nullptr;
    int count = 0;
    // Set by close_port for any port that ended badly. It stays set until free_asmport is called
    // to close every port, which reports and clears it.
    uint32_t failed = 0;
    ~thread_ports();
};
thread_local thread_ports Ports;

// Module directives whose program could not run or died: process-wide.
std::mutex Dead_lock;
// Owns the directives put into it and frees them when the process ends. The main thread's
// thread_ports is destroyed before this static object, so closing a last port there can still add
// an entry.
struct dead_list : std::vector<idlist *> {
    ~dead_list()
    {
        for (idlist *d : *this)
            idlistfree(d);
    }
};
dead_list Deadports;

// Uses ideq, the same test by which get_port finds an open port, so a directive is judged dead by
// the same rule that decides whether two directives share a program.
bool is_dead(const idlist *spec)
{
    std::lock_guard<std::mutex> g(Dead_lock);
    for (const idlist *d : Deadports)
        if (ideq(d, spec))
            return true;
    return false;
}

// Takes ownership of spec: the caller passes a copy or gives up its own pointer. Entries stay
// until the process ends, so the directive is skipped from then on in every thread.
void mark_dead(idlist *spec)
{
    std::lock_guard<std::mutex> g(Dead_lock);
    Deadports.push_back(spec);
}

bool dead_empty()
{
    std::lock_guard<std::mutex> g(Dead_lock);
    return Deadports.empty();
}

const char *unknown_name()
{
    return render_literal(4747, nullptr, "(unknown)", nullptr);
}

const char *port_name(const asmport *p)
{
    return p && p->spec && p->spec->name ? p->spec->name : unknown_name();
}

// Copies the chain in order by keeping tail at the link to fill next. A null chain gives a null
// list, and so does a failed allocation after the partial list is freed, so extern_recover treats
// both as having no program to run.
idlist *idasm_to_idlist(const idasm *a)
{
    idlist *head = nullptr, **tail = &head;
    for (; a; a = a->id_next) {
        *tail = idalloc(a->id_str ? a->id_str : "");
        if (!*tail) {
            idlistfree(head);
            return nullptr;
        }
        tail = &(*tail)->next;
    }
    return head;
}

// A module name from a directive or a save record names a program only
// when it is a plain name ending in "asm", as the directive parser accepts
// them: no directory part, so a stream cannot run a program of its choice.
bool valid_program(const char *name)
{
    // This one name is accepted without the suffix test below.
    if (name && std::strcmp(name, Progress_module) == 0)
        return true;
    const size_t n = name ? std::strlen(name) : 0;
    // The length test comes first, so a null name is refused before its characters are read, and a
    // bare "asm" is refused too. For "uasm" n is 4 and the suffix is compared from offset 1.
    if (n <= 3 || name[0] == '.' || name[0] == '-' || std::strchr(name, '/') ||
        std::strcmp(name + n - 3, "asm") != 0) {
        asm_post(
            98521, 12000, false,
            "The external ASM '%s' is either not executable or not supported on this platform.\n",
            ARGDESC_STRING, s_or(name, ""));
        return false;
    }
    return true;
}

// The program's name: an internal module's name means the default module's
// stand-alone program.
const char *program_of(const char *name, bool save)
{
    // Save and recover have separate tables, so a name can be internal for one direction and
    // external for the other. Messages still show the directive's own name, because callers use
    // this result only to find the executable.
    const bool internal = save ? find_asmsfunc(name) != nullptr : find_asmrfunc(name) != nullptr;
    return internal ? "uasm" : name;
}

// An empty list prints nothing. One file goes into the message itself; with several, the message
// is only the heading and the names follow on stderr.
void report_files(const idlist *files)
{
    const char *name = get_asm_t_varp()->Name;
    if (!files)
        return;
    if (files->next) {
        std::string list;
        for (const idlist *f = files; f; f = f->next)
            list += std::string(f == files ? "" : " ") + s_or(f->name, "");
        asm_post(32097, 12000, false, "The following files in %s were not successfully saved:\n\t",
                 ARGDESC_STRING, name);
        std::fprintf(stderr, "%s\n", list.c_str());
    } else {
        asm_post(32098, 12000, false, "%s%s was not successfully saved\n", ARGDESC_STRING, name,
                 ARGDESC_STRING, s_or(files->name, ""));
    }
}

// Reads flag and chunk pairs up to the false flag and throws the data away, leaving the stream at
// the checksum behind them. False means the stream itself could not be read, so its position can
// no longer be relied on.
bool drop_items(XDR *xdrs)
{
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(xdrs, &more))
            return false;
        if (!more)
            return true;
        char room[Chunk_max];
        uint32_t n = Chunk_max;
        if (!xdr_fastbytes(xdrs, room, &n))
            return false;
    }
}

// Closes a port: end flag, flush, close, wait. true when all went well.
bool close_port(asmport *p)
{
    bool ok = true, dead = false;
    bool_t more = FALSE;
    // The end flag stands where the next file's header would otherwise begin. The flush forces
    // buffered data into the pipe, so a program that has already gone away shows up here as a
    // write error and its directive is marked dead below.
    if (!__qjmo_xdr_bool(&p->stream, &more) || std::fflush(p->fp) != 0) {
        asm_post(87420, 12000, false, "ASM '%s' cannot be invoked or died unexpectedly.\n",
                 ARGDESC_STRING, port_name(p));
        ok = false;
        dead = true;
    }
    XDR_DESTROY(&p->stream);
    // Closing the pipe gives the program its end of input. This must come before the wait, or a
    // program still reading and this thread would wait for each other.
    if (std::fclose(p->fp) != 0) {
        asm_post(87421, 12000 + errno, false, "Shutdown failed on close for ASM '%s': %s",
                 ARGDESC_STRING, port_name(p), ARGDESC_ERRSTR, std::strerror(errno));
        ok = false;
    }
    p->fp = nullptr;
    p->fd = -1;
    int status = 0;
    // A non-zero exit or death by a signal only makes the result false; unlike a failed wait, it
    // posts no message here.
    if (waitchild(p->pid, &status, 0) < 0) {
        asm_post(87419, 12000 + errno, false, "Wait for '%s' failed: %s\n", ARGDESC_STRING,
                 port_name(p), ARGDESC_ERRSTR, std::strerror(errno));
        ok = false;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ok = false;
    }
    // pp points at the link that holds p, so the head and later entries are removed alike. The
    // count is lowered regardless of what the search finds, which is why p must be on this
    // thread's list.
    for (asmport **pp = &Ports.list; *pp; pp = &(*pp)->next)
        if (*pp == p) {
            *pp = p->next;
            break;
        }
    --Ports.count;
    // Only a failed write condemns the directive, and then its spec passes to the dead list. After
    // a mere bad exit status the spec is freed, and a later file may start the program again.
    if (dead)
        mark_dead(p->spec);
    else
        idlistfree(p->spec);
    std::free(p);
    if (!ok)
        Ports.failed = 1;
    return ok;
}

thread_ports::~thread_ports()
{
    // close_port unlinks the port it is given, which is what brings this loop to its end.
    while (list)
        close_port(list);
}

// Returns the port for a directive, starting its program if needed: dead directives are refused
// first, then an open port is reused, and only then is a program started. The port comes back at
// the head of the list. spec stays the caller's, since the port keeps a copy; null means no
// program is available and the file must be skipped.
asmport *get_port(const idlist *spec)
{
    asm_t *a = get_asm_t_varp();
    if (!Ports.list && dead_empty()) {
        // Writing to a program that died fails instead of ending us.
        struct sigaction old {};
        // Only the default action is replaced; a handler the process has installed is left in
        // place.
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
    }
    const char *mod = s_or(spec ? spec->name : nullptr, unknown_name());
    if (is_dead(spec)) {
        asm_post(87422, 12000, false, "Unable to run '%s', skipping recover of '%s'.\n",
                 ARGDESC_STRING, mod, ARGDESC_STRING, a->Name);
        return nullptr;
    }
    for (asmport **pp = &Ports.list; *pp; pp = &(*pp)->next)
        if (ideq((*pp)->spec, spec)) {
            // Moving the port to the front keeps the least recently used one at the tail, which is
            // the end that free_asmport(1) closes from.
            asmport *p = *pp;
            *pp = p->next;
            p->next = Ports.list;
            Ports.list = p;
            return p;
        }
    char buffer[EXTASM_PATH_MAX];
    char *path = nullptr;
    const char *prog = program_of(mod, false);
    if (!valid_program(prog) || !mkexecpath(prog, buffer, &path)) {
        // Never runnable: later files for it are skipped at once.
        mark_dead(iddup(spec));
        return nullptr;
    }
    // Built before any open port is closed, so running out of memory here leaves the running
    // program alone.
    char **argv = mkasmargv(spec, nullptr, path, nullptr);
    if (!argv)
        return nullptr;
    // One external recover program per thread at a time.
    while (Ports.list) {
        asmport *last = Ports.list;
        while (last->next)
            last = last->next;
        // Closing waits for the program to exit, so the previous program has finished its files
        // before the next one starts.
        close_port(last);
    }
    auto *p = static_cast<asmport *>(std::calloc(1, sizeof(asmport)));
    int fds[2] = {-1, -1};
    if (!p) {
        asm_post(87423, 15000 + ENOMEM, false,
                 "Unable to allocate memory for setting up '%s': %s\n", ARGDESC_STRING, mod,
                 ARGDESC_ERRSTR, std::strerror(ENOMEM));
        free_asmargv(argv);
        return nullptr;
    }
    // Close-on-exec keeps both ends out of other programs started meanwhile. If one of them
    // inherited the write end, this program would not see end of input when the port is closed.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        asm_post(87417, 12000 + errno, false, "Cannot set up '%s', pipe setup failed: %s\n",
                 ARGDESC_STRING, mod, ARGDESC_ERRSTR, std::strerror(errno));
        std::free(p);
        free_asmargv(argv);
        return nullptr;
    }
    p->fp = fdopen(fds[1], "wb");
    if (!p->fp) {
        const int e = errno;
        if (e)
            asm_post(87425, 12000 + e, false, "Unable to create XDR file descriptor: %s\n",
                     ARGDESC_ERRSTR, std::strerror(e));
        else
            asm_post(87424, 12000, false, "Unable to create XDR file descriptor: unknown error.\n");
        // Without a FILE nothing owns the descriptors yet, so both are closed by hand. Once fdopen
        // has succeeded, the write end belongs to p->fp and only fclose may close it.
        close(fds[0]);
        close(fds[1]);
        std::free(p);
        free_asmargv(argv);
        return nullptr;
    }
    xdrstdio_create(&p->stream, p->fp, XDR_ENCODE);
    p->fd = fds[1];
    p->spec = iddup(spec);
    const int stdmap[3] = {fds[0], -1, -1};
    // mkasmargv puts the number of Cfp's descriptor into the -t option, so that descriptor has to
    // stay open in the program. Without Cfp the entry is passed with a count of 0.
    spawn_keepfd keep[1] = {{a->Cfp ? fileno(a->Cfp) : -1, 0}};
    p->pid = spawn(0, argv, keep, a->Cfp ? 1 : 0, stdmap, nullptr);
    // Saved at once, since the clean-up calls that follow may change errno before the message is
    // built.
    const int e = errno;
    // This side must not keep the read end. With it open, writes to a program that has died would
    // fill the pipe and block instead of failing.
    close(fds[0]);
    free_asmargv(argv);
    if (p->pid < 0) {
        asm_post(87426, 12000 + e, false, "Cannot execute external ASM '%s' for '%s': %s\n",
                 ARGDESC_STRING, mod, ARGDESC_STRING, a->Name, ARGDESC_ERRSTR, std::strerror(e));
        // The port is not on the list or in the count yet, so it is taken apart here and not
        // through close_port, which expects a listed port.
        XDR_DESTROY(&p->stream);
        std::fclose(p->fp);
        idlistfree(p->spec);
        std::free(p);
        return nullptr;
    }
    p->next = Ports.list;
    Ports.list = p;
    ++Ports.count;
    return p;
}

// The count report of a program run with -b.
const char *count_reader(sv_t *sv, int fd, bool asm_info, asm_data_filter_fn filter,
                         const char *mod, std::string &error)
{
    // On success the descriptor belongs to in and goes away with its fclose; on failure it is
    // closed here. The caller must not close it in either case, which holds for all three readers.
    // They also return null for success or a text that lives in error.
    FILE *in = fdopen(fd, "r");
    if (!in) {
        close(fd);
        error = render_string(4732, nullptr, "%s: fdopen for read from %s failed\n", ARGDESC_STRING,
                              qj_thread_progname(), ARGDESC_STRING, mod);
        return error.c_str();
    }
    char w1[64], w2[64], w3[64];
    unsigned long rh = 0, rl = 0, hh = 0, hl = 0, dh = 0, dl = 0;
    // Three words and six hexadecimal halves make nine conversions; a smaller result means the
    // report is incomplete and nothing is added to the totals. The width 63 leaves room for the
    // terminator in each word buffer.
    const int n = std::fscanf(
        in,
        "%63s records (0x%08lx%08lx)\n%63s header bytes (0x%08lx%08lx) \n%63s data bytes (0x%08lx%08lx) \n",
        w1, &rh, &rl, w2, &hh, &hl, w3, &dh, &dl);
    std::fclose(in);
    if (n < 9) {
        error = render_string(4733, nullptr, "%s: can't parse results from %s\n", ARGDESC_STRING,
                              qj_thread_progname(), ARGDESC_STRING, mod);
        return error.c_str();
    }
    // Each total arrives as a high and a low 32-bit half: a high half of 1 and a low half of 2
    // give 0x100000002, or 4294967298.
    const uint64_t records = uint64_t{rh} << 32 | rl, header = uint64_t{hh} << 32 | hl;
    uint64_t data = uint64_t{dh} << 32 | dl;
    // With a filter the data count is scaled by sv_filterarg as a percentage, rounding down: 999
    // bytes at 50 count as 499.
    if (filter && sv->sv_state)
        data = static_cast<uint64_t>(sv->sv_state->sv_filterarg) * data / 100;
    sv->sv_nrecords += records;
    sv->sv_data_bytes += data;
    sv->sv_trailer_bytes += header + 4;
    if (asm_info) {
        const asmrec *ar = sv->sv_sess ? sv->sv_sess->sv_ar : nullptr;
        // Estimate per record, used when there is no record to measure or measuring fails: the
        // program name's length rounded down to a multiple of 4, plus 36. A name of 7 characters
        // gives 4 + 36 = 40 bytes.
        uint64_t per = (std::strlen(qj_thread_progname()) & ~size_t{3}) + 36;
        if (ar) {
            // Encoding into a counting stream measures the record's real size. The copy is cut
            // from its chain so that only this one record is measured and the session's own list
            // stays unchanged.
            asmrec one = *ar;
            one.ar_next = nullptr;
            asmrec *list = &one;
            XDR cx{};
            uint64_t counted = 0;
            xdrcount_create(&cx, &counted);
            if (xdr_asmrec(&cx, &list))
                per = counted;
            XDR_DESTROY(&cx);
        }
        sv->sv_trailer_bytes += per * records;
        if (Vflag > 1)
            asm_post(32095, 1000, false, "%s: adding %s to header count for `%s' ASM info\n",
                     ARGDESC_STRING, qj_thread_progname(), ARGDESC_STRING,
                     asm_num(static_cast<long long>(per * records)), ARGDESC_STRING, mod);
        // For this module a second amount is added on top of the first. Its name has 4 characters,
        // so each record adds 4 + 36 = 40 bytes, and ten records add 400.
        if (std::strcmp(mod, "uasm") == 0) {
            const uint64_t dflt = ((std::strlen(mod) & ~size_t{3}) + 36) * records;
            sv->sv_trailer_bytes += dflt;
            if (Vflag > 1)
                asm_post(32096, 1000, false,
                         "%s: adding %s to header count to adjust for default ASM for `%s'\n",
                         ARGDESC_STRING, qj_thread_progname(), ARGDESC_STRING,
                         asm_num(static_cast<long long>(dflt)), ARGDESC_STRING, mod);
        }
    }
    return nullptr;
}

// The items of a Scout program, forwarded to the Director.
const char *scout_reader(int fd, const char *mod, std::string &error)
{
    FILE *in = fdopen(fd, "rb");
    if (!in) {
        close(fd);
        error = std::string(qj_thread_progname()) + ": cannot decode/encode MBS item from " + mod;
        return error.c_str();
    }
    XDR x{};
    xdrstdio_create(&x, in, XDR_DECODE);
    const char *result = nullptr;
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(&x, &more)) {
            // Serves only as a non-null mark of failure; the text handed back is composed after
            // the loop.
            result = "";
            break;
        }
        if (!more)
            break;
        // Must start zeroed: XDR decoding allocates where a pointer is null, and the freeing pass
        // skips null pointers, so even a half-decoded item can be released.
        mbs_item item{};
        if (!xdr_mbs_item(&x, &item)) {
            XDR fr{};
            fr.x_op = XDR_FREE;
            xdr_mbs_item(&fr, &item);
            result = "";
            break;
        }
        // The comma expression adds the module's name to the item's values before the list is read
        // for the argument. The order matters because the addition may change the list's head.
        const bool ok = note_file_stdout(item.u.file.name, item.mbstype, item.u.file.number,
                                         (vallist_add(&item.u.file.values, mod),
                                          item.u.file.values)) != 0;
        XDR fr{};
        fr.x_op = XDR_FREE;
        xdr_mbs_item(&fr, &item);
        if (!ok) {
            result = "";
            break;
        }
    }
    XDR_DESTROY(&x);
    std::fclose(in);
    if (result) {
        error = std::string(qj_thread_progname()) + ": cannot decode/encode MBS item from " + mod;
        return error.c_str();
    }
    return nullptr;
}

// The progress thread of one save run. The thread works on the starting
// thread's media session, which that thread leaves alone while it waits for
// the program's first header.
struct extasm_progress {
    qj_thread *thread = nullptr;
    qj_semaphore *sem = nullptr;
    std::string dir;
    std::string module;
    // Borrowed from the starting thread, like the other session fields below, which progress_start
    // copies in. Only mm_failed is carried back.
    mm_handle *handle = nullptr;
    qjui_t ssid{};
    int32_t mm_failed = 0;
    int32_t server_independent = 0;
    // Counts the calls of progress_start. Only the first starts a thread, so waiting for later
    // headers of the same run reports no progress.
    int32_t starts = 0;
};

void *progress_main(void *arg)
{
    auto *p = static_cast<extasm_progress *>(arg);
    qvr_t *t = get_qvr_t_varp();
    t->qvr_mm_handle = p->handle;
    t->sc.qvr_ssid = p->ssid;
    t->sc.sc_mm_failed = p->mm_failed;
    t->server_independent = p->server_independent;
    for (;;) {
        const int rc = qj_semaphore_timedwait(p->sem, EXTASM_PROGRESS_MS);
        // An interrupted wait begins again with the full period. A timeout means the program is
        // still silent, so progress is reported and the session kept alive; any other result,
        // including the post from progress_stop, ends the thread.
        if (rc == QJERR_EINTR)
            continue;
        if (rc != QJERR_ETIMEDOUT)
            break;
        asm_post(165014, 1000, false, "Saving %s using %s...\n", ARGDESC_STRING, p->dir.c_str(),
                 ARGDESC_STRING, p->module.c_str());
        qvr_save_inactivity_keepalive();
    }
    // Written before the thread ends and read by progress_stop after the join, so the field needs
    // no lock.
    p->mm_failed = t->sc.sc_mm_failed;
    // Borrowed: the thread's end must not close it.
    t->qvr_mm_handle = nullptr;
    return nullptr;
}

const char *last_error_text(char *buf, size_t size)
{
    qj_error_get_message(buf, size);
    return buf;
}

void progress_start(extasm_progress *p)
{
    // The count goes up even if the start then fails, so a failed start is not tried again.
    // Failures below cost only the progress messages; the save goes on.
    if (!p || p->starts++ > 0)
        return;
    char why[256] = "";
    p->sem = qj_semaphore_new(0);
    p->thread = p->sem ? qj_thread_new(progress_main, p) : nullptr;
    if (!p->thread) {
        asm_post(165015, 12000, false, "Unable to create semaphore or thread for %s progress: %s\n",
                 ARGDESC_STRING, p->module.c_str(), ARGDESC_ERRSTR,
                 last_error_text(why, sizeof why));
        if (p->sem)
            qj_semaphore_destroy(p->sem);
        p->sem = nullptr;
        return;
    }
    const qvr_t *t = get_qvr_t_varp();
    // The session fields are filled in before the thread is started, so progress_main finds them
    // complete.
    p->handle = t->qvr_mm_handle;
    p->ssid = t->sc.qvr_ssid;
    p->mm_failed = t->sc.sc_mm_failed;
    p->server_independent = t->server_independent;
    if (qj_thread_start(p->thread) != 0) {
        asm_post(165016, 12000, false, "Unable to start thread for %s progress: %s\n",
                 ARGDESC_STRING, p->module.c_str(), ARGDESC_ERRSTR,
                 last_error_text(why, sizeof why));
        qj_thread_destroy(p->thread);
        qj_semaphore_destroy(p->sem);
        // With the pointers cleared, progress_stop has nothing to do for a thread that never ran.
        p->thread = nullptr;
        p->sem = nullptr;
    }
}

void progress_stop(extasm_progress *p)
{
    if (!p || !p->thread)
        return;
    // The post ends the thread's timed wait and the join waits until it is done with the session.
    // Only after that may the caller go on to write to the media session.
    qj_semaphore_post(p->sem);
    qj_thread_join(p->thread, nullptr);
    qj_thread_destroy(p->thread);
    qj_semaphore_destroy(p->sem);
    p->thread = nullptr;
    p->sem = nullptr;
    // A keep-alive that failed there failed the session here.
    if (p->mm_failed)
        get_qvr_t_varp()->sc.sc_mm_failed = p->mm_failed;
}

// The save files of a program, into the save stream.
const char *savefile_reader(sv_t *sv, int fd, asm_data_filter_fn filter, const char *mod,
                            std::string &error)
{
    // Moves files from the program into the save stream one header at a time, each followed by its
    // data through copy_savefile. A header with sf_more clear is the normal end; an unreadable
    // header, or a failure in encoding or copying, ends the loop early and leaves a text in error.
    FILE *in = fdopen(fd, "rb");
    if (!in) {
        close(fd);
        error = render_string(4728, nullptr, "%s: bad save stream from external `%s'\n",
                              ARGDESC_STRING, qj_thread_progname(), ARGDESC_STRING, mod);
        return error.c_str();
    }
    asm_t *a = sv_asm(sv);
    XDR x{};
    xdrstdio_create(&x, in, XDR_DECODE);
    XDR *out = &sv->sv_sess->sv_xdr;
    const svstate_t *state = sv->sv_state;
    asmrec *ar = sv->sv_sess->sv_ar;
    const char *arname = ar && ar->ar_info && ar->ar_info->id_str ? ar->ar_info->id_str : "uasm";
    bool failed = false;
    std::unique_ptr<extasm_progress> progress;
    if (std::strcmp(mod, Progress_module) == 0) {
        // The progress object is optional: if memory is short the pointer stays null, which
        // progress_start and progress_stop both accept.
        progress.reset(new (std::nothrow) extasm_progress);
        if (progress) {
            progress->dir = s_or(sv->sv_name, "");
            progress->module = mod;
        }
    }
    while (!a->Nflg) {
        sfhead h{};
        progress_start(progress.get());
        const bool got = xdr_sfhead(&x, &h);
        progress_stop(progress.get());
        if (!got) {
            xdr_sfhead(&__xdr, &h);
            failed = true;
            break;
        }
        if (!h.sf_more) {
            xdr_sfhead(&__xdr, &h);
            break;
        }
        sv_chain_copy chain(state);
        // Sections of a new-form file are wrapped one by one in copy_savefile when the session has
        // a wrapper chain, and the header then gets no extra record. The branch below, which does
        // put a record in front, is taken only when this is false.
        const bool wrap = chain.head && !old_form(&h);
        asmrec front{};
        bool added = false;
        if (wrap) {
            if (Vflag > 1)
                asm_post(32093, 1000, false, "%s: got %s, doing ASDF wrapping %s\n", ARGDESC_STRING,
                         qj_thread_progname(), ARGDESC_STRING, s_or(h.sf_saverec.sr_filename, ""),
                         ARGDESC_STRING, arname);
        } else if (filter && ar) {
            if (Vflag > 1)
                asm_post(32094, 1000, false, "%s: got %s, adding ASM for %s\n", ARGDESC_STRING,
                         qj_thread_progname(), ARGDESC_STRING, s_or(h.sf_saverec.sr_filename, ""),
                         ARGDESC_STRING, arname);
            // The recover side applies the internal filter module first.
            front = *ar;
            // Puts the session's module before the program's own records: a chain of A, B goes out
            // as front, A, B.
            front.ar_next = h.sf_saverec.sr_ar;
            h.sf_saverec.sr_ar = &front;
            added = true;
        }
        bool ok = xdr_sfhead(out, &h) != 0;
        if (!ok) {
            error = "error encoding file\n";
            asm_post(4731, 25001, false, "error encoding file\n");
        } else if (!copy_savefile(sv->sv_sess, &h, &x, out, filter, wrap ? chain.head : nullptr,
                                  's')) {
            ok = false;
            failed = true;
        }
        // front lives on this stack frame and shares its pointers with the session's record, so
        // the header must get its own chain back before it is released.
        if (added)
            h.sf_saverec.sr_ar = front.ar_next;
        xdr_sfhead(&__xdr, &h);
        if (!ok)
            break;
    }
    XDR_DESTROY(&x);
    // Closes the read end before extern_save waits for the program. A program with output left
    // then fails on its write instead of blocking on a full pipe while it is being waited for.
    std::fclose(in);
    // An encoding error has already set its own text, which is kept.
    if (failed && error.empty())
        error = render_string(4728, nullptr, "%s: bad save stream from external `%s'\n",
                              ARGDESC_STRING, qj_thread_progname(), ARGDESC_STRING, mod);
    return error.empty() ? nullptr : error.c_str();
}

}  // namespace

// Null when the module is not an internal one or has no filter; copy_savefile then passes old-form
// chunks on unchanged.
asm_data_filter_fn extasm_filter_of(const char *module)
{
    const asmrfunc *f = find_asmrfunc(module);
    return f ? f->filter : nullptr;
}

int mkexecpath(const char *name, char *buffer, char **path_out)
{
    // execpath shows that it found nothing by returning null or name itself. An empty or null name
    // skips the search and ends in the same test, so every case gets the one message. On success
    // the path is in the caller's buffer, which must hold EXTASM_PATH_MAX bytes.
    const char *found = name && *name ? execpath(name, buffer, EXTASM_PATH_MAX) : name;
    if (!found || found == name) {
        asm_post(
            98521, 12000, false,
            "The external ASM '%s' is either not executable or not supported on this platform.\n",
            ARGDESC_STRING, s_or(name, ""));
        return 0;
    }
    if (path_out)
        *path_out = buffer;
    return 1;
}

char **mkasmargv(const idlist *spec, const idlist *files, const char *path, const char *dir_path)
{
    // Base allowance for the program path, the options and the closing null; each directive word
    // and file then adds one slot.
    size_t cap = 30;
    for (const idlist *s = spec; s; s = s->next)
        ++cap;
    for (const idlist *f = files; f; f = f->next)
        ++cap;
    auto **argv = static_cast<char **>(std::calloc(cap, sizeof(char *)));
    if (!argv) {
        asm_post(
            87415, 15000 + ENOMEM, false,
            "Unable to allocate memory for creating the command string to execute ASM '%s': %s\n",
            ARGDESC_STRING, s_or(spec ? spec->name : nullptr, ""), ARGDESC_ERRSTR,
            std::strerror(ENOMEM));
        return nullptr;
    }
    size_t n = 0;
    bool short_of_memory = false;
    auto add = [&](const std::string &s) {
        // The last slot is never filled, so the zeroed array stays null-terminated, as spawning
        // and free_asmargv require.
        if (n + 1 >= cap)
            return false;
        // When memory runs out, n does not move, so no gap appears in the array. The failure is
        // only remembered, and one check at the end deals with it.
        argv[n] = strdup(s.c_str());
        if (!argv[n])
            short_of_memory = true;
        else
            ++n;
        return true;
    };
    const asm_t *a = get_asm_t_varp();
    add(path ? path : "");
    char buf[64];
    switch (a->Mode) {
    case 's':
        add("-s");
        if (a->Bflg)
            add("-b");
        if (a->CCflag)
            add("-C");
        if (dir_path && *dir_path) {
            add("-p");
            add(dir_path);
        }
        if (a->When) {
            std::snprintf(buf, sizeof buf, "-t%lu", static_cast<unsigned long>(a->When));
            add(buf);
        }
        if (a->Ignor)
            add("-i");
        if (a->Xflg)
            add("-x");
        break;
    case 'r':
        add("-r");
        // The value 'n' is not passed on; any other goes as one letter, so 'Y' becomes "-iY".
        if (a->Iflg && *a->Iflg != 'n') {
            std::snprintf(buf, sizeof buf, "-i%c", *a->Iflg);
            add(buf);
        }
        // The suffix loses its first character: ".old" is passed as "-zold". The suffix ".R" is
        // left out altogether.
        if (a->Sufx[0] && std::strcmp(a->Sufx, ".R") != 0)
            add(std::string("-z") + (a->Sufx + 1));
        // On recover -t carries a descriptor number, such as "-t5", which get_port keeps open in
        // the program. On save the same letter carries When.
        if (a->Cfp) {
            std::snprintf(buf, sizeof buf, "-t%u", static_cast<unsigned>(fileno(a->Cfp)));
            add(buf);
        }
        if (a->Perm) {
            std::snprintf(buf, sizeof buf, "-p%d", a->Perm);
            add(buf);
        }
        break;
    case 'v':
        add("-c");
        break;
    default:
        break;
    }
    if (a->Nflg)
        add("-n");
    bool room = true;
    for (int i = 0; room && i < Vflag; ++i)
        room = add("-v");
    // Begins at the second word, because the first is the module's name and is already represented
    // by path.
    for (const idlist *s = spec ? spec->next : nullptr; room && s; s = s->next)
        room = add(s_or(s->name, ""));
    for (const idlist *f = files; room && f; f = f->next) {
        const char *nm = s_or(f->name, "");
        // A name that begins with a dash would be read as an option, so "-x" is passed as "./-x".
        room = add(nm[0] == '-' ? std::string("./") + nm : std::string(nm));
    }
    if (short_of_memory) {
        asm_post(
            87415, 15000 + ENOMEM, false,
            "Unable to allocate memory for creating the command string to execute ASM '%s': %s\n",
            ARGDESC_STRING, s_or(spec ? spec->name : nullptr, ""), ARGDESC_ERRSTR,
            std::strerror(ENOMEM));
        free_asmargv(argv);
        return nullptr;
    }
    return argv;
}

void free_asmargv(char **argv)
{
    for (char **p = argv; p && *p; ++p)
        std::free(*p);
    std::free(argv);
}

// Copies one file whose header the caller has already read and written: the data, then the
// checksum and trailer. filter acts on old-form data only, and wrappers on new-form sections only
// when mode is 's'. After a failed write it still tries to read the file to its end, so that in
// stands at the next file. Returns 1 only if every step worked.
int copy_savefile(svsess_t *ctx, sfhead *h, XDR *in, XDR *out, asm_data_filter_fn filter,
                  const asdf_wrapper *wrappers, char mode)
{
    (void)ctx;
    const asm_t *aw = get_asm_t_varp();
    const char *name = s_or(h->sf_saverec.sr_filename, "");
    fhandle_t f;
    fhandle_init(&f, -1);
    const bool old = old_form(h);
    f.asdf = old ? 0 : 1;
    f.bucketless = bucketless(h);
    if (Vflag > 0 && ((old && filter) || (!old && wrappers)))
        asm_post(0, 1000, false, "[%s: -%c %s]\n", ARGDESC_STRING,
                 wrappers && wrappers->name ? wrappers->name : "filter", ARGDESC_CHAR,
                 std::string(1, aw->Mode).c_str(), ARGDESC_STRING, name);
    bool copied = true;
    if (!old) {
        asm_t *a = get_asm_t_varp();
        // holder and capacity outlive each pass so that the section reader can reuse its buffer;
        // it is freed once, after the loop.
        char *holder = nullptr;
        uint32_t capacity = 0;
        std::vector<unsigned char> work;
        for (;;) {
            asdf_hdr *sec = nullptr;
            char *body = nullptr;
            if (!asdf_read_section(in, TRUE, FALSE, &sec, &holder, &body, &capacity)) {
                copied = false;
                break;
            }
            // The type is in the bits above the low eight: 0x7300 has type 0x73 and is copied,
            // while type 0 ends the file. The loop leaves before writing, so the end section
            // itself is not copied here.
            if ((sec->typevers >> 8) == 0)
                break;
            asdf_hdr *plain = sec;
            unsigned char *pb = reinterpret_cast<unsigned char *>(body);
            // On recover a section is unwrapped before the program gets it, and plain and pb then
            // describe the inner section. On save it is left as it came, since asdf_output_section
            // applies the wrappers.
            if (mode != 's' && sec->length > 0) {
                plain = asdf_unwrap_section(sec, &f, &pb, a);
                if (!plain) {
                    copied = false;
                    break;
                }
            }
            // The body is copied so that it has zeroed space on both sides, 256 bytes in front and
            // 8 behind.
            work.assign(Front_room + plain->length + 8, 0);
            std::memcpy(work.data() + Front_room, pb, plain->length);
            bool ok;
            if (mode == 's') {
                ok = asdf_output_section(out, work.data() + Front_room, plain->length,
                                         plain->typevers, &f, wrappers);
            } else {
                // Header and body end up adjacent, at offsets 248 and 256, so asdf_write_section
                // gets the section as one block starting at hdr.
                auto *hdr = reinterpret_cast<asdf_hdr *>(work.data() + Front_room - 8);
                hdr->typevers = plain->typevers;
                hdr->length = plain->length;
                ok = asdf_write_section(out, 0, hdr, nullptr) != 0;
            }
            if (!ok) {
                copied = false;
                break;
            }
        }
        std::free(holder);
        // Reads away the rest of the file's sections after any failure, including one on the
        // output side, so that the checksum can be looked for next.
        if (!copied)
            (void)consume_filedata(in, 0, 1);
    } else {
        for (;;) {
            bool_t more = FALSE;
            if (!__qjmo_xdr_bool(in, &more)) {
                copied = false;
                break;
            }
            if (!more)
                break;
            unsigned char chunk[Chunk_max];
            uint32_t n = Chunk_max;
            char *p = xdr_fastbytes(in, reinterpret_cast<char *>(chunk), &n);
            if (!p) {
                copied = false;
                break;
            }
            // xdr_fastbytes may return a pointer to other storage instead of filling chunk. The
            // copy makes sure the filter and the encoder work on this function's own buffer.
            if (p != reinterpret_cast<char *>(chunk))
                std::memcpy(chunk, p, n);
            bool ok;
            if (filter) {
                ok = filter(out, chunk, n, name, aw->Mode) == ASM_OK;
            } else {
                bool_t t = TRUE;
                char *cp = reinterpret_cast<char *>(chunk);
                // Without a filter the item goes out in the form it came in, a true flag and then
                // the counted bytes. On save the cutoff is asked before each item, and a refusal
                // ends the copy like a failed write.
                ok = (mode != 's' || check_ss_cutoff(out)) && __qjmo_xdr_bool(out, &t) &&
                     __qjmo_xdr_bytes(out, &cp, &n, Chunk_max);
            }
            if (!ok) {
                // Here only the output failed, so the remaining items are read away. When reading
                // itself fails, the loop is left without this, as there is nothing dependable to
                // read.
                copied = false;
                (void)drop_items(in);
                break;
            }
        }
    }
    uint32_t sum = 0;
    // The source's checksum is handed on to the trailer. If it cannot be read, 0 is used and the
    // trailer is still written, but the copy counts as failed.
    if (!xdr_checksum(in, &sum)) {
        copied = false;
        sum = 0;
    }
    // A call with no data tells the filter that the file has ended, so that it can write what it
    // still holds. It has to come before the trailer.
    if (old && filter && filter(out, nullptr, 0, name, aw->Mode) != ASM_OK)
        copied = false;
    if (!savefile_fini(out, old ? FALSE : TRUE, sum))
        copied = false;
    if (f.status == ASM_ERROR)
        copied = false;
    fhandle_end(&f);
    return copied ? 1 : 0;
}

// Runs one program for a work record and takes in its output. If the program cannot be started,
// the files are reported and the result is ASM_ERROR. Once it runs, its exit status decides
// between success, warning and error, and a complaint from the reader turns a clean exit into a
// warning.
int extern_save(sv_t *sv, const idlist *spec, const idlist *files, asm_data_filter_fn filter)
{
    asm_t *a = sv_asm(sv);
    const asmrec *ar = sv->sv_sess ? sv->sv_sess->sv_ar : nullptr;
    const bool asm_info = filter || (ar && ar->ar_name && *ar->ar_name);
    const char *mod = s_or(spec ? spec->name : nullptr, "uasm");
    char buffer[EXTASM_PATH_MAX];
    char *path = nullptr;
    const char *prog = program_of(mod, true);
    if (!valid_program(prog) || !mkexecpath(prog, buffer, &path)) {
        report_files(files);
        return ASM_ERROR;
    }
    char **argv = mkasmargv(spec, files, path, sv->sv_name);
    if (!argv) {
        report_files(files);
        return ASM_ERROR;
    }
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
        asm_post(87417, 12000 + errno, false, "Cannot set up '%s', pipe setup failed: %s\n",
                 ARGDESC_STRING, mod, ARGDESC_ERRSTR, std::strerror(errno));
        free_asmargv(argv);
        report_files(files);
        return ASM_ERROR;
    }
    char *inherit = setasminherit(sv->sv_da);
    if (!inherit) {
        asm_post(4740, 12000, false, "cannot setup external ASM `%s'\n", ARGDESC_STRING, mod);
        free_asmargv(argv);
        report_files(files);
        close(fds[0]);
        close(fds[1]);
        return ASM_ERROR;
    }
    char *envp[2] = {inherit, nullptr};
    const int stdmap[3] = {-1, fds[1], -1};
    const pid_t pid = spawn(SPAWN_DEVNULL, argv, nullptr, 0, stdmap, envp);
    const int e = errno;
    std::free(inherit);
    free_asmargv(argv);
    if (pid < 0) {
        asm_post(87418, 12000 + e, false, "Cannot execute external ASM '%s' in '%s': %s\n",
                 ARGDESC_STRING, mod, ARGDESC_STRING, a->Name, ARGDESC_ERRSTR, std::strerror(e));
        report_files(files);
        close(fds[0]);
        close(fds[1]);
        return ASM_ERROR;
    }
    // The program must hold the only write end, or the reader would never see the end of its
    // output.
    close(fds[1]);
    std::string error;
    // Exactly one reader runs, Bflg taking precedence over CCflag, and it takes over fds[0]. The
    // text in err belongs to error, which therefore has to live until it is printed.
    const char *err = a->Bflg     ? count_reader(sv, fds[0], asm_info, filter, mod, error)
                      : a->CCflag ? scout_reader(fds[0], mod, error)
                                  : savefile_reader(sv, fds[0], filter, mod, error);
    int result = err ? ASM_WARNING : ASM_OK;
    int status = 0;
    // The wait comes after the reader has finished. Waiting first could hang, with the program
    // blocked on a full pipe that nobody empties.
    if (waitchild(pid, &status, 0) < 0) {
        asm_post(87419, 12000 + errno, false, "Wait for '%s' failed: %s\n", ARGDESC_STRING, mod,
                 ARGDESC_ERRSTR, std::strerror(errno));
        return ASM_WARNING;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (Vflag > 1)
        asm_post(4743, 1000, false, "%s: %s returns status of %d\n", ARGDESC_STRING,
                 qj_thread_progname(), ARGDESC_STRING, mod, ARGDESC_INT, asm_num(code));
    // Tested before the switch, because code is -1 for a program that did not exit by itself and
    // would otherwise be reported as an exit code.
    if (WIFSIGNALED(status)) {
        asm_post(4744, 12000, false, "%s died with signal %d\n", ARGDESC_STRING, mod, ARGDESC_INT,
                 asm_num(WTERMSIG(status)));
        report_files(files);
        return ASM_ERROR;
    }
    switch (code) {
    case SPAWN_CHILD_FAILED:
        asm_post(4745, 12000, false, "cannot invoke external ASM `%s'\n", ARGDESC_STRING, mod);
        report_files(files);
        return ASM_ERROR;
    case 0:
        // The reader's text is printed only after a zero exit; other exits have their own message.
        // Held messages are flushed first so that the direct write to stderr does not overtake
        // them.
        if (err) {
            msg_held_flush();
            std::fputs(err, stderr);
        }
        return result;
    case EXTASM_PARTIAL:
        report_files(files);
        return ASM_WARNING;
    default:
        asm_post(4746, 12000, false, "external ASM `%s' exited with code %d\n", ARGDESC_STRING, mod,
                 ARGDESC_INT, asm_num(code));
        report_files(files);
        return ASM_ERROR;
    }
}

// Passes one file to the external program named in its records, starting it if necessary. Every
// outcome tries to use up the file's data and checksum on the session's stream, because the next
// file follows directly behind them.
int extern_recover(svsess_t *ctx, sfhead *h, asm_data_filter_fn filter)
{
    saverec *sr = &h->sf_saverec;
    const int fail = ctx->sv_stop_on_error ? ASM_ERROR : ASM_WARNING;
    // The directive of the first module that is no internal one.
    const idasm *external = nullptr;
    // The first record whose module is not internal names the program; its whole directive,
    // arguments included, becomes the spec.
    for (const asmrec *r = sr->sr_ar; r && !external; r = r->ar_next)
        if (r->ar_info && r->ar_info->id_str && !find_asmrfunc(r->ar_info->id_str))
            external = r->ar_info;
    // If the caller gave no filter, the internal records are searched for one. The search stops at
    // the external record, so a filter listed behind it is not applied here.
    if (!filter)
        for (const asmrec *r = sr->sr_ar; r && r->ar_info != external; r = r->ar_next)
            if (r->ar_info && (filter = extasm_filter_of(r->ar_info->id_str)))
                break;
    idlist *spec = idasm_to_idlist(external);
    asmport *p = spec ? get_port(spec) : nullptr;
    idlistfree(spec);
    // Reads away a file that cannot be passed on. While the stream stays readable the result is
    // the milder fail code, unless sv_stop_on_error asks for an error; an unreadable stream is
    // always ASM_ERROR.
    auto skip = [&]() {
        const bool ok = old_form(h) ? drop_items(&ctx->sv_xdr)
                                    : consume_filedata(&ctx->sv_xdr, 0, 1);
        uint32_t sum = 0;
        return ok && xdr_checksum(&ctx->sv_xdr, &sum) ? fail : ASM_ERROR;
    };
    if (!p)
        return skip();
    const char *mod = port_name(p);
    if (!xdr_sfhead(&p->stream, h)) {
        asm_post(87427, 12000, false, "Unable to transfer file '%s' to %s.\n", ARGDESC_STRING,
                 s_or(sr->sr_filename, ""), ARGDESC_STRING, mod);
        return skip();
    }
    // The flush after each file makes a write error appear with the file it belongs to. On failure
    // skip is not called, because copy_savefile has already read from the session's stream.
    if (copy_savefile(ctx, h, &ctx->sv_xdr, &p->stream, filter, nullptr, 'r') &&
        std::fflush(p->fp) == 0)
        return ASM_OK;
    // Copied because mod can point into the port's spec, which close_port may free before the
    // messages below are built.
    const std::string name = mod;
    if (close_port(p))
        asm_post(87428, 12000, false, "Unknown problem occurred while running %s on file '%s'.\n",
                 ARGDESC_STRING, name.c_str(), ARGDESC_STRING, s_or(sr->sr_filename, ""));
    else
        asm_post(87429, 12000, false, "Unable to run %s, cannot recover file '%s'.\n",
                 ARGDESC_STRING, name.c_str(), ARGDESC_STRING, s_or(sr->sr_filename, ""));
    return fail;
}

// With 1, closes only the least recently used port and returns its result, or 1 if none is open;
// Ports.failed is not cleared. With any other value, closes every port of this thread and returns
// 0 if one has failed since the last such call.
int free_asmport(int which)
{
    if (which == 1) {
        asmport *last = Ports.list;
        while (last && last->next)
            last = last->next;
        return last ? (close_port(last) ? 1 : 0) : 1;
    }
    while (Ports.list)
        close_port(Ports.list);
    const int ok = Ports.failed ? 0 : 1;
    Ports.failed = 0;
    return ok;
}

int extasm_open_ports()
{
    // Counts the calling thread's ports only.
    return Ports.count;
}

namespace {

int run_external(sv_t *sv, const idlist *spec, const idlist *files)
{
    const asmrec *ar = sv->sv_sess ? sv->sv_sess->sv_ar : nullptr;
    // The session's own module, if internal, supplies the filter for the program's old-form data.
    const char *internal = ar && ar->ar_info ? ar->ar_info->id_str : nullptr;
    return extern_save(sv, spec, files, extasm_filter_of(internal));
}

int recover_external(svsess_t *ctx, sfhead *h, uca *)
{
    // The null filter makes extern_recover look for one in the file's records.
    return extern_recover(ctx, h, nullptr);
}

}  // namespace

// Connects this code to the walker through its hook pointers. Callers that already have a filter
// get extern_recover directly, while the plain recover hook goes through the adapter that passes
// none.
void extasm_install()
{
    Asm_external_runner = run_external;
    Asm_extern_recover = recover_external;
    Asm_extern_filter_recover = extern_recover;
    Asm_extern_free_ports = free_asmport;
}
