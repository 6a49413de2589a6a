// Directives in force in a directory, one entry's module, the directory-state cache and ASMINHERIT.
#include "qvr/lib/asm/walk/asm_select.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/core/qjexit.h"
#include "liblocal/text/qjmatch.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_longname.h"
#include "qvr/lib/asm/walk/asm_parse.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

// Works out which directives hold in a directory and which module they give an entry. initda walks
// down the path in Name and calls readda at each level, which merges prototypes and the .qvr file
// into sv_da; cache_initda keeps finished lists for reuse. isnewasm then takes the first matching
// directive, and apply_savestate lays that module's settings over the save state. setasminherit
// and getasminherit turn the lists into text and back for the environment. Name is cut and
// extended in place during all this, so the order of cutting and restoring matters.
constexpr size_t INHERIT_MAX = 8192;

// The mark follows from the place in the list, so the caller must start reached at 0 and visit the
// entries in order. With four entries, plus at the second and inherited at the fourth, the marks
// are ' ', '+', '+' and 'I'.
char mark_of(const dirasm *d, const asmspec *s, int &reached)
{
    if (s == d->plus && reached < 1)
        reached = 1;
    if (s == d->inherited && reached < 2)
        reached = 2;
    return reached == 0 ? ' ' : reached == 1 ? '+' : 'I';
}

// Applies a prototype to sv_da: its directives (directives_only) or copies
// of its directives.
void apply_proto(sv_t *sv, const protospec *p, bool directives_only)
{
    initdap(sv->sv_da);
    for (const dirasm *d = p->dalist; d; d = d->next) {
        int reached = 0;
        for (const asmspec *s = d->first; s; s = s->next) {
            const char mark = mark_of(d, s, reached);
            const char *name = s->a_name ? s->a_name->name : nullptr;
            // Directive entries run in the directives_only pass and are left out of the copying
            // pass, so one pass never does both.
            if (const sdirfunc *df = find_sdirfunc(name)) {
                if (directives_only)
                    df->function(s->a_name, sv->sv_da, 0);
                continue;
            }
            if (directives_only || !s->a_files)
                continue;
            // The list in sv_da is freed level by level while the prototype stays in use for other
            // directories, so it gets a copy of its own.
            asmspec *c = asmspec_dup(s);
            if (!c) {
                asm_post(87720, 15000 + ENOMEM, false,
                         "Unable to allocate memory for copying ASM directive in '%s'.\n",
                         ARGDESC_STRING, get_asm_t_varp()->Name);
                return;
            }
            addap(mark, c);
        }
    }
}

// An empty part means no move; chdir itself would fail on an empty string.
bool chdir_part(const char *part)
{
    return part[0] == '\0' || chdir(part) == 0;
}

// Keeps the text at 8191 bytes or fewer, which leaves room for the terminator in setasminherit's
// buffer. A line that does not fit is left out whole and out is unchanged.
bool append(std::string &out, const std::string &line)
{
    if (out.size() + line.size() + 1 > INHERIT_MAX)
        return false;
    out += line;
    return true;
}

// Gives, for example, "+ name : *.o core \n". The blank after each word is part of the format:
// getasminherit refuses a word that is not followed by one.
std::string spec_line(char mark, const asmspec *s)
{
    std::string l(1, mark);
    l += ' ';
    for (const idlist *w = s->a_name; w; w = w->next)
        l += std::string(w->name) + ' ';
    l += ": ";
    for (const idlist *f = s->a_files; f; f = f->next)
        l += std::string(f->name) + ' ';
    l += '\n';
    return l;
}

// Stops at the first line that does not fit; the lines before it stay in out.
bool write_da(std::string &out, const dirasm *d)
{
    int reached = 0;
    for (const asmspec *s = d->first; s; s = s->next)
        if (!append(out, spec_line(mark_of(d, s, reached), s)))
            return false;
    return true;
}

bool reaches(const asmspec *from, const asmspec *target)
{
    for (; from; from = from->next)
        if (from == target)
            return true;
    return false;
}

