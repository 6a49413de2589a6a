// The internal modules as the registry finds them once the installer's
// lists are in: both lists in their lookup order, and which recover entries
// carry the filter an external module's data passes through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvr/lib/asm/asm_modlist.h"
#include "qvr/lib/asm/walk/asm_registry.h"

namespace {

// Installs the internal modules, then walks the save and recover lists from their global heads and
// compares the names, in link order, with fixed tables. The walk is a template because the two
// lists have different node types that share only `next` and `name`; a null head gives an empty
// vector. The installation has to come first, since every later check reads the globals as it
// leaves them.
template <typename T>
std::vector<std::string> list_names(const T *head)
{
    std::vector<std::string> out;
    for (const T *f = head; f; f = f->next)
        out.push_back(f->name);
    return out;
}

TEST(ModuleLists, InLookupOrderWithTheFiltersOfXlateAndCompression)
{
    asm_modlist_install();
    const std::vector<std::string> save = {"uasm",    "ssdfasm", "archivebitasm", "null",
                                           "nullasm", "skip",    "posixcrcasm",   "xlateasm",
                                           "aes",     "dvasm",   "compressasm",   "logasm",
                                           "mailasm", "holey",   "mtimeasm",      "atimeasm",
                                           "swapasm", "always",  "rawasm",        "headasm",
                                           "dmfasm",  "bigasm",  "mntasm",        "ocfsasm"};
    // Vector equality covers length and position, so an added, dropped or moved module fails here.
    // The recover order is separate: holey precedes mailasm there but follows it here.
    EXPECT_EQ(list_names(Asmsfuncs), save);
    // Compares pointers: the defaults must start at the very same node, not at an equal copy.
    EXPECT_EQ(Defaultsfuncs, Asmsfuncs);
    // Without this stop, a null Nullfunc would equal a failed lookup and the next check would
    // pass.
    ASSERT_NE(Nullfunc, nullptr);
    EXPECT_EQ(Nullfunc, find_asmsfunc("null"));
    const std::vector<std::string> recover = {"uasm",          "cdsfasm",  "ssdfasm",
                                              "archivebitasm", "xlateasm", "compressasm",
                                              "logasm",        "holey",    "mailasm",
                                              "swapasm",       "mtimeasm", "atimeasm",
                                              "rawasm",        "headasm",  "dmfasm",
                                              "bigasm",        "ocfsasm"};
    EXPECT_EQ(list_names(Asmrfuncs), recover);
    EXPECT_EQ(Defaultrfuncs, Asmrfuncs);
    for (const asmrfunc *f = Asmrfuncs; f; f = f->next) {
        const std::string n = f->name;
        // Works both ways: a filter missing from xlateasm fails, and so does one present on uasm.
        EXPECT_EQ(f->filter != nullptr, n == "xlateasm" || n == "compressasm") << n;
    }
    EXPECT_NE(find_asmrfunc("holey")->recover, nullptr);
    EXPECT_EQ(find_asmrfunc("nosuchasm"), nullptr);
}

}  // namespace
