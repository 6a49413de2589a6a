// The module registry and the records of parsed directives, work lists and prototypes.
#include "qvr/lib/asm/walk/asm_registry.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjexit.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/jobs/jobind.h"

// Keeps the tables that map directive names to handlers, and builds, runs, prints and frees the
// records that parsed directives turn into. Work gathers on a directory's list through addasmwork;
// saveasms later drains that list, running built-in directives itself and passing the others to
// the external runner. allow and ignore flip a per-thread switch and queue their own opposite, so
// draining the list restores the earlier state. A directory's spec list may end in an inherited
// tail, which forget cuts off and freeda can be told to leave alone.
const char *asm_num(long long value)
{
    // Eight results stay valid per thread, so one message can take several numbers; a ninth call
    // overwrites the first. The longest value, -9223372036854775808, needs 21 bytes with its NUL.
    thread_local char ring[8][24];
    thread_local int next = 0;
    char *b = ring[next++ & 7];
    std::snprintf(b, sizeof ring[0], "%lld", value);
    return b;
}

void msg_engine::asm_post(int num, int code, bool accrue, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    errinfo *e = msg_vcreate(num, code, format, ap);
    va_end(ap);
    if (!e)
        return;
    // The text is rendered for err_accrue before the record is handed to msg_post.
    if (accrue) {
        const char *text = render_structext(nullptr, &e->structext);
        if (text)
            err_accrue(text);
    }
    msg_post(MSG_STDERR, e);
}

void asm_list(const char *line)
{
    // The line goes in as an argument, not as the format, so a percent sign in it is printed
    // literally.
    if (errinfo *e = msg_create(0, 1000, "%s\n", ARGDESC_STRING, line))
        msg_post_held(MSG_STDERR, e);
}

void msg_engine::asm_indicate(int num, int severity, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    errinfo *e = vjob_indication(stderr, nullptr, 0, "libasm",
                                 static_cast<job_indication_severity_t>(severity), num, format, ap);
    va_end(ap);
    err_free(e);
}

namespace {

int forget_directive(idlist *line, dirasm *da, int fixup)
{
    return forget(line, da, fixup);
}
// Each entry links to the one defined above it, so the chain is searched as ignore, allow, forget.
const sdirfunc D_forget = {nullptr, "forget", forget_directive};
const sdirfunc D_allow = {&D_forget, "allow", allow};
const sdirfunc D_ignore = {&D_allow, "ignore", ignore};

// Extra words only cause a warning; the directive still takes effect.
void check_no_args(idlist *line)
{
    if (line && line->next)
        asm_post(4476, 12022, true, "%s: `%s' directive takes no arguments, ignored%s\n",
                 ARGDESC_PROGRAM, qj_thread_progname(), ARGDESC_STRING, line->name, ARGDESC_STRING,
                 "");
}

// allow and ignore: `to` is the value Ignor takes.
int switch_ignor(idlist *line, dirasm *da, int fixup, uint32_t to, int m_first, int m_again,
                 int m_already, const char *f_first, const char *f_again, const char *f_already,
                 const char *fixup_directive, const char *fixup_name)
{
    check_no_args(line);
    asm_t *a = get_asm_t_varp();
    const char *name = line && line->name ? line->name : "";
    // Only the value 1 means ignoring; whatever else Ignor holds counts as allowed. When nothing
    // changes, no fixup is queued, so a repeated directive leaves a single undo.
    if ((a->Ignor == 1) == (to == 1)) {
        if (Vflag >= 2)
            asm_post(m_already, 1000, false, f_already, ARGDESC_PROGRAM, qj_thread_progname(),
                     ARGDESC_STRING, name, ARGDESC_STRING, ".qvr");
        return 1;
    }
    a->Ignor = to;
    // A fixup run from saveasms must stop here: queuing another opposite would keep the work list
    // from ever emptying.
    if (fixup) {
        if (Vflag >= 2)
            asm_post(m_again, 1000, false, f_again, ARGDESC_PROGRAM, qj_thread_progname(),
                     ARGDESC_STRING, name, ARGDESC_STRING, ".qvr");
        return 1;
    }
    if (Vflag > 1)
        asm_post(m_first, 1000, false, f_first, ARGDESC_PROGRAM, qj_thread_progname(),
                 ARGDESC_STRING, name, ARGDESC_STRING, ".qvr");
    // The opposite directive is queued as work of this directory. The word lives on the stack,
    // which is fine because addasmwork stores a copy. Without a directory the switch is still set,
    // but 0 comes back.
    idlist word{const_cast<char *>(fixup_directive), nullptr};
    return addasmwork(da, fixup_name, &word);
}

}  // namespace