void free_chain(asmspec *s)
{
    while (s) {
        // Read before asmspec_free, as the link goes away with the entry.
        asmspec *next = s->next;
        asmspec_free(s);
        s = next;
    }
}

void free_da_all(dirasm *d)
{
    if (!d)
        return;
    // Releases the entries and leaves the dirasm itself to the caller, which frees it separately
    // when it came from the heap.
    freeda(d, nullptr);
}

}  // namespace

// Expects the directory with its separator in a->Name, and sv_da with what the levels above left.
// It appends ".qvr" in place and cuts it off again, so Name is unchanged on return. A missing or
// unparsable file still gives 0.
int readda(sv_t *sv)
{
    asm_t *a = sv_asm(sv);
    const size_t len = std::strlen(a->Name);
    // ".qvr" and its terminator take 5 bytes; with less room the level is left unread.
    if (ASM_NAME_MAX - len < 5)
        return static_cast<int>(ASM_NAME_MAX - len);
    const char *last = sv->sv_ep ? sv->sv_ep : a->Name + (len ? len - 1 : 0);
    protospec *p = a->Psflag ? asm_pslookup(a->Name, last) : nullptr;
    if (p) {
        if (Vflag > 1 || qj_debug_on(4)) {
            asm_post(87713, 1000, false, "Found prototype directive for '%s':", ARGDESC_STRING,
                     a->Name);
            for (const dirasm *d = p->dalist; d; d = d->next)
                printda(d);
        }
        // Normally two passes: the prototype's directives run here, before the .qvr file is
        // parsed, and its other entries are copied in at the end. With skipreadqvr the copying
        // happens here and no directive runs.
        apply_proto(sv, p, !a->skipreadqvr);
    }
    if (a->skipreadqvr)
        return 0;
    std::strcat(a->Name, ".qvr");
    bool parsed = false;
    if (!a->Ignor) {
        // A directory deeper than PATH_MAX has its directives too.
        FILE *f = asm_long_fopen(a->Name, "r");
        if (f) {
            // Called only once the file is open, so a level without a .qvr file does not disturb
            // the list at this step.
            initdap(sv->sv_da);
            if (asm_parse(f)) {
                parsed = true;
                // The alias affects just the messages, as the parse has already succeeded. When it
                // equals the name, the open file is asked for its size, so a path too long for
                // stat still works.
                const char *alias = swapAliasInfo(a->Name);
                struct stat st {};
                if (!alias)
                    asm_post(0, 1000, false, "Unable to get swap alias while parsing qvr.dir.\n");
                else if ((std::strcmp(alias, a->Name) == 0 ? fstat(fileno(f), &st)
                                                           : stat(alias, &st)) != 0)
                    asm_post(0, 1000, false,
                             "Unable to get file status: there is no qvr.dir in '%s'.\n",
                             ARGDESC_STRING, alias);
                else if (st.st_size > 0)
                    asm_post(66135, 1000, false, "QVR directive file (%s) parsed\n", ARGDESC_STRING,
                             alias);
                else if (Vflag > 1)
                    asm_post(66136, 1000, false, "Zero size QVR directive file (%s) detected\n",
                             ARGDESC_STRING, alias);
            } else {
                asm_post(87717, 12022, false, "Cannot parse '%s'.\n", ARGDESC_STRING, a->Name);
            }
            std::fclose(f);
        } else if (errno != ENOENT) {
            // A missing file is the ordinary case and stays silent; other reasons are reported,
            // and the walk goes on without the file.
            asm_post(87716, 15000 + errno, false, "Cannot open '%s': %s\n", ARGDESC_STRING, a->Name,
                     ARGDESC_ERRSTR, std::strerror(errno));
        }
    } else if (Vflag > 1 && access(a->Name, R_OK) == 0) {
        asm_post(32241, 1000, false, "ignoring ASM directive file %s\n", ARGDESC_STRING, a->Name);
    }
    // The suffix has to go before the lookup below, which needs the plain directory name.
    a->Name[len] = '\0';
    // The file just parsed may itself have defined a prototype for this directory, so one more
    // lookup is worth making if the first found none.
    if (parsed && !p && a->Psflag)
        p = asm_pslookup(a->Name, last);
    if (p)
        apply_proto(sv, p, false);
    return 0;
}

