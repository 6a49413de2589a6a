// A program's parameters filled from its sources in order of precedence
// (command line, the -z configuration file, the environment), and files
// that must be refused whole.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "module/app/krix_apptype.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/krix_passthrough.h"
#include "module/parm/tqv_parm_defs.h"
#include "testutil/testfiles.h"

namespace {

// Drives the filling of one parameter list from a command line, a configuration file and the
// environment, and checks which value each name ends up with. A Program owns the list inside a
// one-element chain: set() gives one value as the command line would, load() writes a file and has
// it parsed into the chain, and from_environment() offers the environment's values in bulk. The
// steps must run in that order, because a value already held is kept against later sources.
// Messages go to the global posted through the callback a Program installs. The second test
// compares snapshots to show that a refused file changes nothing.
std::vector<std::string> posted;
void capture(const char *text)
{
    posted.emplace_back(text);
}

// A program's own table beside the common one: a deprecated old name.
const tqv_parm_def_t Old_group{"OLD_GROUP", TQV_PARM_ALIAS, "QVR_GROUP", TQV_PARM_DEPRECATED};
// The null entry ends the table, since no count is passed along with it.
const tqv_parm_def_t *const Program_defs[] = {&Old_group, nullptr};

// A one-element chain for a DB2 backup, as a program builds it.
struct Program {
    std::string dir = testutil::make_temp_dir("parmsrc.");
    // Zeroed memory leaves the next pointer null, which is what makes this a chain of exactly one
    // element.
    da_parms_list_t *chain = static_cast<da_parms_list_t *>(calloc(1, sizeof(da_parms_list_t)));
    Program()
    {
        chain->app_type = KRIX_APP_DB2;
        chain->parms = tqv_parms_list_create(nullptr, 1);
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // GoogleTest does not allow that in a constructor.
        EXPECT_EQ(tqv_parms_list_add(chain->parms, QXDA_Common_Parms_Defs), nullptr);
        EXPECT_EQ(tqv_parms_list_add(chain->parms, Program_defs), nullptr);
        tqv_parms_list_set_recognized(chain->parms, KRIX_All_Recognized_Parms_Defs);
        // posted outlives each Program, so it is emptied before the callback goes in; otherwise
        // posted_has() could match a message left by an earlier case.
        posted.clear();
        msg_callback_set(capture);
    }
    ~Program()
    {
        // The callback goes first, so nothing posted while the chain is torn down or afterwards
        // reaches posted.
        msg_callback_set(nullptr);
        da_parms_list_destroy(chain);
        testutil::remove_tree(dir);
    }
    tqv_parms_list_t *list() const { return chain->parms; }
    // Gives 0 when the value was taken, the message number when it was refused, and -1 for an
    // error that carries no message record. The number is read before the error is destroyed.
    int set(const char *name, const char *value)
    {
        tqv_error_t err = tqv_parms_list_set(list(), name, value);
        int n = err ? (err->err ? static_cast<int>(err->err->structext.id) : -1) : 0;
        tqv_error_destroy(err);
        return n;
    }
    errinfo *load(const std::string &text)
    {
        std::string path = dir + "/z.cfg";
        // Binary mode and a std::string keep control bytes and an embedded NUL as written. The
        // temporary stream closes at the end of this statement, so the whole text is on disk
        // before the parser opens the file.
        std::ofstream(path, std::ios::binary) << text;
        return getConfigFileParms(nullptr, path.c_str(), nullptr, chain, 0);
    }
    // The environment step: every held name the environment sets, in bulk.
    void from_environment()
    {
        attr *attrs = nullptr;
        // The walk starts after the head node. A name held by two nodes is added once, because
        // attrlist_find() sees the first entry.
        for (tqv_parms_list_t *n = list()->next; n; n = n->next)
            if (const char *v = getenv(n->parm->parm_name);
                v && !attrlist_find(attrs, n->parm->parm_name))
                attrlist_add(&attrs, n->parm->parm_name, v);
        // Names set by earlier sources are offered too: QVR_DEBUG_LEVEL=9 is in this list while 3
        // is held. That must be no error here and must leave the 3, whereas a second set() of a
        // held name is refused.
        tqv_error_t err = tqv_parms_list_set_from_attrlist(list(), attrs);
        EXPECT_EQ(err, nullptr) << (err && err->err && err->err->text ? err->err->text : "");
        tqv_error_destroy(err);
        attrlist_free(attrs);
    }
    std::string value(const char *name) const
    {
        // Type 0 means the list has no such parameter, which is kept apart from one that is held
        // but has no value.
        if (tqv_parms_list_get_type(list(), name) == 0)
            return "<not held>";
        if (tqv_parms_list_get_type(list(), name) == TQV_PARM_VALLIST) {
            val *v = nullptr;
            tqv_error_destroy(tqv_parms_list_get(list(), name, &v));
            std::string s;
            // Each entry is closed by a bar, so a list with the single entry A=1 reads "A=1|".
            for (val *p = v; p; p = p->next)
                s += std::string(p->text) + "|";
            vallist_free(v);
            return s;
        }
        char *t = nullptr;
        tqv_error_t err = tqv_parms_list_get_string(list(), name, &t);
        std::string s = err ? "<error>" : t ? t : "<unset>";
        tqv_error_destroy(err);
        free(t);
        return s;
    }
    // Every node's name, set flag and value, and the chain's shape.
    std::string snapshot() const
    {
        // The application type and the "+more" mark make the snapshot differ if a refused file had
        // changed the type or added an element to the chain.
        std::string s = std::to_string(chain->app_type) + (chain->next ? "+more" : "") + ";";
        for (tqv_parms_list_t *n = list()->next; n; n = n->next) {
            char *t = nullptr;
            // A node whose value cannot be given as one string is written as "<list>", so it is
            // compared by name and set flag.
            tqv_error_t err = tqv_parm_get_string(n->parm, &t);
            s += std::string(n->parm->parm_name) + (n->is_set ? "*=" : "=") +
                 (err ? "<list>"
                  : t ? t
                      : "") +
                 ";";
            tqv_error_destroy(err);
            free(t);
        }
        return s;
    }
};

bool posted_has(const std::string &piece)
{
    for (const std::string &p : posted)
        if (p.find(piece) != std::string::npos)
            return true;
    return false;
}

TEST(ParmSources, CommandLineThenFileThenEnvironment)
{
    Program prog;
    struct Option {
        const char *name;
        const char *value;
        int msg;
    } command_line[] = {
        {"QVR_DEBUG_LEVEL", "11", 112886},                               // outside 0-10
        {"QVR_DEBUG_LEVEL", "3", 0},       {"QVR_DPRINTF", "1", 23804},  // no boolean
        {"QVR_SERVER", "cli_server", 0},   {"QVR_SERVER", "cli_again", 23795},
    };
    // A refused value leaves its parameter unset: after 11 fails with 112886, 3 is still accepted,
    // and QVR_DPRINTF stays free for the file. Once cli_server is held, a second value gets 23795.
    for (const Option &o : command_line) {
        SCOPED_TRACE(std::string(o.name) + "=" + o.value);
        EXPECT_EQ(prog.set(o.name, o.value), o.msg);
    }
    ASSERT_EQ(krix_additional_parms_getopt(nullptr, prog.list(), "A=1"), nullptr);

    // QVR_SERVER is already held and ORACLE_HOME is not taken, yet neither makes the file fail.
    // The DB2 block applies because the chain's app_type is KRIX_APP_DB2.
    errinfo *rec = prog.load("QVR_SERVER = file_server\n"
                             "QVR_CLIENT = file_client\n"
                             "OLD_GROUP = file_group\n"
                             "ORACLE_HOME = /u01/file\n"
                             "DB2 {\n"
                             "  INSTHOME = /home/file\n"
                             "  QVR_CLIENT = file_db2_client\n"
                             "  QVR_DPRINTF = off\n"
                             "}\n");
    EXPECT_EQ(rec, nullptr) << (rec && rec->text ? rec->text : "");
    EXPECT_TRUE(posted_has("'OLD_GROUP' has been deprecated"));
    EXPECT_TRUE(posted_has("'ORACLE_HOME' is being ignored"));

    setenv("QVR_CLIENT", "env_client", 1);
    setenv("QVR_GROUP", "env_group", 1);
    setenv("QVR_DEBUG_LEVEL", "9", 1);
    setenv("QVR_DPRINTF", "yes", 1);
    setenv("QVR_STOVANE_INTERFACE", "env_iface", 1);
    setenv("QVR_SAVESET_NAME", "env_saveset", 1);
    prog.from_environment();
    // These are removed before the checks, so env_iface and env_saveset must come from the list
    // and not from a later look at the environment.
    for (const char *n : {"QVR_CLIENT", "QVR_DEBUG_LEVEL", "QVR_DPRINTF", "QVR_STOVANE_INTERFACE",
                          "QVR_SAVESET_NAME"})
        unsetenv(n);

    struct Final {
        const char *name;
        const char *value;  // its source in its text
    } finals[] = {
        {"QVR_DEBUG_LEVEL", "3"},
        {"QVR_SERVER", "cli_server"},
        {"QVR_APPS_PASS_THROUGH", "A=1|"},
        {"QVR_CLIENT", "file_db2_client"},  // the application's namespace wins
        {"QVR_GROUP", "file_group"},        // through the deprecated name
        {"INSTHOME", "/home/file"},         // the application's table was added
        {"QVR_DPRINTF", "FALSE"},           // the file's off, not the environment's yes
        {"ORACLE_HOME", "<not held>"},
        {"QVR_STOVANE_INTERFACE", "env_iface"},
        {"QVR_SAVESET_NAME", "env_saveset"},
    };
    for (const Final &f : finals)
        EXPECT_EQ(prog.value(f.name), f.value) << f.name;

    // Export replaces what the environment held (and stays: the environment
    // keeps the exported text).
    ASSERT_EQ(tqv_parms_list_putenv(prog.list(), "QVR_GROUP"), nullptr);
    EXPECT_STREQ(getenv("QVR_GROUP"), "file_group");
}

TEST(ParmSources, RefusedFileNamesItsLineAndAppliesNothing)
{
    // Each file assigns QVR_CLIENT before the spot that is refused, so applying it piece by piece
    // would show in the snapshot. The text with a NUL passes its length, 30, because construction
    // from the bare literal would stop at that byte.
    struct Case {
        std::string file;
        int msg;
        const char *where;  // in the rendered text, or none
    } cases[] = {
        {"QVR_CLIENT = c\nQVR_GROUP = \"g\nQVR_SAVESET_NAME = s\n", 107531, "in line 2."},
        {"QVR_CLIENT = c\nDB2 {\n  QVR_GROUP = 'g\n}\n", 107531, "in line 3."},
        {"QVR_CLIENT = c\nQVR_GROUP = g\nQVR_SAVESET_NAME = " + std::string(9000, 's') + "\n",
         107531, "in line 3."},
        {"QVR_CLIENT = c\nQVR_GROUP = g\x01h\n", 107531, "in line 2."},
        {"QVR_CLIENT = c\n\x7F\nQVR_GROUP = g\n", 107531, "in line 2."},
        {std::string("QVR_CLIENT = c\nQVR_GROUP = g\0h\n", 30), 107531, "in line 2."},
        // A joined line end is no line of its own.
        {"QVR_CLIENT = c,\n d\nQVR_GROUP = \"g\n", 107531, "in line 2."},
        {"QVR_CLIENT = c\nNOT_A_PARAMETER = 1\n", 72422, nullptr},
        {"DB2 {\n  QVR_CLIENT = c\n}\nOracle {\n  QVR_SERVER = a, b\n}\n", 28723, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.substr(0, 60));
        Program prog;
        // One value set beforehand lets the comparison also notice a lost value or set flag.
        ASSERT_EQ(prog.set("QVR_SERVER", "cli_server"), 0);
        std::string before = prog.snapshot();
        errinfo *rec = prog.load(c.file);
        // Fatal, because the record is dereferenced right below.
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(static_cast<int>(rec->structext.id), c.msg);
        std::string text = rec->text ? rec->text : "";
        // The last two files are well formed but refused for their content, so no line number is
        // looked for in their text.
        if (c.where) {
            EXPECT_NE(text.find(c.where), std::string::npos) << text;
        }
        EXPECT_EQ(prog.snapshot(), before);
    }
}

}  // namespace
