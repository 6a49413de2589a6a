// The interactive browse shell: command table and lookup, word splitting and
// wildcards, the browse directory, and the handlers that mark, move, list and set.
#include "qvr/browser/browse_shell.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/browser/browse_path.h"
#include "qvr/browser/indexbr.h"
#include "qvr/browser/indexpath.h"
#include "qvr/browser/ls_format.h"
#include "qvr/browser/recover_list.h"
#include "qvr/browser/recover_session.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/asm/walk/asm_state.h"

namespace {

// True only while cmd_add walks the index without -q. expand_check prints directories only while
// it is set, so each way out of cmd_add has to clear it.
bool Adding = false;
// The directory expand_check printed last, in index form. It is emptied whenever printing is off,
// so the next verbose add starts afresh.
std::string LastDir;

// Shared handler for table commands that only report themselves as unavailable. It prints the word
// as typed, so an abbreviation shows up abbreviated. Their usage text is set, so help still lists
// them.
int cmd_not_built(int, char **argv)
{
    msg_print(0, 0, MSG_STDERR, "%s is not available in this version of the command.\n",
              ARGDESC_STRING, argv && argv[0] ? argv[0] : "");
    return -1;
}

// lookup_cmd searches this table by prefix and cmd_help prints it in this order. The position of
// "dir" matters too, because lookup_cmd reaches it by index. No name here is a prefix of another,
// so a command typed in full is never ambiguous; a new name should keep that true.
const cmd_entry Table[] = {
    {"add", cmd_add, 6435, "add [-q] [filename] - add `filename' to list of files to be recovered"},
    {"cd", cmd_cd, 6436, "cd [dir] - change directory to dir"},
    {"changetime", cmd_not_built, 18348,
     "changetime [date | -l locale_date] - change the time that you are browsing, changetime [-l] "
     "displays the supported [[locale_]date] format"},
    {"debug", cmd_debug, 6439, "debug"},
    {"delete", cmd_delete, 6441, "delete [filename] - delete `filename' from the recover list"},
    {"destination", cmd_destination, 6443,
     "destination - print destination location for recovered files"},
    {"dir", cmd_ls, 6444, "dir [/w] [filename...] - list filename"},
    {"exit", cmd_quit, 6445, "exit - immediately exit program"},
    {"force", cmd_force, 6447, "force - overwrite existing files"},
    {"help", cmd_help, 6448, "help or `?' - print this list"},
    {"lf", cmd_ls, 6449, "lf [-aAcCdfFgilLqrRsStu1] [filename...] - list filename type"},
    {"list", cmd_list, 6451, "list [-c | -l]  - list the files marked for recover"},
    {"ll", cmd_ls, 6452, "ll [-aAcCdfFgilLqrRsStu1] [filename...] - long list filename"},
    {"ls", cmd_ls, 6453, "ls [-aAcCdfFgilLqrRsStu1] [filename...] - list filename"},
    {"noforce", cmd_noforce, 6455, "noforce - do not overwrite existing files"},
    {"pwd", cmd_pwd, 6456, "pwd - print current directory"},
    {"quit", cmd_quit, 6457, "quit - immediately exit program"},
    {"recover", cmd_not_built, 6458, "recover - recover requested files"},
    {"relocate", cmd_not_built, 6460, "relocate [dir] - specify new location for recovered files"},
    {"verbose", cmd_verbose, 6462,
     "verbose - toggle verbose mode; feedback about what is going on"},
    {"versions", cmd_not_built, 36567,
     "versions [filename] - report on each version of file `filename'"},
    {"volumes", cmd_not_built, 6465,
     "volumes [filename] - report volumes needed to recover marked files"},
    {"?", cmd_help, 0, nullptr},
};

// Turns a path of the browse tree into the form shown to the user. Messages and the words made by
// wildcards pass through here, while lookups take the result of browse_form.
std::string client_form(const char *path)
{
    char out[RECOVER_PATH_MAX];
    return indexbr_to_index_path(path, out, sizeof out);
}

// The opposite direction of client_form: a typed path becomes the form that the tree lookups take.
std::string browse_form(const char *path)
{
    char out[RECOVER_PATH_MAX];
    return indexbr_from_index_path(path, out, sizeof out);
}

// Resolves a path in browse form against the browse directory, or against "/" while none is set.
// pmatch needs this, since it refuses paths that don't begin with a slash.
std::string absolute(const std::string &path)
{
    char out[RECOVER_PATH_MAX];
    const char *cwd = recover_state_get()->browse_dir[0] ? recover_state_get()->browse_dir : "/";
    fullcanon_dirsep(path.c_str(), out, cwd, '/');
    return out;
}

// MATCH_PARTIAL means that the path fits the start of the pattern and deeper entries may still
// match, so glob_walk goes down only on that answer.
enum match_kind { MATCH_NO, MATCH_PARTIAL, MATCH_WHOLE };

// Splits on slashes and drops empty parts, so "/a//b/" gives "a" and "b", and "/" gives no parts
// at all.
std::vector<std::string> split_path(const std::string &p)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < p.size()) {
        size_t slash = p.find('/', at);
        size_t end = slash == std::string::npos ? p.size() : slash;
        if (end > at)
            parts.push_back(p.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

match_kind pmatch(const std::string &path, const std::string &pattern)
{
    if (path.empty() || pattern.empty() || path[0] != '/' || pattern[0] != '/') {
        msg_print(6510, 0, MSG_STDERR, "bad pmatch paths: `%s' & `%s'\n", ARGDESC_STRING,
                  path.c_str(), ARGDESC_STRING, pattern.c_str());
        return MATCH_NO;
    }
    std::vector<std::string> a = split_path(path), b = split_path(pattern);
    size_t i = 0;
    for (; i < a.size(); i++)
        if (i >= b.size() || fmatch(b[i].c_str(), a[i].c_str()) != 1) {
            DPRINTF(13, "NO match of `%s' to `%s'\n", path.c_str(), pattern.c_str());
            return MATCH_NO;
        }
    // Every part of the path has matched by now. Equal lengths mean that the pattern is used up;
    // otherwise it has parts left for deeper levels.
    if (i == b.size()) {
        DPRINTF(11, "WHOLE match of `%s' to `%s'\n", path.c_str(), pattern.c_str());
        return MATCH_WHOLE;
    }
    DPRINTF(12, "PARTIAL match of `%s' to `%s'\n", path.c_str(), pattern.c_str());
    return MATCH_PARTIAL;
}

// Walks the tree depth first from path and appends the whole matches to out. It descends only on a
// partial match, so it goes no deeper than the pattern has parts and expands no directory that
// can't lead to a match.
void glob_walk(const std::string &path, const std::string &pattern, std::vector<std::string> &out)
{
    match_kind m = pmatch(path, pattern);
    if (m == MATCH_WHOLE) {
        if (createentries_conv(path.c_str(), 1))
            out.push_back(path);
        return;
    }
    if (m != MATCH_PARTIAL)
        return;
    browse_entry *ep = createentries_conv(path.c_str(), 2);
    if (!ep || !entry_isdir(ep))
        return;
    // The root already ends in a slash; adding another would give "//name" for its children.
    std::string dir = path.back() == '/' ? path : path + "/";
    // The names are copied before the recursion, which calls createentries_conv again, so no
    // pointer into the child list is held meanwhile. Versions of one file are neighbours with the
    // same name; only the last of such a run is taken, so a file with three versions yields one
    // word.
    std::vector<std::string> names;
    for (browse_entry *c = ep->e_child; c; c = c->e_next)
        if (c->e_name &&
            !(c->e_next && c->e_next->e_name && strcmp(c->e_next->e_name, c->e_name) == 0))
            names.push_back(c->e_name);
    for (const std::string &name : names)
        glob_walk(dir + name, pattern, out);
}

// Replaces one wildcard word by the paths it matches. When nothing matches it says so and returns
// false, which makes parse_cmd give up the whole line, so the command does not run with an
// argument missing.
bool glob_arg(const std::string &word, std::vector<std::string> &words)
{
    std::string pattern = absolute(browse_form(word.c_str()));
    std::vector<std::string> found;
    glob_walk("/", pattern, found);
    if (found.empty()) {
        msg_print(6509, 0, MSG_STDOUT, "%s: No match.\n", ARGDESC_STRING, word.c_str());
        return false;
    }
    // Matches of a relative word are made relative again. With browse directory /home/u, "*.c"
    // finds /home/u/x.c and yields "x.c". The test for a slash after the base keeps /home/u2/x.c
    // from being cut. Under "/" only the leading slash goes.
    std::string base = recover_state_get()->browse_dir;
    bool relative = word.empty() || word[0] != '/';
    for (std::string &f : found) {
        if (relative && base != "/" && f.compare(0, base.size(), base) == 0 &&
            f.size() > base.size() && f[base.size()] == '/')
            f = f.substr(base.size() + 1);
        else if (relative && base == "/" && f.size() > 1)
            f = f.substr(1);
        words.push_back(client_form(f.c_str()));
    }
    return true;
}

// One word from p on; false when no word begins. *unmatched: the quote left open.
bool next_word(const char *&p, std::string &word, bool &wild, char &unmatched)
{
    // The outputs are reset on each call because parse_cmd passes the same variables for every
    // word.
    word.clear();
    wild = false;
    unmatched = 0;
    while (*p == ' ' || *p == '\t' || *p == '\n')
        p++;
    if (!*p)
        return false;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n') {
        // A backslash takes the next character literally, so an escaped blank doesn't end the word
        // and an escaped star doesn't set wild. A backslash at the very end of the line is
        // dropped.
        if (*p == '\\') {
            if (!p[1]) {
                p++;
                break;
            }
            word += p[1];
            p += 2;
        } else if (*p == '\'' || *p == '"') {
            // Quoted text joins the word around it, so a"b c"d is one word. Wildcards inside
            // quotes do not set wild, and a backslash before a quote stays in the word.
            char q = *p++;
            // p[-1] is the opening quote at first, so only an escaped quote goes on.
            while (*p && !(*p == q && p[-1] != '\\'))
                word += *p++;
            if (!*p) {
                unmatched = q;
                msg_print(38646, 0, MSG_STDERR, "Unmatched %c.\n", ARGDESC_CHAR,
                          std::string(1, q).c_str());
                // Returns true although the word is broken off: the caller has to look at
                // unmatched before using the word.
                return true;
            }
            p++;
        } else {
            if (*p == '*' || *p == '?' || *p == '[')
                wild = true;
            word += *p++;
        }
    }
    return true;
}

// Reports a refused entry and tells apart one whose type carries the ACL flag. shown is printed as
// it is, so callers convert it with client_form first.
void set_eprint(const browse_entry *ep, const char *shown)
{
    if (ep->e_type & ET_HAS_ACL)
        msg_print(6473, 0, MSG_STDERR, "%s: Permission denied (has acl)\n", ARGDESC_STRING, shown);
    else
        msg_print(6474, 0, MSG_STDERR, "%s: Permission denied\n", ARGDESC_STRING, shown);
}

}  // namespace