// For Name "/a/b/c" it reads the directives of "/", "/a/" and "/a/b/" in turn; c is the entry
// itself. Unless nochdir is set, the process ends up in the last of these. Name, sv_name and sv_ep
// are as before on return, also after a failed chdir.
int initda(sv_t *sv)
{
    asm_t *a = sv_asm(sv);
    // The old list is overwritten, not freed, so the caller must have released it or handed it to
    // the cache.
    if (sv->sv_da)
        *sv->sv_da = dirasm{};
    if (a->mntptflg)
        return static_cast<int>(a->mntptflg);
    char *const saved_name = sv->sv_name, *const saved_ep = sv->sv_ep;
    const size_t homelen = std::strlen(a->Home);
    size_t start = 0;
    // An inherited list already covers the levels down to Home, so the walk begins behind it.
    // Without one, or with a name outside Home, it begins at the front of the path.
    if (getasminherit(sv->sv_da) && homelen && std::strncmp(a->Name, a->Home, homelen) == 0) {
        // The moves in the loop are relative, so the walk must stand in Home first. Under nochdir
        // no move is made, and readda still finds its files because it opens them by the full
        // name.
        if (!a->nochdir && chdir(a->Home) != 0) {
            asm_post(87711, 15000 + errno, false,
                     "Cannot change the current directory to starting directory '%s': %s\n",
                     ARGDESC_STRING, a->Home, ARGDESC_ERRSTR, std::strerror(errno));
            Quit = 1;
            return INITDA_FAILED;
        }
        start = homelen;
    }
    DPRINTF(4, "initda: asm_t_varp->Name=%s, cp=%s\n", a->Name,
            a->Name[start] ? a->Name + start : "?");
    // readda writes ".qvr" behind the cut, over the rest of the name.
    const std::string full(a->Name);
    size_t prev = start;
    // A save root that is a directory ends in its separator; a file's last
    // component has none, so the loop stops at its directory.
    for (size_t i = start; a->Name[i]; ++i) {
        if (a->Name[i] != '/')
            continue;
        // Cuts Name right behind this separator, so readda sees the directory of this level and
        // nothing below it.
        a->Name[i + 1] = '\0';
        // Moves one component at a time, "/", "a/", "b/" for "/a/b/", which keeps each chdir
        // argument short even when the whole path is longer than the system accepts.
        if (!a->nochdir && !chdir_part(a->Name + prev)) {
            asm_post(87712, 15000 + errno, false,
                     "Cannot change the current directory to '%s', %s: %s\n", ARGDESC_STRING,
                     a->Name + prev, ARGDESC_STRING, a->Name, ARGDESC_ERRSTR, std::strerror(errno));
            std::memcpy(a->Name, full.c_str(), full.size() + 1);
            sv->sv_name = saved_name;
            sv->sv_ep = saved_ep;
            Quit = 1;
            return INITDA_FAILED;
        }
        // Entries ahead of plus belong to the directory that named them and must not carry on to
        // the next level.
        freeda(sv->sv_da, sv->sv_da->plus);
        // readda passes this position to asm_pslookup, so it has to be set before the call.
        sv->sv_ep = a->Name + i;
        // Remembered before readda, because a chain that gets unlinked there can no longer be
        // found through sv_da.
        asmspec *const inherited = sv->sv_da->inherited;
        readda(sv);
        // No parent level holds the chain here: what a forget cut off is
        // nobody's but ours.
        if (inherited && !reaches(sv->sv_da->first, inherited))
            free_chain(inherited);
        // Brings back the rest of the path, without which the loop would end at the cut.
        std::memcpy(a->Name, full.c_str(), full.size() + 1);
        prev = i + 1;
    }
    sv->sv_name = saved_name;
    sv->sv_ep = saved_ep;
    return 0;
}