// These lists stay empty, and their lookups find nothing, until asm_registry_set_lists is called;
// the built-in directives below need no such call.
constinit const asmsfunc *Asmsfuncs = nullptr;
constinit const asmsfunc *Defaultsfuncs = nullptr;
constinit const asmsfunc *Nullfunc = nullptr;
constinit const asmrfunc *Asmrfuncs = nullptr;
constinit const asmrfunc *Defaultrfuncs = nullptr;
const sdirfunc *const Sdirfuncs = &D_ignore;
const sdirfunc *const Defaultsdirfuncs = &D_ignore;

// A null name ends the loop at once and gives null, as in the other two lookups.
const asmsfunc *find_asmsfunc(const char *name)
{
    for (const asmsfunc *f = Asmsfuncs; f && name; f = f->next)
        if (std::strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}

const asmrfunc *find_asmrfunc(const char *name)
{
    for (const asmrfunc *f = Asmrfuncs; f && name; f = f->next)
        if (std::strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}

void asm_registry_set_lists(const asmsfunc *save, const asmsfunc *null_entry,
                            const asmrfunc *recover)
{
    Asmsfuncs = Defaultsfuncs = save;
    Nullfunc = null_entry;
    Asmrfuncs = Defaultrfuncs = recover;
}

const sdirfunc *find_sdirfunc(const char *name)
{
    for (const sdirfunc *f = Sdirfuncs; f && name; f = f->next)
        if (std::strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}

// "ignore" is the word queued as the undo, not the action taken now.
int allow(idlist *line, dirasm *da, int fixup)
{
    return switch_ignor(line, da, fixup, 0, 4479, 4478, 4477,
                        "%s: `%s' - allowing %s files to be used\n",
                        "%s: `%s' - allowing %s files to be used (again)\n",
                        "%s: `%s' %s files already allowed\n", "ignore", "/<allow fixup>/");
}

int ignore(idlist *line, dirasm *da, int fixup)
{
    return switch_ignor(line, da, fixup, 1, 4482, 4481, 4480, "%s: `%s' - now ignoring %s files\n",
                        "%s: `%s' - now ignoring %s files (again)\n",
                        "%s: `%s' %s files already ignored\n", "allow", "/<ignore fixup>/");
}

int forget(idlist *line, dirasm *da, int fixup)
{
    (void)fixup;
    check_no_args(line);
    if (Vflag > 1 || qj_debug_on(1))
        asm_post(0, 1000, false, "forgetting previously inherited ASM directives\n");
    if (!da)
        return 1;
    // prev ends up as the last spec before the inherited tail. With A, B, I1 and inherited at I1,
    // the list becomes A, B. If there is no tail, prev is the real last spec and the cut changes
    // nothing.
    asmspec *prev = nullptr;
    for (asmspec *s = da->first; s && s != da->inherited; s = s->next)
        prev = s;
    // The tail is detached but not freed, in line with freeda, which saveasms tells to stop at the
    // inherited mark.
    if (prev)
        prev->next = nullptr;
    // A mark standing at the start of the tail would point outside the shortened list, so it is
    // cleared.
    if (da->plus == da->inherited)
        da->plus = nullptr;
    if (da->first == da->inherited)
        da->first = nullptr;
    da->inherited = nullptr;
    return 1;
}

// Adds a file to the record with the same directive words, making that record if needed. Both the
// words and the name are stored as copies, so the caller keeps its own.
int addasmwork(dirasm *da, const char *file_name, const idlist *asm_words)
{
    if (!da || !file_name || !asm_words)
        return 0;
    asmwork **slot = &da->work;
    asmwork *w = nullptr;
    for (; *slot; slot = &(*slot)->next) {
        asmwork *cur = *slot;
        // A record whose newest file name starts with '/', as the fixup names do, ends the search,
        // and a new record goes in before it. With A queued, then an ignore, then B, the order is
        // A, B, allow fixup: ordinary work runs before the switch is restored, and of two fixups
        // the later one runs first.
        if (cur->w_files && cur->w_files->name && cur->w_files->name[0] == '/')
            break;
        if (ideq(cur->w_asm, asm_words)) {
            w = cur;
            break;
        }
    }
    if (!w) {
        w = static_cast<asmwork *>(std::calloc(1, sizeof(asmwork)));
        if (w)
            w->w_asm = iddup(asm_words);
        if (!w || !w->w_asm) {
            std::free(w);
            asm_post(87718, 15000 + ENOMEM, false,
                     "Unable to allocate memory for a new work ASM record: %s\n", ARGDESC_ERRSTR,
                     std::strerror(ENOMEM));
            return 0;
        }
        w->next = *slot;
        *slot = w;
    }
    idlist *entry = idalloc(file_name);
    if (!entry)
        return 0;
    // Files go in at the front, so the newest name comes first and is the one the '/' test sees.
    entry->next = w->w_files;
    w->w_files = entry;
    return 1;
}

// While this is null, saveasms counts each external record as WARNING.
asm_external_fn Asm_external_runner = nullptr;
asmr_recover_fn Asm_extern_recover = nullptr;
asm_extern_filter_fn Asm_extern_filter_recover = nullptr;
int (*Asm_extern_free_ports)(int which) = nullptr;

// The result starts at 1 and rises to the highest value from an external record; what built-in
// directives return is not counted.
int saveasms(sv_t *sv)
{
    int result = 1;
    if (!sv || !sv->sv_da)
        return result;
    dirasm *da = sv->sv_da;
    // The head is read afresh on each pass and unlinked before it runs, so a handler sees the list
    // without the current record.
    while (asmwork *w = da->work) {
        da->work = w->next;
        // asmwork_free releases a whole chain, so without this the rest of the work would be freed
        // along with this record.
        w->next = nullptr;
        const char *name = w->w_asm ? w->w_asm->name : nullptr;
        if (name && *name) {
            if (const sdirfunc *d = find_sdirfunc(name)) {
                // The final 1 marks a fixup, which makes allow and ignore set the switch without
                // queuing more work.
                d->function(w->w_asm, da, 1);
            } else {
                const int r = Asm_external_runner ? Asm_external_runner(sv, w->w_asm, w->w_files)
                                                  : WARNING;
                if (r > result)
                    result = r;
            }
        }
        asmwork_free(w);
    }
    // With AAflag set the specs are kept. Otherwise this directory's own specs go, and the
    // inherited tail is left untouched.
    if (!sv_asm(sv)->AAflag)
        freeda(da, da->inherited);
    return result;
}

// Frees one spec and ignores its next pointer; walking the list is left to the caller, as in
// freeda.
void asmspec_free(asmspec *s)
{
    if (!s)
        return;
    idlistfree(s->a_name);
    idlistfree(s->a_files);
    std::free(s);
}

// The copy is unlinked, as calloc leaves next null. If either word list cannot be copied, the
// partial copy is freed and null returned. s must not be null.
asmspec *asmspec_dup(const asmspec *s)
{
    auto *c = static_cast<asmspec *>(std::calloc(1, sizeof(asmspec)));
    if (!c)
        return nullptr;
    c->a_name = iddup(s->a_name);
    c->a_files = iddup(s->a_files);
    if ((s->a_name && !c->a_name) || (s->a_files && !c->a_files)) {
        asmspec_free(c);
        return nullptr;
    }
    return c;
}

void asmwork_free(asmwork *w)
{
    while (w) {
        asmwork *next = w->next;
        idlistfree(w->w_asm);
        idlistfree(w->w_files);
        std::free(w);
        w = next;
    }
}

// Frees the specs before stop and the entire work list, but not da itself. A null stop frees the
// whole spec list.
void freeda(dirasm *da, asmspec *stop)
{
    if (!da)
        return;
    asmspec *s = da->first;
    while (s && s != stop) {
        asmspec *next = s->next;
        asmspec_free(s);
        s = next;
    }
    // The marks may point at freed specs by now, so all three move to stop, the first survivor.
    da->first = da->plus = da->inherited = stop;
    asmwork_free(da->work);
    da->work = nullptr;
}

void protospec_free(protospec *p)
{
    while (p) {
        protospec *next = p->next;
        // Each directory is unlinked before it is freed. The null stop means no spec in its list
        // is spared as inherited.
        while (dirasm *d = p->dalist) {
            p->dalist = d->next;
            freeda(d, nullptr);
            std::free(d);
        }
        std::free(p->proto_dir);
        std::free(p);
        p = next;
    }
}

void protoreset_block(asm_t *a)
{
    if (!a)
        return;
    for (auto &bucket : a->Proto_hash) {
        protospec_free(bucket);
        // Clearing each head after freeing its chain lets a second reset run without freeing
        // anything twice.
        bucket = nullptr;
    }
    protospec_free(a->Proto_wc);
    a->Proto_wc = nullptr;
    a->Psflag = 0;
    a->psp = nullptr;
}

void protoreset()
{
    protoreset_block(get_asm_t_varp());
}

namespace {

std::string words_of(const idlist *l)
{
    std::string out;
    for (; l; l = l->next)
        out += std::string(l->name ? l->name : "") + " ";
    return out;
}

}  // namespace

void printda(const dirasm *da)
{
    if (!da)
        return;
    int reached = 0;
    for (const asmspec *s = da->first; s; s = s->next) {
        // The state only moves forward: blank before plus, '+' from there, 'I' from inherited on.
        // If both marks sit on the same spec, it prints as 'I'.
        if (s == da->plus && reached < 1)
            reached = 1;
        if (s == da->inherited)
            reached = 2;
        const char mark = reached == 0 ? ' ' : reached == 1 ? '+' : 'I';
        const std::string line = std::string(1, mark) + " " + words_of(s->a_name) + ": " +
                                 words_of(s->a_files) + "\n";
        asm_post(0, 1000, false, "%s", ARGDESC_STRING, line.c_str());
    }
    if (!da->work)
        return;
    asm_post(4598, 1000, false, "--- work list ---\n");
    for (const asmwork *w = da->work; w; w = w->next) {
        const std::string line = words_of(w->w_asm) + ": " + words_of(w->w_files) + "\n";
        asm_post(0, 1000, false, "%s", ARGDESC_STRING, line.c_str());
    }
    asm_post(4599, 1000, false, "--- end work list ---\n");
}

void printproto()
{
    asm_t *a = get_asm_t_varp();
    auto dump = [](const protospec *p) {
        for (; p; p = p->next) {
            asm_post(0, 1000, false, "<< %s >>\n", ARGDESC_STRING, p->proto_dir);
            for (const dirasm *d = p->dalist; d; d = d->next)
                printda(d);
        }
    };
    asm_post(4595, 1000, false, "current prototype asm directives:\n");
    for (const protospec *bucket : a->Proto_hash)
        dump(bucket);
    asm_post(170216, 1000, false, "current prototype asm wildcard directives:\n");
    dump(a->Proto_wc);
}
