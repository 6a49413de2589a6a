// What the directive tests share: a dump of a directive state that walks
// its segment starts itself, and a temporary directory. And what every test
// of the program shares: each starts from the state the process started
// with (the test thread's walker settings, verbosity, debug level, the quit
// flag, the current directory, the walker's replaceable hooks and tables),
// whatever the tests before it left, so that they pass in any order.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "messages/debug.h"
#include "qvr/lib/asm/walk/asm_acl.h"
#include "qvr/lib/asm/walk/asm_crwalk.h"
#include "qvr/lib/asm/modules/asm_dmfasm.h"
#include "qvr/lib/asm/modules/asm_extasm.h"
#include "qvr/lib/asm/walk/asm_fmodule.h"
#include "qvr/lib/asm/walk/asm_hlink.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/modules/asm_miscasm.h"
#include "qvr/lib/asm/walk/asm_parse.h"
#include "qvr/lib/asm/modules/asm_rawasm.h"
#include "qvr/lib/asm/walk/asm_readsize.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_rendir.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/asm_walk.h"
#include "qvr/lib/asm/walk/asm_xattr.h"
#include "qvr/lib/asm/walk/mbs.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testutil/asm_double.h"
#include "testutil/testfiles.h"

namespace asmtest {

// Writes bytes to path (made or truncated); a failed open fails the test.
inline void put(const std::string &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    // ASSERT_NE returns from this helper alone, which is why put has to return void. The calling
    // test runs on with the failure recorded and without the file.
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The whole file, or "<absent>" when it cannot be opened.
inline std::string slurp(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    // The marker keeps a missing file apart from an empty one, which gives "". A test can compare
    // either case directly with the string it expects.
    if (!f)
        return "<absent>";
    std::string s = testutil::read_stream(f);
    std::fclose(f);
    return s;
}

// n bytes that do not compress, the same for the same seed.
inline std::string noise(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    // The state is unsigned, so each product wraps modulo 2^32 and the sequence is the same on
    // each run. Bits 16 to 23 become the byte, because the low bits of such a generator repeat
    // after short periods. Seed 0 starts x at 1; the first step gives 1103527590, shifted 16838,
    // and so the byte 0xC6.
    unsigned x = seed * 2654435761u + 1;
    for (auto &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// The test thread's recover relocation: names below from go below to.
inline void unrelocate()
{
    // Both strings must come from malloc, as relocate's strdup copies do. Clearing the pointers
    // along with the lengths lets this run twice in a row, since free accepts null.
    asm_t *a = get_asm_t_varp();
    std::free(a->Mapfrom);
    std::free(a->Mapto);
    a->Mapfrom = a->Mapto = nullptr;
    a->Mapfromlen = a->Maptolen = 0;
}
inline void relocate(const std::string &from, const std::string &to)
{
    // The old pair is released first, or setting a second relocation would leak it. The lengths
    // count bytes without the terminating null, so "/tmp/a" is stored with 6.
    unrelocate();
    asm_t *a = get_asm_t_varp();
    a->Mapfrom = strdup(from.c_str());
    a->Mapfromlen = static_cast<uint32_t>(from.size());
    a->Mapto = strdup(to.c_str());
    a->Maptolen = static_cast<uint32_t>(to.size());
}

// One line per directive: mark, words, ':', patterns joined by '|'.
inline std::string dump(const dirasm &d)
{
    std::string out;
    // The mark carries over from one directive to the next. It turns to '+' at d.plus and to 'I'
    // at d.inherited, and once it is 'I' it stays so, because '+' replaces a blank alone. With
    // plus at the second of three directives and inherited at the third, the lines begin ' ', '+'
    // and 'I'. A null plus or inherited matches no directive.
    char mark = ' ';
    for (const asmspec *s = d.first; s; s = s->next) {
        if (s == d.plus && mark == ' ')
            mark = '+';
        if (s == d.inherited)
            mark = 'I';
        out += mark;
        // Each word brings its own leading space, and the mark stands before them. An unmarked
        // directive with the word skip and the patterns core and *.o therefore reads "  skip :
        // core|*.o", with two leading blanks.
        for (const idlist *w = s->a_name; w; w = w->next)
            out += std::string(" ") + w->name;
        out += " :";
        for (const idlist *f = s->a_files; f; f = f->next)
            out += std::string(f == s->a_files ? " " : "|") + f->name;
        out += "\n";
    }
    return out;
}

struct TempDir {
    std::string path = testutil::make_real_temp_dir("asmtest");
    // Removal in the destructor also covers a test that a failed ASSERT leaves early.
    ~TempDir() { testutil::remove_tree(path); }
};

// The test thread's walker settings back at a new block's values; what the
// block owns of them is freed. Buffers, pipes and the restore cache stay.
inline void reset_thread_block()
{
    asm_t *a = get_asm_t_varp();
    // This second block serves as the source of the default values and is given up at the end.
    // What the thread's block owns is freed before the assignments below, which overwrite the
    // pointers to it.
    asm_t *fresh = asm_t_init();
    protoreset();
    alias_list_free(a->mntpairs);
    hlink_list_free(a->hlinks);
    std::free(a->Mapfrom);
    std::free(a->Mapto);
    std::free(a->lastchdir);
// A field missing from this list keeps what the last test put there, so a new walker setting that
// tests change needs a line here.
#define ASMTEST_FRESH(field) a->field = fresh->field
    ASMTEST_FRESH(mntpairs);
    ASMTEST_FRESH(hlinks);
    ASMTEST_FRESH(Mapfrom);
    ASMTEST_FRESH(Mapfromlen);
    ASMTEST_FRESH(Mapto);
    ASMTEST_FRESH(Maptolen);
    ASMTEST_FRESH(lastchdir);
    ASMTEST_FRESH(maxfds);
    ASMTEST_FRESH(magic1);
    ASMTEST_FRESH(Bflg);
    ASMTEST_FRESH(Nflg);
    ASMTEST_FRESH(CCflag);
    ASMTEST_FRESH(AAflag);
    ASMTEST_FRESH(Mode);
    ASMTEST_FRESH(Ignor);
    ASMTEST_FRESH(When);
    ASMTEST_FRESH(Xflg);
    ASMTEST_FRESH(Eflg);
    ASMTEST_FRESH(Vssflg);
    ASMTEST_FRESH(Fatal);
    ASMTEST_FRESH(Hflg);
    ASMTEST_FRESH(Ignorefid);
    ASMTEST_FRESH(Psflag);
    ASMTEST_FRESH(Recovererrp);
    ASMTEST_FRESH(dap);
    ASMTEST_FRESH(psp);
    ASMTEST_FRESH(dap_ltail);
    ASMTEST_FRESH(dap_ptail);
    ASMTEST_FRESH(dap_itail);
    ASMTEST_FRESH(idtail);
    ASMTEST_FRESH(cwd_known);
    ASMTEST_FRESH(Asm_trace);
    ASMTEST_FRESH(protoparsing);
    ASMTEST_FRESH(nochdir);
    ASMTEST_FRESH(skipreadqvr);
    ASMTEST_FRESH(line);
    ASMTEST_FRESH(Interactlock);
    ASMTEST_FRESH(Ianswer);
    ASMTEST_FRESH(Cfp);
    ASMTEST_FRESH(Perm);
    ASMTEST_FRESH(handlers);
    ASMTEST_FRESH(mntptflg);
    ASMTEST_FRESH(mbs_seq);
    ASMTEST_FRESH(psstimeout_last_ka);
    ASMTEST_FRESH(psstimeout_ka_secs);
    ASMTEST_FRESH(hiddenmark);
    ASMTEST_FRESH(acl_passthrough);
    ASMTEST_FRESH(xdrs);
    ASMTEST_FRESH(module_name);
    ASMTEST_FRESH(stop_on_warning);
    ASMTEST_FRESH(mode);
    ASMTEST_FRESH(read_size);
    ASMTEST_FRESH(fixed_read_size);
#undef ASMTEST_FRESH
    // Iflg points into its own block. Copying the pointer from fresh would leave it aimed at the
    // block that is cleaned below.
    a->Iflg = &a->Ianswer;
    a->Name[0] = a->Home[0] = a->cwd[0] = '\0';
    // Sufx is copied by its full size while fresh still exists; asm_t_clean has to stay the last
    // step.
    std::memcpy(a->Sufx, fresh->Sufx, sizeof a->Sufx);
    asm_t_clean(fresh);
}

// The process's state as the first test found it, put back before each test.
class Baseline : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo &) override
    {
        // The snapshot waits for the first test instead of the listener's construction, so
        // whatever static initialisers and main set before the run counts as part of the baseline.
        // The event comes before the fixture's own SetUp, which can then change the state for its
        // test.
        if (!taken_)
            take();
        else
            put_back();
    }

private:
    void take()
    {
        taken_ = true;
        char dir[4096] = "";
        cwd_ = getcwd(dir, sizeof dir) ? dir : "/";
        vflag_ = Vflag;
        debug_ = Debug;
        trace_ = QjTrace;
        quit_ = Quit;
        // Tests that install no walker work on the descriptors themselves.
        seam_ = testutil::asm_double_ops();
        // The table kept in seam_ is the double's, not the one found here, so put_back also brings
        // the double back after a test that installed the real modules.
        asm_seam_set(seam_);
        // The values are matched to the members of hooks by position. Neighbours such as the save
        // and count hooks share a type, so a swapped pair would still compile. A new hook needs an
        // entry here, a member in the same place and a line in put_back.
        hooks_ = hooks{Asm_walk,           Asm_external_runner,
                       Asm_extern_recover, metadata_init_func,
                       metadata_save_func, metadata_count_func,
                       ext_init_func,      ext_save_func,
                       ext_count_func,     acl_init_func,
                       acl_save_func,      acl_count_func,
                       Set_atime,          Bigasm_checkall,
                       Bigasm_progress_KB, Qvr_read_size_tuning_enabled,
                       Debug_rename_perf,  Asm_walk_no_subdirs,
                       Skip_dir_saves,     DestSv,
                       Save_file_prefix,   Dmf_handle_library,
                       Dmf_bapi_library};
        cutoff_ = Asdf_ss_cutoff;
        immediate_put_ = Asdf_immediate_put;
        read_size_ = Qvr_read_size;
        const qvr_t *q = get_qvr_t_varp();
        session_ = session{q->magic1,           q->server_independent, q->qvr_appid,
                           q->client_namespace, q->sc.sc_mm_failed,    q->sc.sf_start_hook,
                           q->sc.sf_end_hook};
    }
    void put_back()
    {
        // ADD_FAILURE records the failure and goes on, so the rest of the state is still restored;
        // an ASSERT would return at this point.
        if (chdir(cwd_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << cwd_;
        Vflag = vflag_;
        Debug = debug_;
        QjTrace = trace_;
        Quit = quit_;
        asm_seam_set(seam_);
        const hooks &h = hooks_;
        Asm_walk = h.walk;
        Asm_external_runner = h.external_runner;
        Asm_extern_recover = h.extern_recover;
        metadata_init_func = h.md_init;
        metadata_save_func = h.md_save;
        metadata_count_func = h.md_count;
        ext_init_func = h.ext_init;
        ext_save_func = h.ext_save;
        ext_count_func = h.ext_count;
        acl_init_func = h.acl_init;
        acl_save_func = h.acl_save;
        acl_count_func = h.acl_count;
        Set_atime = h.set_atime;
        Bigasm_checkall = h.bigasm_checkall;
        Bigasm_progress_KB = h.bigasm_progress;
        Qvr_read_size_tuning_enabled = h.tuning;
        Debug_rename_perf = h.rename_perf;
        Asm_walk_no_subdirs = h.no_subdirs;
        Skip_dir_saves = h.skip_dir_saves;
        DestSv = h.destsv;
        Save_file_prefix = h.save_file_prefix;
        Dmf_handle_library = h.dmf_handle;
        Dmf_bapi_library = h.dmf_bapi;
        // The save-set books and the stream hooks a save session attached.
        sf_books_clear();
        Asdf_ss_cutoff = cutoff_;
        Asdf_immediate_put = immediate_put_;
        Qvr_read_size = read_size_;
        qvr_t *q = get_qvr_t_varp();
        // Of the session block, just the members held in session are restored; a test that changes
        // another one has to put it back itself.
        q->magic1 = session_.magic1;
        q->server_independent = session_.server_independent;
        q->qvr_appid = session_.appid;
        q->client_namespace = session_.client_namespace;
        q->sc.sc_mm_failed = session_.mm_failed;
        q->sc.sf_start_hook = session_.start_hook;
        q->sc.sf_end_hook = session_.end_hook;
        reset_thread_block();
    }

    // The string members hold the pointers alone, not copies of the text, so what they point to
    // has to last for the whole run.
    struct hooks {
        asm_walk_fn walk;
        asm_external_fn external_runner;
        asmr_recover_fn extern_recover;
        metadata_init_fn md_init;
        metadata_hook_fn md_save, md_count;
        metadata_init_fn ext_init;
        metadata_hook_fn ext_save, ext_count;
        acl_init_fn acl_init;
        acl_hook_fn acl_save, acl_count;
        int set_atime;
        int32_t bigasm_checkall;
        uint64_t bigasm_progress;
        int tuning, rename_perf, no_subdirs, skip_dir_saves;
        const char *destsv, *save_file_prefix, *dmf_handle, *dmf_bapi;
    };
    struct session {
        int32_t magic1, server_independent;
        uint32_t appid, client_namespace;
        int32_t mm_failed;
        int32_t (*start_hook)(sfhead *);
        int32_t (*end_hook)(XDR *);
    };
    bool taken_ = false;
    std::string cwd_;
    int32_t vflag_ = 0, debug_ = 0;
    uint32_t trace_ = 0;
    int quit_ = 0;
    asm_seam_ops seam_{};
    hooks hooks_{};
    bool_t (*cutoff_)(XDR *) = nullptr;
    bool_t (*immediate_put_)(const char *, uint32_t) = nullptr;
    uint32_t read_size_ = 0;
    session session_{};
};

// An inline variable has one definition for the whole program, so one listener is added however
// many test files include this header. Append hands the listener to GoogleTest, which deletes it.
// The returned true merely gives the variable a value to be initialised with.
inline const bool Baseline_installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Baseline);
    return true;
}();

}  // namespace asmtest