// Gives the list that ASMINHERIT and the prototypes alone would produce, with no .qvr file read
// and the current directory unchanged. The flags return to their former values, not to 0, so a
// caller that had set them keeps its setting.
int initda_nochdir_skipreadqvr(sv_t *sv)
{
    asm_t *a = sv_asm(sv);
    const uint32_t n = a->nochdir, s = a->skipreadqvr;
    a->nochdir = a->skipreadqvr = 1;
    const int r = initda(sv);
    a->nochdir = n;
    a->skipreadqvr = s;
    return r;
}

// Returns 1 with the module for an internal one, the result of addasmwork for an external one, and
// 0 when the entry stays with the current module. The first match in list order wins, and a null
// or empty name is matched as ".". The words point into sv_da and last no longer than its list.
int isnewasm(sv_t *sv, const char *name, const asmsfunc **module, idlist **words)
{
    if (module)
        *module = nullptr;
    if (words)
        *words = nullptr;
    if (!sv || !sv->sv_da)
        return 0;
    if (!name || !*name)
        name = ".";
    const asmspec *match = nullptr;
    for (const asmspec *s = sv->sv_da->first; s && !match; s = s->next) {
        for (const idlist *f = s->a_files; f; f = f->next) {
            const int r = fmatch(f->name, name);
            if (r < 0) {
                // An illegal pattern matches nothing.
                asm_post(5186, 12022, false, "illegal pattern %s\n", ARGDESC_STRING, f->name);
                continue;
            }
            if (r == 1) {
                match = s;
                break;
            }
        }
    }
    if (!match)
        return 0;
    if (!match->a_name || !match->a_name->name) {
        DPRINTF(1,
                "Entry matched against fname '%s' has NULL fields: a_name=%p, a_name->id_str=%p\n",
                name, static_cast<const void *>(match->a_name),
                match->a_name ? static_cast<const void *>(match->a_name->name) : nullptr);
        return 0;
    }
    const char *mod = match->a_name->name;
    const asmrec *ar = sv->sv_sess ? sv->sv_sess->sv_ar : nullptr;
    const char *cur = ar && ar->ar_info ? ar->ar_info->id_str : nullptr;
    // An entry already being handled by the matched module must not be handed to it again, or the
    // same match would repeat without end.
    if (cur && std::strcmp(cur, mod) == 0)
        return 0;
    const char *path = sv_asm(sv)->Name;
    const asmsfunc *f = find_asmsfunc(mod);
    if (!f) {
        if (Vflag > 1)
            asm_post(32245, 1000, false, "matched external `%s' on `%s' for `%s'\n", ARGDESC_STRING,
                     mod, ARGDESC_STRING, name, ARGDESC_STRING, path);
        // A name not in the registry is an external module: the work is queued on sv_da, and
        // *module stays null.
        return addasmwork(sv->sv_da, name, match->a_name);
    }
    // A match on mntasm is dropped for anything but a directory. lstat gets the bare entry name,
    // so the process must be standing in the entry's directory; if lstat fails the match stands.
    if (std::strcmp(mod, "mntasm") == 0) {
        struct stat st {};
        if (lstat(name, &st) == 0 && !S_ISDIR(st.st_mode))
            return 0;
    }
    DPRINTF(9, "isnewasm(): matched internal `%s' on `%s' for `%s'\n", mod, name, path);
    if (Vflag > 1)
        asm_post(32246, 1000, false, "matched internal `%s' on `%s' for `%s'\n", ARGDESC_STRING,
                 mod, ARGDESC_STRING, name, ARGDESC_STRING, path);
    if (module)
        *module = f;
    if (words)
        *words = match->a_name;
    return 1;
}