// Counts ep, its later siblings and everything below them; null gives 0. A marked directory counts
// as one besides its marked children. Siblings are looped over, so the recursion is only as deep
// as the tree.
unsigned long count_marked(const browse_entry *ep)
{
    unsigned long n = 0;
    for (; ep; ep = ep->e_next)
        n += ((ep->e_flags & E_MARKED) ? 1 : 0) + count_marked(ep->e_child);
    return n;
}

void print_marked_count(unsigned long count)
{
    // msg_print takes its arguments as pairs of a type tag and a text, so the number is passed as
    // a string even for %lu.
    msg_print(6507, 0, MSG_STDOUT, "%lu file(s) marked for recovery\n", ARGDESC_LONG,
              std::to_string(count).c_str());
}

// Finds a command by any prefix of its name, ignoring case: "q" gives quit, while "de" fits debug,
// delete and destination and is refused with a list. Null is returned without a message; an
// unknown or ambiguous word gets one.
const cmd_entry *lookup_cmd(const char *word)
{
    if (!word)
        return nullptr;
    // "dir/w" written as one word is longer than the name "dir", so the prefix search would miss
    // it. Index 6 is the "dir" entry and has to follow it if the table is reordered.
    if (strcasecmp(word, "dir/w") == 0)
        return &Table[6];
    size_t n = strlen(word);
    const cmd_entry *first = nullptr;
    bool ambiguous = false;
    for (const cmd_entry &e : Table)
        if (strncasecmp(word, e.name, n) == 0) {
            if (!first)
                first = &e;
            else if (strcmp(first->name, e.name) != 0)
                ambiguous = true;
        }
    if (ambiguous) {
        std::string names;
        for (const cmd_entry &e : Table)
            if (strncasecmp(word, e.name, n) == 0)
                names += std::string(" ") + e.name;
        msg_print(6466, 0, MSG_STDERR, "%s: is ambiguous:\n\t", ARGDESC_STRING, word);
        fprintf(stderr, "%s\n", names.c_str());
        return nullptr;
    }
    if (!first)
        msg_print(6467, 0, MSG_STDERR, "%s: Command not found.\n", ARGDESC_STRING, word);
    return first;
}