// Lays one module over what outer modules left. A function is replaced only if this module has
// one. For the mode fields handled by the flag helper, 1 sets, -1 clears and other values keep the
// outer setting. sv_asdf and sv_omit_ar are overwritten every time.
void apply_savestate(sv_t *sv, const asmsfunc *m)
{
    if (!sv || !sv->sv_state || !m)
        return;
    svstate_t *st = sv->sv_state;
    if (m->query)
        st->sv_queryfunc = m->query;
    if (m->count)
        st->sv_countfunc = m->count;
    if (m->save)
        st->sv_savefunc = m->save;
    if (m->savedata)
        st->sv_savedatafunc = m->savedata;
    if (m->read)
        st->sv_readfunc = m->read;
    if (m->filter) {
        st->sv_filterfunc = m->filter;
        st->sv_filterarg = static_cast<int32_t>(m->filter_parm);
    }
    if (m->wrapper) {
        bool present = false;
        for (int i = 0; i < st->sv_nwrappers; ++i)
            present = present || st->sv_wrappers[i] == m->wrapper;
        // A wrapper already in the list keeps its place. A new one goes to the front: with two
        // present, both pointers move up one slot and the new one takes slot 0. The ranges
        // overlap, hence memmove.
        if (!present && st->sv_nwrappers < SV_MAX_WRAPPERS) {
            std::memmove(&st->sv_wrappers[1], &st->sv_wrappers[0],
                         sizeof(st->sv_wrappers[0]) * static_cast<size_t>(st->sv_nwrappers));
            st->sv_wrappers[0] = m->wrapper;
            ++st->sv_nwrappers;
        }
    }
    st->sv_asdf = m->asdf;
    st->sv_omit_ar = m->nonamerec;
    // Here 1 clears the time and -1 brings back the thread's When, the reverse of the flags below.
    if (m->when_mode == 1)
        st->sv_when = 0;
    else if (m->when_mode == -1)
        st->sv_when = sv_asm(sv)->When;
    // Counts up instead of setting 1, so nested modules add up; a single -1 takes it straight back
    // to 0.
    if (m->holes_mode == 1)
        ++st->sv_holey;
    else if (m->holes_mode == -1)
        st->sv_holey = 0;
    auto flag = [](uint32_t &field, int32_t mode) {
        if (mode == 1)
            field = 1;
        else if (mode == -1)
            field = 0;
    };
    flag(st->sv_extra_section, m->extra_mode);
    flag(st->sv_use_atime, m->atime_mode);
    flag(st->sv_forget, m->remove);
    flag(st->sv_nosave, m->skip);
    flag(st->sv_use_mtime, m->mtime_mode);
    flag(st->sv_archive_bit, m->archive_mode);
    // Asked only once a save wants the AES wrapper: a walk without it needs
    // no answer from the server.
    const bool aes = st->sv_nwrappers > 0 && st->sv_wrappers[0] == &Aes_wrapper;
    if (aes)
        encryption_at_rest_once();
    if (aes && encryption_at_rest_is_initialized && !encryption_at_rest_is_enabled) {
        asm_post(203156, 12022, false, "Cannot encrypt %s because encryption at rest is disabled.",
                 ARGDESC_STRING, sv_asm(sv)->Name);
        st->sv_nwrappers = 0;
    }
}

// Each v right after the dash raises Vflag by one: "-vv" adds two, "-vx" adds one and "-xv" none.
// Words without a dash, such as the module name in front, are passed over. Vflag is not lowered
// again here.
int handle_internal_args(const idlist *words)
{
    int found = 0;
    for (const idlist *w = words; w; w = w->next) {
        if (!w->name || w->name[0] != '-')
            continue;
        for (const char *c = w->name + 1; *c == 'v'; ++c) {
            ++Vflag;
            found = 1;
        }
    }
    return found;
}

// The cache is a stack with the deepest directory on top. Holding "/a/b/" above "/a/" and asked
// for "/a/c/x", it drops "/a/b/" (same length, other path), stops at the shorter "/a/", then
// computes "/a/c/" and pushes it. Without AAflag nothing is kept and the caller frees the list
// through cache_freeda.
int cache_initda(sv_t *sv, asm_t *a, char separator)
{
    if (!a->AAflag)
        return initda(sv);
    const char *cut = std::strrchr(a->Name, separator);
    const size_t len = cut ? static_cast<size_t>(cut - a->Name) + 1 : 0;
    while (dacache_entry *top = sv->sv_dacache) {
        if (top->pathlen < len)
            break;
        // On a hit the dirasm is copied but not its entries: sv_da then shares them with the
        // cache, which goes on owning them.
        if (top->pathlen == len && std::strncmp(top->path, a->Name, len) == 0) {
            *sv->sv_da = *top->da;
            return 0;
        }
        sv->sv_dacache = top->next;
        free_da_all(top->da);
        std::free(top->da);
        std::free(top->path);
        std::free(top);
    }
    auto *e = static_cast<dacache_entry *>(std::calloc(1, sizeof(dacache_entry)));
    if (e) {
        e->path = strndup(a->Name, len);
        e->da = static_cast<dirasm *>(std::calloc(1, sizeof(dirasm)));
    }
    const int r = initda(sv);
    // A failed allocation costs only the caching, as initda's result is returned either way. A
    // failed initda is not stored, so the next call tries again.
    if (!e || !e->path || !e->da || r != 0) {
        if (e) {
            std::free(e->path);
            std::free(e->da);
            std::free(e);
        }
        return r;
    }
    e->pathlen = len;
    *e->da = *sv->sv_da;
    // The loop above left only entries with shorter paths, so pushing here keeps the deepest
    // first.
    e->next = sv->sv_dacache;
    sv->sv_dacache = e;
    return 0;
}

// With AAflag the entries belong to the cache, and freeing them here would leave its records
// pointing at released memory.
void cache_freeda(sv_t *sv, asm_t *a)
{
    if (!a->AAflag && sv->sv_da)
        freeda(sv->sv_da, nullptr);
}

// Empties the cache. A list in sv_da that came from it shares the freed entries, so it must not be
// used afterwards.
void destroy_freeda(sv_t *sv)
{
    while (dacache_entry *top = sv->sv_dacache) {
        sv->sv_dacache = top->next;
        free_da_all(top->da);
        std::free(top->da);
        std::free(top->path);
        std::free(top);
    }
}

// Writes the directives of da, then for each prototype whose directory starts with Name a "D" line
// followed by its entries. A null da is allowed. The caller owns the returned string; null means
// memory ran out.
char *setasminherit(const dirasm *da)
{
    asm_t *a = get_asm_t_varp();
    // The text has the form of an environment assignment whose value starts with a newline;
    // getasminherit skips everything up to that newline.
    std::string out = "ASMINHERIT=\n";
    bool fits = !da || write_da(out, da);
    for (int b = 0; fits && a->Psflag && b < ASM_PROTO_BUCKETS; ++b) {
        for (const protospec *p = a->Proto_hash[b]; fits && p; p = p->next) {
            if (std::strncmp(p->proto_dir, a->Name, std::strlen(a->Name)) != 0)
                continue;
            fits = append(out, std::string("D ") + p->proto_dir + " \n");
            for (const dirasm *d = p->dalist; fits && d; d = d->next)
                fits = write_da(out, d);
        }
    }
    if (!fits)
        asm_post(4828, 12022, true, "%s: ASMINHERIT value too long%s%s\n", ARGDESC_PROGRAM,
                 qj_thread_progname(), ARGDESC_STRING, "", ARGDESC_STRING, "");
    char *text = static_cast<char *>(std::malloc(INHERIT_MAX));
    if (!text) {
        asm_post(87512, 15000 + ENOMEM, false,
                 "Unable to allocate %d bytes memory for environment variable 'ASMINHERIT': %s\n",
                 ARGDESC_INT, asm_num(static_cast<int>(INHERIT_MAX)), ARGDESC_ERRSTR,
                 std::strerror(ENOMEM));
        return nullptr;
    }
    // append held the text to 8191 bytes, also when it refused a line, so the copy with its
    // terminator fits the buffer.
    std::memcpy(text, out.c_str(), out.size() + 1);
    return text;
}