// The word goes through lookup_cmd again, so handlers can pass argv[0] as typed. Entries without
// usage text print nothing.
void cmd_usage(const char *word)
{
    const cmd_entry *e = lookup_cmd(word);
    if (e && e->usage)
        msg_print(6468, 0, MSG_STDOUT, "usage: %s\n", ARGDESC_STRING, e->usage);
}

// Splits a line into words and expands wildcards from the second word on; the command word is
// taken literally. False means that nothing should run: a null or blank line, an empty first word,
// an open quote, or a wildcard without a match. words may then be partly filled.
bool parse_cmd(const char *line, std::vector<std::string> &words)
{
    words.clear();
    const char *p = line ? line : "";
    std::string word;
    bool wild = false;
    char unmatched = 0;
    if (!next_word(p, word, wild, unmatched) || unmatched || word.empty())
        return false;
    words.push_back(word);
    while (next_word(p, word, wild, unmatched)) {
        if (unmatched)
            return false;
        // An empty quoted word ends the list: the words before it are kept and the rest of the
        // line is not read.
        if (word.empty())
            break;
        if (wild) {
            if (!glob_arg(word, words))
                return false;
        } else {
            words.push_back(word);
        }
    }
    return true;
}

// Runs one line and tells whether the shell goes on. Only the cancel flag ends it; a line that
// can't be parsed, an unknown command or a handler's error code still returns true.
bool run_cmd_line(const char *line)
{
    recover_state *rs = recover_state_get();
    std::vector<std::string> words;
    if (parse_cmd(line, words)) {
        const cmd_entry *e = lookup_cmd(words[0].c_str());
        if (e) {
            // argv points into the strings of words, so words must stay unchanged until the
            // handler returns. The closing null is not counted in argc.
            std::vector<char *> argv;
            for (std::string &w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            e->handler(static_cast<int>(words.size()), argv.data());
        }
    }
    if (rs->cancel)
        return false;
    DPRINTF(3, "runcmdshell - set Quit=FALSE\n");
    return true;
}

// Reads and runs commands until run_cmd_line returns false. The prompt goes to stderr, after
// stdout is flushed, so earlier output comes before it and redirected output stays free of
// prompts.
void runcmdshell()
{
    char line[8192];
    recover_state *rs = recover_state_get();
    for (;;) {
        fflush(stdout);
        fputs("recover> ", stderr);
        fflush(stderr);
        char *got = nullptr;
        // Empty lines are read past without a new prompt.
        do
            got = qj_fgetmbts(line, sizeof line, stdin);
        while (got && strcmp(line, "\n") == 0);
        // End of input and a cancel both become a normal "quit", so the shell ends by the same
        // path as a typed one.
        const char *command = (!got || rs->cancel) ? "quit" : line;
        if (!run_cmd_line(command))
            return;
    }
}

// Looks up dir, following a symbolic link, and writes its canonical path to current only when it
// is a directory that is not partial. Otherwise current keeps its value. Only a missing entry
// returns -1; the other refusals print a message and return 0.
int change_browse_dir(const char *dir, char *current)
{
    // Passthrough is on just for this lookup. The function has a single exit so that it is always
    // switched off again; an early return would leave it on.
    set_acl_passthrough(1);
    browse_entry *ep = createentries_conv(dir, 1);
    if (ep && (ep->e_type & 0xff) == ET_SYMLINK)
        ep = follow_symlink(ep);
    int result = 0;
    if (!ep) {
        msg_print(6471, 0, MSG_STDERR, "%s: No such file or directory\n", ARGDESC_STRING,
                  client_form(dir).c_str());
        result = -1;
    } else if (!entry_isdir(ep)) {
        msg_print(6472, 0, MSG_STDERR, "%s is not a directory\n", ARGDESC_STRING,
                  client_form(dir).c_str());
    } else if (ep->e_flags & E_PARTIAL) {
        set_eprint(ep, client_form(dir).c_str());
    } else if (const char *path = entrypath(ep)) {
        canon_dirsep(path, current, '/');
    }
    set_acl_passthrough(0);
    return result;
}

// Prints the directory of path during a verbose add, once for a run of entries in it. It returns 0
// in every case, and the entry argument is not used.
int expand_check(const char *path, browse_entry *)
{
    DPRINTF(5, "expand_check(%s)\n", path ? path : "");
    recover_state *rs = recover_state_get();
    if (!Adding || rs->verbose == 0 || !path || !path[0]) {
        LastDir.clear();
        return 0;
    }
    std::string p(path);
    size_t slash = p.find_last_of('/');
    // Steps back over repeated slashes, so "/a//c" gives "/a". A path directly under the root,
    // such as "/c", gives "/".
    while (slash != std::string::npos && slash > 0 && p[slash - 1] == '/')
        slash--;
    std::string dir = (slash == std::string::npos || slash == 0) ? "/" : p.substr(0, slash);
    // Quiet as well when the last printed directory begins with this one: after /a/b, coming back
    // up to /a prints nothing.
    if (!LastDir.empty() && LastDir.compare(0, dir.size(), dir) == 0)
        return 0;
    LastDir = dir;
    DPRINTF(3, "expand_check(): print out lastdir\n");
    printf("%s\n", client_form(dir.c_str()).c_str());
    DPRINTF(5, "   exit expand_check(%s)\n", path);
    return 0;
}

// Marks the named entries, or the browse directory when no name is given, and prints the new
// total. A name missing from the index is reported and the others still go on. A bad option
// returns before anything is marked.
int cmd_add(int argc, char **argv)
{
    recover_state *rs = recover_state_get();
    Adding = true;
    int walk = 5, alternative = 0, at = 1;
    for (; at < argc && argv[at][0] == '-'; at++) {
        if (strcmp(argv[at], "-q") == 0) {
            Adding = false;
        } else if (strcmp(argv[at], "-x") == 0) {
            walk = 6;
            alternative = 1;
        } else {
            cmd_usage(argv[0]);
            Adding = false;
            return 1;
        }
    }
    std::vector<std::string> names;
    for (; at < argc; at++)
        names.push_back(browse_form(argv[at]));
    bool current = names.empty();
    if (current)
        names.push_back(rs->browse_dir[0] ? rs->browse_dir : "/");
    browse_entry *last = nullptr;
    for (const std::string &name : names) {
        // A cancel stops further marking, but what was marked stays and is still counted below.
        if (rs->cancel)
            break;
        browse_entry *ep = createentries_conv(name.c_str(), walk);
        if (ep) {
            mark_entry(ep, E_MARKED, alternative);
            last = ep;
        } else {
            msg_print(current ? 6469 : 6470, 0, MSG_STDERR, "%s not in index\n", ARGDESC_STRING,
                      client_form(name.c_str()).c_str());
        }
    }
    // Only the last name found counts here. For a directory with a parent, the parent's path is
    // passed to mcp, otherwise the entry's own. A false result is just logged.
    if (last) {
        const browse_entry *named = entry_isdir(last) && last->e_parent ? last->e_parent : last;
        const char *path = entrypath(named);
        if (!path || !mcp(path))
            DPRINTF(5, "Mcp calculation in add() returned FALSE \n");
        if (rs->common_path)
            retrieval_get()->common_path_from_add = 1;
    }
    Adding = false;
    print_marked_count(count_marked(rs->browse_root));
    return 0;
}

// Without an argument it goes to the home directory, or to "/" if none is set. change_browse_dir
// prints its own errors and leaves browse_dir alone on failure, so its result is not passed on.
int cmd_cd(int argc, char **argv)
{
    recover_state *rs = recover_state_get();
    if (argc > 2) {
        cmd_usage(argv[0]);
        return -1;
    }
    std::string target = argc == 2 ? browse_form(argv[1])
                                   : browse_form(rs->home_dir ? rs->home_dir : "/");
    change_browse_dir(target.c_str(), rs->browse_dir);
    return 0;
}

int cmd_debug(int argc, char **argv)
{
    recover_state *rs = recover_state_get();
    // Only the first character is tested: "-1" is refused, while "3x" passes and atoi reads it as
    // 3. Without an argument the current level is just reported.
    if (argc > 2 || (argc == 2 && !(argv[1][0] >= '0' && argv[1][0] <= '9'))) {
        cmd_usage(argv[0]);
        return -1;
    }
    if (argc == 2)
        rs->debug_level = atoi(argv[1]);
    if (rs->debug_level)
        msg_print(6499, 0, MSG_STDERR, "debugging on at level %d\n", ARGDESC_INT,
                  std::to_string(rs->debug_level).c_str());
    else
        msg_print(6498, 0, MSG_STDERR, "debugging off\n");
    return 0;
}

int cmd_delete(int argc, char **argv)
{
    recover_state *rs = recover_state_get();
    std::vector<std::string> names;
    for (int i = 1; i < argc; i++)
        names.push_back(absolute(browse_form(argv[i])));
    if (names.empty())
        names.push_back(rs->browse_dir[0] ? rs->browse_dir : "/");
    for (const std::string &name : names) {
        browse_entry *first = lookupentry_conv(name.c_str(), static_cast<time_t>(-1), 0);
        if (!first)
            continue;
        // The versions of a name are adjacent siblings. They are collected before any is removed,
        // because the loop below unlinks and frees entries of that same list.
        std::vector<browse_entry *> versions;
        for (browse_entry *v = first; v && v->e_name && strcmp(v->e_name, first->e_name) == 0;
             v = v->e_next)
            versions.push_back(v);
        bool any_marked = false;
        for (browse_entry *v : versions) {
            if (rs->cancel)
                return 0;
            if (!(v->e_flags & E_MARKED))
                continue;
            any_marked = true;
            unmark_entry(v);
            // The first version keeps its place in the tree and is pruned; a later marked version
            // is unlinked and freed. The code after the loop still uses first.
            if (v == first) {
                indexbr_prune(v);
                continue;
            }
            for (browse_entry **link = &v->e_parent->e_child; *link; link = &(*link)->e_next)
                if (*link == v) {
                    *link = v->e_next;
                    break;
                }
            // v is already out of its parent's list. Clearing its link keeps it from leading to
            // siblings that stay in the tree.
            v->e_next = nullptr;
            freeentries(&v->e_child);
            freeentry(v);
        }
        // With several versions the first entry is emptied, flagged partial and given save time 0
        // before expand_ep is called on it, so no details of the old version remain in it.
        if (versions.size() > 1) {
            if (first->e_data) {
                // e_data holds one of two record types, chosen by the namespace, and the memset
                // must cover just that one. The pointers inside are freed first, since clearing
                // the record would lose them.
                size_t size = first->e_namespace == NS_FS ? sizeof(fs_entry_data)
                                                          : sizeof(app_entry_data);
                if (app_entry_data *d = entry_appdata(first)) {
                    attrlist_free(d->nt_attrs);
                    free(d->objinfo);
                }
                memset(first->e_data, 0, size);
            }
            first->e_flags |= E_PARTIAL;
            first->e_savetime = 0;
            expand_ep(first, 1);
        }
        if (!any_marked && versions.size() == 1)
            msg_print(6475, 0, MSG_STDERR, "%s is not on the recover list\n", ARGDESC_STRING,
                      client_form(name.c_str()).c_str());
    }
    print_marked_count(count_marked(rs->browse_root));
    return 0;
}

int cmd_destination(int argc, char **argv)
{
    if (argc > 1) {
        cmd_usage(argv[0]);
        return -1;
    }
    recover_state *rs = recover_state_get();
    msg_print(6482, 0, MSG_STDOUT, "recover files into ");
    if (!rs->relocate_dir || !rs->relocate_dir[0]) {
        msg_print(6483, 0, MSG_STDOUT, "their original location\n");
    } else {
        char out[RECOVER_PATH_MAX];
        // A directed recover shows the directory in index form; otherwise it is converted to a
        // native path of this machine.
        if (rs->directed)
            indexbr_to_index_path(rs->relocate_dir, out, sizeof out);
        else
            to_native_path(rs->relocate_dir, out, sizeof out);
        printf("%s\n", out);
    }
    return 0;
}

int cmd_force(int, char **)
{
    *getIflg() = 'Y';
    // The answer is kept in two places, here and behind getIflg. force and noforce write both, so
    // that they agree.
    recover_state_get()->overwrite_letter = 'Y';
    msg_print(6500, 0, MSG_STDOUT, " will overwrite any existing files.\n");
    return 0;
}

int cmd_noforce(int, char **)
{
    recover_state *rs = recover_state_get();
    // Refused before either copy of the answer is changed, so a directed recover keeps its
    // setting.
    if (rs->directed) {
        msg_print(6502, 0, MSG_STDERR, "noforce is not allowed for directed recovers.\n");
        return 0;
    }
    *getIflg() = 'r';
    rs->overwrite_letter = 'r';
    msg_print(6501, 0, MSG_STDOUT, "will not overwrite any existing files.\n");
    return 0;
}

int cmd_help(int, char **)
{
    msg_print(6477, 0, MSG_STDERR, "Available commands are:\n");
    // The "?" entry has no usage text and is skipped, as the help line already names it.
    for (const cmd_entry &e : Table)
        if (e.usage)
            fprintf(stderr, "\t%s\n", e.usage);
    msg_print(6478, 0, MSG_STDERR, "`filename' can be either a file or a directory\n");
    return 0;
}

int cmd_list(int argc, char **argv)
{
    int mode = 1;
    if (argc > 2 || (argc == 2 && argv[1][0] != '-')) {
        cmd_usage(argv[0]);
        return -1;
    }
    // Letters can be combined and the last one decides: "-lc" ends with mode 0. A lone "-" keeps
    // the default of 1.
    if (argc == 2)
        for (const char *c = argv[1] + 1; *c; c++) {
            if (*c == 'l')
                mode = 2;
            else if (*c == 's')
                mode = 1;
            else if (*c == 'c')
                mode = 0;
            else {
                cmd_usage(argv[0]);
                return -1;
            }
        }
    browse_entry *root = recover_state_get()->browse_root;
    if (!root) {
        print_marked_count(0);
        return 0;
    }
    // The ls options are shared with cmd_ls, so they are reset first; otherwise those of the last
    // listing would show here.
    ls_reset_options();
    if (mode == 2) {
        ls_set_long();
        ls_set_option('d');
        ls_set_option('S');
    }
    const int count = list_marked(root, mode);
    fflush(stdout);
    print_marked_count(static_cast<unsigned long>(count));
    return 0;
}

int cmd_ls(int argc, char **argv)
{
    ls_reset_options();
    // Works on a copy of the argument list, so "/w" can be taken out without touching the caller's
    // argv.
    std::vector<char *> words(argv, argv + argc);
    // The word as typed selects the style, because dir, lf, ll and ls share this handler.
    // lookup_cmd accepts "di" for dir, so the test below takes prefixes of "dir" as well.
    const char *command = argv[0];
    if (strcasecmp(command, "dir/w") == 0) {
        ls_set_option('F');
        ls_set_wide();
    } else if (strncasecmp(command, "dir", strlen(command)) == 0 && strlen(command) <= 3 &&
               tolower(command[0]) == 'd') {
        if (argc > 1 && strcasecmp(argv[1], "/w") == 0) {
            ls_set_option('F');
            ls_set_wide();
            words.erase(words.begin() + 1);
        } else {
            ls_set_long();
            ls_set_dirstyle();
        }
    } else if (strcasecmp(command, "ll") == 0) {
        ls_set_long();
    } else if (strcasecmp(command, "lf") == 0) {
        ls_set_option('F');
    }
    // ls_main gets a null-terminated list like any argv; the null is left out of the count.
    words.push_back(nullptr);
    int result = ls_main(static_cast<int>(words.size() - 1), words.data(), 0);
    if (result == -1)
        cmd_usage(command);
    return result;
}

int cmd_pwd(int, char **)
{
    fprintf(stderr, "%s\n", client_form(recover_state_get()->browse_dir).c_str());
    return 0;
}

// Ends nothing by itself: run_cmd_line sees the flag once the handler returns and stops the shell.
int cmd_quit(int, char **)
{
    recover_state_get()->cancel = 1;
    return 0;
}

// Besides the message, this flag decides whether expand_check prints directories during an add.
int cmd_verbose(int, char **)
{
    recover_state *rs = recover_state_get();
    if (rs->verbose) {
        msg_print(6486, 0, MSG_STDERR, "verbose mode off\n");
        rs->verbose = 0;
    } else {
        msg_print(6487, 0, MSG_STDERR, "verbose mode on\n");
        rs->verbose = 1;
    }
    return 0;
}