// Reads back what setasminherit wrote. "+ name : *.o \n" becomes an entry with mark '+', the word
// name and the pattern *.o. Returns 0 when the variable is absent, a line is malformed or memory
// runs out; entries added before such a line stay in the list.
int getasminherit(dirasm *da)
{
    const char *v = std::getenv("ASMINHERIT");
    if (!v)
        return 0;
    asm_t *a = get_asm_t_varp();
    initdap(da);
    // A value without a newline holds no entries: p lands on the terminator, the loop does not run
    // and the result is 1.
    const char *p = std::strchr(v, '\n');
    p = p ? p + 1 : v + std::strlen(v);
    auto bad = [&](const char *rest) {
        asm_post(4835, 12022, true, "%s: bad ASM spec: %s%s", ARGDESC_PROGRAM, qj_thread_progname(),
                 ARGDESC_STRING, rest, ARGDESC_STRING, "");
        return 0;
    };
    auto word_end = [](char c) { return c == ' ' || c == ':' || c == '\n' || c == '\t' || !c; };
    while (*p) {
        const char *rest = p;
        if (p[0] == 'D' && p[1] == ' ') {
            const char *s = p + 2, *e = s;
            while (!word_end(*e))
                ++e;
            if (e == s)
                return bad(rest);
            // addap takes no target, so the entries on the lines after a "D" line go to the
            // prototype opened here, up to the next "D" line.
            initpsp(std::string(s, e).c_str());
            p = std::strchr(e, '\n');
            p = p ? p + 1 : e + std::strlen(e);
            continue;
        }
        const char mark = p[0];
        if ((mark != ' ' && mark != '+' && mark != 'I') || p[1] != ' ')
            return bad(rest);
        p += 2;
        auto *spec = static_cast<asmspec *>(std::calloc(1, sizeof(asmspec)));
        if (!spec) {
            asm_post(87514, 15000 + ENOMEM, false,
                     "Unable to allocate memory while getting ASMINHERIT state: %s\n",
                     ARGDESC_ERRSTR, std::strerror(ENOMEM));
            return 0;
        }
        // Points at the link to fill next, which keeps the words in order. Each word belongs to
        // spec as soon as it is made, so asmspec_free cleans up completely on an error.
        idlist **tail = &spec->a_name;
        while (*p && *p != ':' && *p != '\n') {
            const char *e = p;
            while (!word_end(*e))
                ++e;
            // Each word needs exactly one blank behind it: "name:" fails because the colon ends
            // the word, and a second blank fails as an empty word.
            if (e == p || *e != ' ') {
                asmspec_free(spec);
                return bad(rest);
            }
            *tail = idalloc(std::string(p, e).c_str());
            if (!*tail) {
                asmspec_free(spec);
                return 0;
            }
            tail = &(*tail)->next;
            p = e + 1;
        }
        // At least one word must stand before the colon, while the pattern list behind it may be
        // empty.
        if (*p != ':' || p[1] != ' ' || !spec->a_name) {
            asmspec_free(spec);
            return bad(rest);
        }
        p += 2;
        tail = &spec->a_files;
        while (*p && *p != '\n') {
            const char *e = p;
            // Unlike word_end, a colon does not end the word here, so a file pattern may contain
            // one.
            while (*e && *e != ' ' && *e != '\n' && *e != '\t')
                ++e;
            if (e == p || *e != ' ') {
                asmspec_free(spec);
                return bad(rest);
            }
            *tail = idalloc(std::string(p, e).c_str());
            if (!*tail) {
                asmspec_free(spec);
                return 0;
            }
            tail = &(*tail)->next;
            p = e + 1;
        }
        if (*p == '\n')
            ++p;
        // From here the list owns the entry, so the error paths of later lines no longer free it.
        addap(mark, spec);
    }
    (void)a;
    return 1;
}
