// The interactive browse shell: command table and lookup, word splitting and
// wildcards, the browse directory, and the handlers that mark, move, list and set.
#include "qvr/browser/shell/browse_shell.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include "liblocal/data/qjrandom.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjmatch.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/shell/ls_format.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/required_volumes.h"
#include "qvr/browser/engine/versions.h"
#include "qvr/browser/directed.h"
#include "qvr/browser/retrieval/recover_job.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/direct/dev_hosts.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "backup/save/adhoc_joblog.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// True while cmd_add runs without -q. expand_check prints directory names only then, so cmd_add
// must clear it on each way out.
bool Adding = false;
std::string LastDir;

// The commands in their order, with the English form of each usage message.
const cmd_entry Commands[] = {
    {"add", cmd_add, 6435, "add [-q] [filename] - add `filename' to list of files to be recovered"},
    {"cd", cmd_cd, 6436, "cd [dir] - change directory to dir"},
    {"changetime", cmd_changetime, 18348,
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
    {"recover", cmd_recover, 6458, "recover - recover requested files"},
    {"relocate", cmd_relocate, 6460, "relocate [dir] - specify new location for recovered files"},
    {"verbose", cmd_verbose, 6462,
     "verbose - toggle verbose mode; feedback about what is going on"},
    {"versions", cmd_versions, 36567,
     "versions [filename] - report on each version of file `filename'"},
    {"volumes", cmd_volumes, 6465,
     "volumes [filename] - report volumes needed to recover marked files"},
    {"?", cmd_help, 0, nullptr},
};

// The table in use: Commands with each usage rendered once, in the language of
// the first use. Usages owns the rendered copies.
std::vector<cmd_entry> Table;
// Table's usage pointers point into these strings, so nothing may be added, removed or moved once
// init_cmdtab has filled it.
std::vector<std::string> Usages;

// A path of the browse tree as the client's user writes it, for messages and for words handed to a
// command handler, which turns them back with browse_form.
std::string client_form(const char *path)
{
    char out[RECOVER_PATH_MAX];
    return indexbr_to_index_path(path, out, sizeof out);
}

// The reverse of client_form: a typed path in the form the browse tree is searched with. A
// relative path stays to be resolved by absolute or by the engine.
std::string browse_form(const char *path)
{
    char out[RECOVER_PATH_MAX];
    return indexbr_from_index_path(path, out, sizeof out);
}

// The canonical full path of a browse-form path, with a relative one taken from the browse
// directory, or from "/" while none is set.
std::string absolute(const std::string &path)
{
    char out[RECOVER_PATH_MAX];
    const char *cwd = recover_state_get()->browse_dir[0] ? recover_state_get()->browse_dir : "/";
    fullcanon_dirsep(path.c_str(), out, cwd, '/');
    return out;
}

// How far a tree path agrees with a pattern. Partial means that each component of the path matched
// and the pattern has more, so matches may lie below that path.
enum match_kind { MATCH_NO, MATCH_PARTIAL, MATCH_WHOLE };

// The components between slashes. Empty ones are dropped, so "/a//b/" gives "a" and "b", and "/"
// gives none.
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
    // The path may not be longer than the pattern, hence the test of b's size before b[i] is read.
    // fmatch takes the pattern first and returns 1 for a match.
    for (; i < a.size(); i++)
        if (i >= b.size() || fmatch(b[i].c_str(), a[i].c_str()) != 1) {
            DPRINTF(13, "NO match of `%s' to `%s'\n", path.c_str(), pattern.c_str());
            return MATCH_NO;
        }
    if (i == b.size()) {
        DPRINTF(11, "WHOLE match of `%s' to `%s'\n", path.c_str(), pattern.c_str());
        return MATCH_WHOLE;
    }
    DPRINTF(12, "PARTIAL match of `%s' to `%s'\n", path.c_str(), pattern.c_str());
    return MATCH_PARTIAL;
}

// Walks down the tree from path and adds each whole match to out. Only partial matches are
// descended into, so the depth is bounded by the number of components in the pattern and
// directories that cannot lead to a match are not read.
void glob_walk(const std::string &path, const std::string &pattern, std::vector<std::string> &out)
{
    match_kind m = pmatch(path, pattern);
    if (m == MATCH_WHOLE) {
        // A whole match counts only when an entry can be made for it, and its children are not
        // visited.
        if (createentries_conv(path.c_str(), 1))
            out.push_back(path);
        return;
    }
    if (m != MATCH_PARTIAL)
        return;
    browse_entry *ep = createentries_conv(path.c_str(), 2);
    if (!ep || !entry_isdir(ep))
        return;
    std::string dir = path.back() == '/' ? path : path + "/";
    // The names are copied before the recursion, because the calls below work on the same tree
    // through createentries_conv and could change the child list during the walk. Versions of one
    // name stand next to each other; taking only the last of such a run gives each name once.
    std::vector<std::string> names;
    for (browse_entry *c = ep->e_child; c; c = c->e_next)
        if (c->e_name &&
            !(c->e_next && c->e_next->e_name && strcmp(c->e_next->e_name, c->e_name) == 0))
            names.push_back(c->e_name);
    for (const std::string &name : names)
        glob_walk(dir + name, pattern, out);
}

// Replaces a wildcard word by its matches, appended to words in client form. False after a message
// when nothing matches; parse_cmd then gives up the whole line, so a command does not run with the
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
    std::string base = recover_state_get()->browse_dir;
    bool relative = word.empty() || word[0] != '/';
    for (std::string &f : found) {
        // Matches of a relative word are made relative again: with browse directory "/home/u",
        // "/home/u/a.c" becomes "a.c". The test for the slash keeps "/home/u2/a.c" from being cut
        // as if it were below "/home/u". A match outside the browse directory stays absolute.
        if (relative && base != "/" && f.compare(0, base.size(), base) == 0 &&
            f.size() > base.size() && f[base.size()] == '/')
            f = f.substr(base.size() + 1);
        else if (relative && base == "/" && f.size() > 1)
            f = f.substr(1);
        // Back to client form, since the handlers apply browse_form to each argument whether it
        // was typed or expanded.
        words.push_back(client_form(f.c_str()));
    }
    return true;
}

// One word from p on; false when no word begins. *unmatched: the quote left open.
bool next_word(const char *&p, std::string &word, bool &wild, char &unmatched)
{
    word.clear();
    wild = false;
    unmatched = 0;
    while (*p == ' ' || *p == '\t' || *p == '\n')
        p++;
    if (!*p)
        return false;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n') {
        // A backslash takes the next character literally, so an escaped blank does not end the
        // word and an escaped wildcard does not set wild. A backslash at the end of the line is
        // dropped.
        if (*p == '\\') {
            if (!p[1]) {
                p++;
                break;
            }
            word += p[1];
            p += 2;
        } else if (*p == '\'' || *p == '"') {
            // Quoted text joins the current word, so a"b c"d is the one word "ab cd". Wildcards
            // inside quotes do not set wild. A backslash before a quote keeps the quoted part open
            // and itself stays in the word.
            char q = *p++;
            // p[-1] is the opening quote at first, so only an escaped quote goes on.
            while (*p && !(*p == q && p[-1] != '\\'))
                word += *p++;
            if (!*p) {
                unmatched = q;
                msg_print(38646, 0, MSG_STDERR, "Unmatched %c.\n", ARGDESC_CHAR,
                          std::string(1, q).c_str());
                // True although the word is unfinished, so callers must test unmatched before they
                // use the word.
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

// Tells the user why an entry could not be expanded; shown is the path already in client form.
void set_eprint(const browse_entry *ep, const char *shown)
{
    if (ep->e_type & ET_HAS_ACL)
        msg_print(6473, 0, MSG_STDERR, "%s: Permission denied (has acl)\n", ARGDESC_STRING, shown);
    else
        msg_print(6474, 0, MSG_STDERR, "%s: Permission denied\n", ARGDESC_STRING, shown);
}

}  // namespace

// Counts the entry, its later siblings and everything below them, so a call on the root covers the
// tree. Versions of a file are siblings and count one by one. None gives 0. Only children are
// recursed into, so long directories do not deepen the stack.
unsigned long count_marked(const browse_entry *ep)
{
    unsigned long n = 0;
    for (; ep; ep = ep->e_next)
        n += ((ep->e_flags & E_MARKED) ? 1 : 0) + count_marked(ep->e_child);
    return n;
}

void print_marked_count(unsigned long count)
{
    msg_print(6507, 0, MSG_STDOUT, "%lu file(s) marked for recovery\n", ARGDESC_LONG,
              std::to_string(count).c_str());
}

// Fills Table on the first call; later calls return at once. lookup_cmd and cmd_help call it
// themselves, so no separate set-up step is needed.
void init_cmdtab()
{
    if (!Table.empty())
        return;
    // Room for every row up front: a reallocation would move the strings and leave the usage
    // pointers already stored in Table dangling.
    Usages.reserve(std::size(Commands));
    for (const cmd_entry &c : Commands) {
        cmd_entry e = c;
        if (c.usage_msgnum && c.usage) {
            const char *text = get_localized_form(c.usage_msgnum, nullptr, c.usage);
            Usages.emplace_back(text ? text : c.usage);
            e.usage = Usages.back().c_str();
        } else {
            // A row without a message number, such as "?", gets no usage, which keeps it out of
            // the list that cmd_help prints.
            e.usage = nullptr;
        }
        Table.push_back(e);
    }
}

// Finds a command by any unambiguous prefix, ignoring case: "ch" is changetime, while "re" fits
// both recover and relocate and is refused with the list of both. An exact name gets no
// preference, so a new command whose name extends an existing one would make the shorter name
// ambiguous. None after a message when nothing or too much fits.
const cmd_entry *lookup_cmd(const char *word)
{
    if (!word)
        return nullptr;
    init_cmdtab();
    // "dir/w" typed without a blank is longer than the name "dir" and so cannot match as a prefix.
    // The index is the row of "dir" in Commands and must follow it when rows are added or moved
    // before it.
    if (strcasecmp(word, "dir/w") == 0)
        return &Table[6];
    size_t n = strlen(word);
    const cmd_entry *first = nullptr;
    bool ambiguous = false;
    for (const cmd_entry &e : Table)
        if (strncasecmp(word, e.name, n) == 0) {
            // Compared by name, so two rows with the same name would not be ambiguous; the first
            // would win.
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

// Looks the word up again as it was typed, so handlers can pass argv[0] even when it is an
// abbreviation, and commands sharing a handler, such as ls and ll, each get their own text.
void cmd_usage(const char *word)
{
    const cmd_entry *e = lookup_cmd(word);
    if (e && e->usage)
        msg_print(6468, 0, MSG_STDOUT, "usage: %s\n", ARGDESC_STRING, e->usage);
}

// Splits a line into the command and its arguments, with wildcards expanded. False for a blank
// line, an open quote or a wildcard without a match; words may then hold part of the line and must
// not be run.
bool parse_cmd(const char *line, std::vector<std::string> &words)
{
    words.clear();
    const char *p = line ? line : "";
    std::string word;
    bool wild = false;
    char unmatched = 0;
    if (!next_word(p, word, wild, unmatched) || unmatched || word.empty())
        return false;
    // The command word is not expanded even when wild is set: "?" is itself a command and would
    // otherwise be matched against one-letter names in the tree.
    words.push_back(word);
    while (next_word(p, word, wild, unmatched)) {
        if (unmatched)
            return false;
        // An empty word, as from a pair of quotes with nothing between them, ends the argument
        // list; the command runs with the words before it.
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

// Runs a single line without the prompt loop. The result says whether to go on: false once cancel
// is set, as cmd_quit does. A line that does not parse, an unknown command and a failing handler
// still give true.
bool run_cmd_line(const char *line)
{
    recover_state *rs = recover_state_get();
    std::vector<std::string> words;
    if (parse_cmd(line, words)) {
        const cmd_entry *e = lookup_cmd(words[0].c_str());
        if (e) {
            std::vector<char *> argv;
            // The pointers lead into words, which must stay unchanged while the handler runs. The
            // closing null is not part of argc.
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

// Asks on stderr and reads one answer from stdin, without its newline and trailing blanks. None
// for a blank answer or the end of input, which callers take as the default. The answer lies in a
// static buffer that the next call overwrites, so copy it before prompting again.
char *prompt_line(const char *prompt)
{
    static char answer[8192];
    fflush(stdout);
    fputs(prompt ? prompt : "", stderr);
    fflush(stderr);
    if (!fgets(answer, sizeof answer, stdin)) {
        // The end-of-file state is cleared so that a later prompt on the same terminal can read
        // again.
        clearerr(stdin);
        return nullptr;
    }
    size_t n = strlen(answer);
    if (n && answer[n - 1] == '\n')
        answer[--n] = 0;
    while (n && (answer[n - 1] == ' ' || answer[n - 1] == '\t'))
        answer[--n] = 0;
    return n ? answer : nullptr;
}

// The handler for a typed word, or none after lookup_cmd has told the user why.
cmd_fn cmd_handler(const char *word)
{
    const cmd_entry *e = lookup_cmd(word);
    return e ? e->handler : nullptr;
}

namespace {

// A Windows client's names are UTF-8: a typed line read as marked text goes back to
// UTF-8 through the multibyte form. A line that does not convert is kept.
std::string windows_line(const char *line)
{
    std::string out = line;
    // Only a Windows client's line that holds marked text needs the conversion; the rest is passed
    // through unchanged.
    if (get_client_namespace() != NS_NT || !containsMBT(line))
        return out;
    std::vector<char> mbs(RECOVER_PATH_MAX), utf8(RECOVER_PATH_MAX);
    size_t len = 0;
    if (qj_mbts_to_mbs(mbs.data(), line, mbs.size(), &len) != 0) {
        DPRINTF(1, "Failed MBT to mbs conversion\n");
        return out;
    }
    if (qj_mbs_to_utf8s(utf8.data(), mbs.data(), utf8.size(), &len) == 0)
        out = utf8.data();
    return out;
}

}  // namespace

// Prompts for one line and parses it into words. Returns the handler to call with them, or none
// when the line cannot be run, in which case the shell just prompts again.
cmd_fn read_cmd(std::vector<std::string> &words)
{
    char line[8192];
    recover_state *rs = recover_state_get();
    char *got = nullptr;
    // A bare newline repeats the prompt here. A line of blanks leaves the loop and is turned down
    // by parse_cmd.
    do {
        fflush(stdout);
        fputs("recover> ", stderr);
        fflush(stderr);
        got = qj_fgetmbts(line, sizeof line, stdin);
    } while (got && strcmp(line, "\n") == 0);
    // The end of input and a cancel while waiting both become "quit", so the shell ends through
    // cmd_quit and an unused relocation directory is removed as after a typed quit. got is tested
    // first because line holds no usable text without it.
    const std::string command = (!got || rs->cancel) ? "quit" : windows_line(line);
    if (!got)
        clearerr(stdin);
    if (!parse_cmd(command.c_str(), words))
        return nullptr;
    return cmd_handler(words[0].c_str());
}

// The prompt loop: reads a command, runs it and stops once cancel is set. Handler results are
// ignored, so a failed command leaves the shell running.
void runcmdshell()
{
    recover_state *rs = recover_state_get();
    // A cancel signal ends the running command, not the process. SIGKILL cannot be
    // caught: its registration fails and changes nothing. The caller's handlers come
    // back when the shell ends.
    const int signals[] = {SIGINT, SIGTERM, SIGKILL, SIGXFSZ};
    struct sigaction previous[4];
    for (size_t i = 0; i < 4; ++i) {
        // The present handler is read before the new one is registered; the other order would save
        // the shell's own handler and leave it in place after the shell ends.
        sigaction(signals[i], nullptr, &previous[i]);
        struct sigaction handler {};
        handler.sa_handler = on_cancel_signal;
        regevent(signals[i], &handler);
    }
    // Restoring in a destructor covers the return from inside the endless loop and any exception.
    // The struct holds only pointers, so both arrays must be declared before at_end.
    struct restore {
        const int *sig;
        struct sigaction *old;
        ~restore()
        {
            for (size_t i = 0; i < 4; ++i)
                sigaction(sig[i], &old[i], nullptr);
        }
    } at_end{signals, previous};
    for (;;) {
        std::vector<std::string> words;
        if (cmd_fn handler = read_cmd(words)) {
            std::vector<char *> argv;
            for (std::string &w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            handler(static_cast<int>(words.size()), argv.data());
        }
        if (rs->cancel)
            return;
        DPRINTF(3, "runcmdshell - set Quit=FALSE\n");
    }
}

// Looks dir up and, when it is a directory that could be expanded, writes its canonical path to
// current. In all other cases current keeps its value and a message is printed. The result is -1
// only for a path without an entry; a plain file or a refused directory gives 0. current must have
// room for a full path.
int change_browse_dir(const char *dir, char *current)
{
    // The pass-through applies to this lookup alone. Each branch below runs on to the reset at the
    // end, so do not add an early return between the two.
    set_acl_passthrough(1);
    browse_entry *ep = createentries_follow(dir, 1);
    int result = 0;
    if (!ep) {
        msg_print(6471, 0, MSG_STDERR, "%s: No such file or directory\n", ARGDESC_STRING,
                  client_form(dir).c_str());
        result = -1;
    } else if (!entry_isdir(ep)) {
        msg_print(6472, 0, MSG_STDERR, "%s is not a directory\n", ARGDESC_STRING,
                  client_form(dir).c_str());
    } else if (ep->e_flags & E_PARTIAL) {
        // A directory still partial after the lookup could not be read, which is reported as a
        // refused permission.
        set_eprint(ep, client_form(dir).c_str());
    } else if (const char *path = entrypath(ep)) {
        canon_dirsep(path, current, '/');
    }
    set_acl_passthrough(0);
    return result;
}

// Prints the directory of path when verbose is on and cmd_add is marking, so the user can follow a
// long add. A directory is printed once while its entries follow one another. The result is 0 in
// every case.
int expand_check(const char *path, browse_entry *)
{
    DPRINTF(5, "expand_check(%s)\n", path ? path : "");
    recover_state *rs = recover_state_get();
    // Forgetting the last directory here makes the next add print its first directory again.
    if (!Adding || rs->verbose == 0 || !path || !path[0]) {
        LastDir.clear();
        return 0;
    }
    std::string p(path);
    size_t slash = p.find_last_of('/');
    // Steps back over repeated slashes, so "/a//b" gives "/a" and not "/a/". A path directly under
    // the root gives "/".
    while (slash != std::string::npos && slash > 0 && p[slash - 1] == '/')
        slash--;
    std::string dir = (slash == std::string::npos || slash == 0) ? "/" : p.substr(0, slash);
    // Also silent for a directory above the one last printed: after "/a/b", the entry "/a/c" lies
    // in "/a" and prints nothing, and LastDir stays "/a/b".
    if (!LastDir.empty() && LastDir.compare(0, dir.size(), dir) == 0)
        return 0;
    LastDir = dir;
    DPRINTF(3, "expand_check(): print out lastdir\n");
    printf("%s\n", client_form(dir.c_str()).c_str());
    DPRINTF(5, "   exit expand_check(%s)\n", path);
    return 0;
}

// Marks the named entries, or the browse directory when none is named, and prints the new total.
// Options must precede the names. A name that is not in the index is reported and the others are
// still marked, so the result is 0; an unknown option marks nothing and gives 1.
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
    // Remembered because the implied browse directory and a typed name have separate messages when
    // they are not found.
    bool current = names.empty();
    if (current)
        names.push_back(rs->browse_dir[0] ? rs->browse_dir : "/");
    browse_entry *last = nullptr;
    for (const std::string &name : names) {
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
    // Only the last entry found is passed to mcp: a directory by its parent's path, a file or the
    // root by its own. With "/a/d" a directory, mcp gets "/a".
    if (last) {
        const browse_entry *named = entry_isdir(last) && last->e_parent ? last->e_parent : last;
        const char *path = entrypath(named);
        if (!path || !mcp(path))
            DPRINTF(5, "Mcp calculation in add() returned FALSE \n");
        // Records that the common path comes from an add. cmd_recover clears the flag together
        // with the path, unless the path is fixed.
        if (rs->common_path)
            retrieval_get()->common_path_from_add = 1;
    }
    Adding = false;
    print_marked_count(count_marked(rs->browse_root));
    return 0;
}

// Without an argument it goes to the home directory, or to "/" when there is none. A failed change
// has already been reported by change_browse_dir and leaves the browse directory as it was, so the
// result is still 0.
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

// Shows the debug level, after setting it when a number is given. Only the first character is
// checked: a sign is refused, and "3x" sets 3 because atoi stops at the letter.
int cmd_debug(int argc, char **argv)
{
    recover_state *rs = recover_state_get();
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

// Unmarks every marked version of each name, or of the browse directory when none is given, and
// drops the extra versions from the tree. The first version stays linked as the name's place in
// the tree. A name without an entry is passed over silently.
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
        // All versions are collected before any is changed, because the loop below unlinks and
        // frees entries and following e_next from a freed one would fail.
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
            // The first version is kept and only pruned, as it is used again after the loop; the
            // later ones are taken out of the list and freed.
            if (v == first) {
                indexbr_prune(v);
                continue;
            }
            // Walks the addresses of the links, so the entry is taken out the same way whether the
            // parent's child pointer or a sibling's e_next leads to it.
            for (browse_entry **link = &v->e_parent->e_child; *link; link = &(*link)->e_next)
                if (*link == v) {
                    *link = v->e_next;
                    break;
                }
            // Cut off from its former siblings before it is freed, since they stay in the tree.
            v->e_next = nullptr;
            freeentries(&v->e_child);
            freeentry(v);
        }
        // With several versions the first may have been a particular older one. It is emptied, its
        // save time cleared and expanded anew, so that the name again shows what the index gives
        // for the browse time.
        if (versions.size() > 1) {
            // The data block stays allocated and is only zeroed, with its size chosen by the
            // entry's namespace. The attribute list and object info of application data are
            // separate allocations, so they must be freed before memset wipes the pointers to
            // them.
            if (first->e_data) {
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
        // Reported only for a name with one unmarked version; with several versions nothing is
        // said even when none was marked.
        if (!any_marked && versions.size() == 1)
            msg_print(6475, 0, MSG_STDERR, "%s is not on the recover list\n", ARGDESC_STRING,
                      client_form(name.c_str()).c_str());
    }
    print_marked_count(count_marked(rs->browse_root));
    return 0;
}

// Shows where files will go. The directory of a directed recover is printed in the client's form,
// any other in the native form of this host.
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
        if (rs->directed)
            indexbr_to_index_path(rs->relocate_dir, out, sizeof out);
        else
            to_native_path(rs->relocate_dir, out, sizeof out);
        printf("%s\n", out);
    }
    return 0;
}

// The choice is held twice, in the flag behind getIflg and in overwrite_letter. cmd_force and
// cmd_noforce set both, and they must stay equal.
int cmd_force(int, char **)
{
    *getIflg() = 'Y';
    recover_state_get()->overwrite_letter = 'Y';
    msg_print(6500, 0, MSG_STDOUT, " will overwrite any existing files.\n");
    return 0;
}

int cmd_noforce(int, char **)
{
    recover_state *rs = recover_state_get();
    // Tested before either copy of the choice is touched, so a refused noforce changes nothing.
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
    init_cmdtab();
    for (const cmd_entry &e : Table)
        if (e.usage)
            fprintf(stderr, "\t%s\n", e.usage);
    msg_print(6478, 0, MSG_STDERR, "`filename' can be either a file or a directory\n");
    return 0;
}

// Lists the marked entries in the chosen mode and then their number. Letters may be combined and
// the last one wins, so "-lc" is the same as "-c".
int cmd_list(int argc, char **argv)
{
    int mode = 1;
    if (argc > 2 || (argc == 2 && argv[1][0] != '-')) {
        cmd_usage(argv[0]);
        return -1;
    }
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
    // The ls options are shared by all listing commands, so those left by an earlier ls have to be
    // cleared first.
    ls_reset_options();
    if (mode == 2) {
        ls_set_long();
        ls_set_option('d');
        ls_set_option('S');
    }
    // The total comes from the listing itself. stdout is flushed before it is printed so that the
    // list comes out first.
    const int count = list_marked(root, mode);
    fflush(stdout);
    print_marked_count(static_cast<unsigned long>(count));
    return 0;
}

// Serves ls, ll, lf, dir and dir/w: the command word picks the starting options and ls_main
// handles the remaining words. A result of -1 from ls_main makes it print the usage of the command
// as typed.
int cmd_ls(int argc, char **argv)
{
    ls_reset_options();
    // A copy, because "/w" is removed from it while the caller's argv must stay as it is.
    std::vector<char *> words(argv, argv + argc);
    const char *command = argv[0];
    if (strcasecmp(command, "dir/w") == 0) {
        ls_set_option('F');
        ls_set_wide();
    } else if (strncasecmp(command, "dir", strlen(command)) == 0 && strlen(command) <= 3 &&
               tolower(command[0]) == 'd') {
        // "/w" is recognised only directly after the command. It has to be removed, or ls_main
        // would take it for a file name.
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
    // The closing null is counted by size(), hence the argument count of size() - 1 below.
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

// Removes the unused relocation directory and then sets cancel, which the command loops test after
// each handler. Nothing exits here; the caller of the shell gets control back.
int cmd_quit(int, char **)
{
    remove_unused_relocate_dir();
    recover_state_get()->cancel = 1;
    return 0;
}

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

namespace {

// The working directory when relocate last ran: quit returns there before it removes
// an unused relocation directory.
char RelocateCwd[RECOVER_PATH_MAX];
// Set once recover_retrieve has succeeded and cleared by cmd_relocate. While it is true, quitting
// leaves the relocation directory alone.
bool RelocateUsed = false;

// The time as text in the user's locale, or an empty string when it cannot be formatted.
std::string date_text(time_t t)
{
    char buf[600];
    const char *s = i18n_date_time(t, buf, sizeof buf);
    return s ? s : "";
}

}  // namespace

// Removes a relocation directory that was created for this run and has not been recovered into.
// rmdir takes only an empty directory, so files in it are not lost. Failures give warnings and do
// not stop the quit.
void remove_unused_relocate_dir()
{
    recover_state *rs = recover_state_get();
    if (!retrieval_get()->relocdir_created || RelocateUsed || !rs->relocate_dir ||
        !rs->relocate_dir[0])
        return;
    // An empty RelocateCwd means that the directory was not known, and the change is skipped. A
    // failed change is only reported; the removal is still tried.
    if (RelocateCwd[0] && chdir(RelocateCwd) != 0)
        msg_print(6484, 0, MSG_STDERR,
                  "Warning: Could not change working directory to %s. to remove relocate "
                  "directory %s\n",
                  ARGDESC_STRING, RelocateCwd, ARGDESC_STRING, rs->relocate_dir);
    // A directory that no longer exists counts as removed.
    if (rmdir(rs->relocate_dir) != 0 && errno != ENOENT)
        msg_print(6485, 0, MSG_STDERR,
                  "Warning: \t\t\t\t\t\t\t\tCannot remove relocate directory '%s': Errno = %d\n",
                  ARGDESC_STRING, rs->relocate_dir, ARGDESC_INT, std::to_string(errno).c_str());
    // Cleared even after a failed removal, so a second call neither tries nor warns again.
    retrieval_get()->relocdir_created = 0;
}

// Sets the destination from the argument or from a prompt. A blank answer means the original
// location and is passed on as a null pointer, which have keeps apart from a name.
int cmd_relocate(int argc, char **argv)
{
    if (argc > 2) {
        cmd_usage(argv[0]);
        return -1;
    }
    std::string dir;
    bool have = argc == 2;
    if (have) {
        dir = argv[1];
    } else {
        msg_print(6479, 0, MSG_STDERR,
                  "<return> will recover files into their original location\n");
        const char *answer = prompt_line(
            get_localized_form(6480, nullptr, "New destination directory: "));
        have = answer != nullptr;
        if (have)
            dir = answer;
    }
    // Taken before the destination is set, so that it is the directory in use beforehand. On
    // failure the empty string tells remove_unused_relocate_dir to skip the change.
    if (!getcwd(RelocateCwd, sizeof RelocateCwd))
        RelocateCwd[0] = 0;
    // Asks again until a destination is accepted; the name given on the command line is used for
    // the first try only.
    for (;;) {
        if (set_recover_destination(have ? dir.c_str() : nullptr) == 0)
            break;
        msg_print(43647, 0, MSG_STDERR, "Unable to relocate to %s: %s\n", ARGDESC_STRING,
                  dir.c_str(), ARGDESC_STRING, strerror(errno));
        const char *answer = prompt_line(
            get_localized_form(6480, nullptr, "New destination directory: "));
        have = answer != nullptr;
        dir = have ? answer : "";
    }
    // The new destination has received nothing yet, whatever happened to the one before it.
    RelocateUsed = false;
    return 0;
}

// Shows the current browse time and asks for a new one in the chosen format. The answer is
// prompt_line's static buffer, so cmd_changetime copies it at once; none means unchanged.
char *ask_new_time(int locale_form)
{
    recover_state *rs = recover_state_get();
    msg_print(6503, 0, MSG_STDERR, "current save time is %s\n", ARGDESC_STRING,
              date_text(static_cast<time_t>(rs->browse_time)).c_str());
    msg_print(6504, 0, MSG_STDERR, "<return> leaves save time unchanged\n");
    char *answer;
    if (locale_form) {
        msg_print(18354, 0, MSG_STDERR, "locale date [and time] format supported are:\n\n");
        msg_print(18355, 0, MSG_STDERR, " - date [time] format of \"ll or ls -l\" command\n");
        msg_print(18356, 0, MSG_STDERR, " - date [time] format of \"dir\" command\n\n");
        msg_print(18357, 0, MSG_STDERR, " Note that [time] specification is optional.\n\n");
        answer = prompt_line(
            get_localized_form(18358, nullptr, "new save time (locale date [time] format): "));
    } else {
        answer = prompt_line(
            get_localized_form(18352, nullptr, "new save time (qvr_getdate(3) format): "));
    }
    if (!answer)
        msg_print(6506, 0, MSG_STDERR, "save time not changed\n");
    return answer;
}

// Moves the browse tree to another time, keeping the browse directory when it exists then. If it
// does not, the old time is put back. The result is 1 only when the directory cannot be opened at
// the old time either; a time that is not valid or not given leaves everything as it was and gives
// 0.
int cmd_changetime(int argc, char **argv)
{
    recover_state *rs = recover_state_get();
    int at = 1, locale_form = 0;
    if (at < argc && strcmp(argv[at], "-l") == 0) {
        locale_form = 1;
        at++;
    }
    std::string text;
    // The arguments are joined with blanks, so a date of several words needs no quotes.
    for (; at < argc; at++)
        text += (text.empty() ? "" : " ") + std::string(argv[at]);
    if (text.empty()) {
        const char *answer = ask_new_time(locale_form);
        if (!answer)
            return 0;
        text = answer;
    }
    time_t t = locale_form ? locale_datetime_string_to_UTC(text.c_str(), 1)
                           : qvr_getendofday(text.c_str());
    if (t == static_cast<time_t>(-1)) {
        msg_print(18350, 0, MSG_STDERR, "`%s' %s not valid, time not changed\n", ARGDESC_STRING,
                  text.c_str(), ARGDESC_STRING, locale_form ? "locale date" : "qvr_getdate(3)");
        return 0;
    }
    // Both are copied before the tree is touched: the directory must be found again in the new
    // tree, and the old time is needed to go back.
    const std::string saved = rs->browse_dir[0] ? rs->browse_dir : "/";
    const int64_t old_time = rs->browse_time;
    if (rs->browse_root) {
        // When pruning leaves something, that tree is kept: all entries lose their visible flag
        // and directories become partial, so their contents are read again for the new time. When
        // nothing is left, the whole tree is freed and built anew.
        if (indexbr_prune(rs->browse_root)) {
            clr_eflag(rs->browse_root, E_VISIBLE, 1);
            // A stack of sibling lists in place of recursion. Each list taken from it is walked to
            // its end and the child lists found on the way are added.
            std::vector<browse_entry *> todo{rs->browse_root};
            while (!todo.empty()) {
                browse_entry *ep = todo.back();
                todo.pop_back();
                for (; ep; ep = ep->e_next) {
                    if (entry_isdir(ep))
                        ep->e_flags |= E_PARTIAL;
                    if (ep->e_child)
                        todo.push_back(ep->e_child);
                }
            }
        } else {
            freeentries(&rs->browse_root);
        }
    }
    // Set before the directory is opened, because createentries_conv builds the tree as of
    // browse_time.
    rs->browse_time = t;
    if (browse_entry *ep = createentries_conv(saved.c_str(), 2)) {
        msg_print(6497, 0, MSG_STDERR, "time changed to %s\n", ARGDESC_STRING,
                  date_text(t).c_str());
        // cmd_cd expects a word as typed and applies browse_form itself, so the path is first
        // turned to client form.
        std::string path = client_form(entrypath(ep));
        char *cd_argv[] = {const_cast<char *>("cd"), path.data(), nullptr};
        cmd_cd(2, cd_argv);
        return 0;
    }
    msg_print(6496, 0, MSG_STDERR, "cannot browse %s as of `%s'\n", ARGDESC_STRING,
              client_form(saved.c_str()).c_str(), ARGDESC_STRING, text.c_str());
    rs->browse_time = old_time;
    return createentries_conv(saved.c_str(), 2) ? 0 : 1;
}

// Prints the versions of path from the newest back, fetched from the index in batches of up to 10,
// and asks before going on after a screenful or before another batch. It owns each batch and frees
// it before fetching the next or returning.
void show_versions(const char *path)
{
    const int page = 24;
    // The largest 32-bit signed time, so the first batch starts at the newest version regardless
    // of the browse time.
    time_t bound = 2147483647;
    int complete = 1;
    browse_entry *list = getversions(path, bound, 10, &complete);
    const std::string shown = client_form(path);
    if (!list) {
        msg_print(6488, 0, MSG_STDERR, "No versions of `%s' found in index\n", ARGDESC_STRING,
                  shown.c_str());
        return;
    }
    msg_print(6489, 0, MSG_STDOUT, "\nVersions of `%s':\n\n", ARGDESC_STRING, shown.c_str());
    int lines = 0;
    // fetch keeps the head of the batch for freeing while v moves through it.
    browse_entry *fetch = list;
    browse_entry *v = list;
    for (;;) {
        for (; v; v = v->e_next) {
            fputs(ls_format(v), stdout);
            // In the entries from getversions, e_parent is read as the text of the location and
            // not as a link to a parent, so these entries must not be handed to code that climbs
            // the tree.
            const char *where = reinterpret_cast<const char *>(v->e_parent);
            msg_print(18349, 0, MSG_STDOUT, "     save time:  %-50s\n      location:  %s\n\n",
                      ARGDESC_STRING, date_text(v->e_savetime).c_str(), ARGDESC_STRING,
                      where ? where : "");
            bound = v->e_savetime;
            lines += 4;
            const bool more_here = v->e_next != nullptr;
            // Each version counts as 4 lines. With a page of 24 the limit is 16, so the question
            // comes after the fifth version, at 20 lines, if more follow. It also comes at the end
            // of a batch whenever older versions remain.
            if ((lines > page - 8 && (more_here || !complete)) || (!more_here && !complete)) {
                fflush(stdout);
                msg_print(6491, 0, MSG_STDERR, "Display more versions of `%s' [y]? ",
                          ARGDESC_STRING, shown.c_str());
                char answer[64];
                // Only n or q, in either case, stops; a plain newline, other text and the end of
                // input go on. strchr also finds the terminating zero of its string, so the test
                // of answer[0] keeps an empty answer from counting as a stop.
                if (fgets(answer, sizeof answer, stdin) && strchr("nqNQ", answer[0]) && answer[0]) {
                    printf("\n");
                    freeentries(&fetch);
                    return;
                }
                if (more_here)
                    lines = 0;
            }
        }
        if (complete)
            break;
        freeentries(&fetch);
        // One second below the last save time shown, so that version does not come again in the
        // next batch.
        fetch = getversions(path, bound - 1, 10, &complete);
        if (!fetch)
            break;
        msg_print(6492, 0, MSG_STDOUT, "\nVersions of `%s' earlier than %s:\n\n", ARGDESC_STRING,
                  shown.c_str(), ARGDESC_STRING, date_text(bound).c_str());
        lines = 0;
        v = fetch;
    }
    freeentries(&fetch);
}

// Shows the versions of each name, or of the browse directory when none is given. A name that is
// refused is reported and the rest are still shown.
int cmd_versions(int argc, char **argv)
{
    recover_state *rs = recover_state_get();
    std::vector<std::string> names;
    for (int i = 1; i < argc; i++)
        names.push_back(browse_form(argv[i]));
    if (names.empty())
        names.push_back(rs->browse_dir[0] ? rs->browse_dir : "/");
    ls_reset_options();
    ls_set_long();
    if (rs->debug_level >= 1)
        ls_set_option('i');
    for (const std::string &name : names) {
        std::string path;
        if (browse_entry *ep = createentries_conv(name.c_str(), 1)) {
            if (ep->e_flags & E_PARTIAL) {
                const std::string shown = client_form(name.c_str());
                if (ep->e_type & ET_HAS_ACL)
                    msg_print(6493, 0, MSG_STDERR, "%s: Permission denied (has acl)\n",
                              ARGDESC_STRING, shown.c_str());
                else
                    msg_print(6494, 0, MSG_STDERR, "%s: Permission denied\n", ARGDESC_STRING,
                              shown.c_str());
                continue;
            }
            path = entrypath(ep);
        } else {
            // Without an entry at the current browse time the name may still have versions at
            // other times, so it is looked for by its full path.
            path = absolute(name);
            // Puts back a trailing slash that was typed but lost when the path was made canonical.
            // The size test leaves out "/" itself.
            if (name.size() > 1 && name.back() == '/' && path.back() != '/')
                path += "/";
        }
        show_versions(path.c_str());
    }
    return 0;
}

// Lists the volumes needed for everything marked, or for the named entries. names and status
// gather over all arguments, so one combined list is printed at the end.
int cmd_volumes(int argc, char **argv)
{
    recover_state *rs = recover_state_get();
    val *names = nullptr;
    uint32_t status = 0;
    if (argc < 2) {
        collect_volume_names(rs->browse_root, &names, &status);
    } else {
        for (int i = 1; i < argc; i++) {
            const std::string path = absolute(browse_form(argv[i]));
            browse_entry *ep = lookupentry_conv(path.c_str(), 0, 0);
            if (!ep) {
                // Rendered once and used twice: recorded with err_accrue and shown on stderr. The
                // two empty arguments fill the remaining places of the message.
                const std::string line = render_string(6508, nullptr,
                                                       "%s not marked for recovery%s%s\n",
                                                       ARGDESC_STRING, argv[i], ARGDESC_STRING, "",
                                                       ARGDESC_STRING, "");
                err_accrue(line.c_str());
                fputs(line.c_str(), stderr);
                continue;
            }
            collect_volume_names(ep, &names, &status);
        }
    }
    char *text = format_volume_list(names, status, msg_lit_create(3200, "Volumes needed"), nullptr,
                                    nullptr);
    if (text)
        fputs(text, stdout);
    // The formatted text is this function's to free, apart from the name list. free accepts a null
    // text.
    free(text);
    vallist_free(names);
    return 0;
}

namespace {

// Steps 1 to 6 of a recover from the shell; the result for `last_result`.
int shell_recover(recover_state *rs, int argc, char **argv)
{
    const char *server = rs->server_copy ? rs->server_copy : rs->server;
    bool ndmp = false;
    // A server-independent recover starts no job and makes no NDMP check, so ndmp stays false for
    // it.
    if (!rs->server_independent) {
        adhoc_joblog_start();
        // A recover goes on without its job: the error is freed and shown only in verbose mode.
        if (errinfo *e = recover_job_start(server)) {
            if (rs->verbose > 0)
                msg_print(73094, 0, MSG_STDERR,
                          "Warning: Failed to initialize recover job with qvrjobd: %s\n",
                          ARGDESC_STRING, e->text ? e->text : "");
            err_free(e);
        } else if (adhoc_joblog_is_active()) {
            qvr_t *t = get_qvr_t_varp();
            adhoc_joblog_finish(t->ssnchn, t->jobid);
        }
        // Decides the branches below: a client that is itself NDMP skips both the directed path
        // and the refusal of marked NDMP files.
        ndmp = is_client_ndmp(server, rs->client) == 1;
    }
    browse_entry *root = rs->browse_root;
    if (!ndmp && rs->directed) {
        if (!root) {
            msg_print(6476, 0, MSG_STDERR, "No files marked for recovery.\n");
            return 0;
        }
        if (marked_ndmp_mixed()) {
            msg_print(38679, 0, MSG_STDERR,
                      "Selecting both NDMP and non NDMP files in a recovery is not supported.\n");
            return -1;
        }
        // With any non-NDMP file marked, directed_recover does the whole work and the function
        // ends here. If only NDMP files are marked, control runs on to the common steps below.
        if (any_marked_non_ndmp(root)) {
            const char *word = itoitype(static_cast<uint32_t>(rs->namespace_));
            if (errinfo *e = directed_recover(server, rs->client, rs->recover_target,
                                              rs->relocate_dir, word, root->e_namespace, root,
                                              nullptr, nullptr, rs->passphrase_list, rs->noop_count,
                                              rs->debug_level)) {
                err_print(e);
                err_free(e);
                return -1;
            }
            return 0;
        }
    } else if (!ndmp && root && any_marked_ndmp(root)) {
        msg_print(38680, 0, MSG_STDERR,
                  "One or more NDMP directories/files are selected for recovery.\n");
        msg_print(38681, 0, MSG_STDERR,
                  "These files can only be recovered via directed file recovery\n");
        return -1;
    }
    // A usage error also returns through cmd_recover, which then completes the job started above
    // as failed.
    if (argc > 1) {
        cmd_usage(argv[0]);
        return -1;
    }
    std::vector<char> text(RECOVER_PATH_MAX, '\0');
    const int prepared = prepare_rlist(text.data(), text.size(), nullptr);
    // The message is printed whether or not the preparation succeeded. The buffer starts zeroed,
    // so nothing is printed when nothing was written to it.
    if (text[0])
        fputs(text.data(), stderr);
    if (!prepared)
        return -1;
    if (!rs->server_independent) {
        val *names = nullptr;
        uint32_t status = 0;
        collect_volume_names(rs->browse_root, &names, &status);
        // If a volume is in error or offline, the list becomes a question and the user decides.
        // Otherwise the list is only shown and entries with invalid volumes are unmarked.
        if (status & (VOL_ERROR | VOL_OFFLINE)) {
            const std::string answer = std::string(" [") + msg_lit_create(428, "y") + "]\n ";
            char *vols = format_volume_list(
                names, status, msg_lit_create(3200, "Volumes needed"),
                msg_lit_create(3202, "Proceed with recover command at this time?"), answer.c_str());
            // The names have been used for the text and are freed before the check, so the early
            // return does not leak them.
            vallist_free(names);
            if (!vols)
                return -1;
            char *reply = prompt_line(vols);
            free(vols);
            // A blank answer or the end of input gives no reply and counts as the default, yes.
            if (reply) {
                std::string line = std::string(reply) + "\n";  // the form the check reads
                if (!check_response(line.data()) || line[0] == 'n' || line[0] == 'N')
                    return -1;
            }
        } else {
            char *vols = format_volume_list(names, status, msg_lit_create(3200, "Volumes needed"),
                                            nullptr, nullptr);
            vallist_free(names);
            if (!vols)
                return -1;
            fputs(vols, stdout);
            free(vols);
            unmark_invalid_volumes(rs->browse_root);
        }
    }
    if (errinfo *e = recover_retrieve(rs->stop_on_error, 1)) {
        msg_print(67847, 0, MSG_STDERR, "Failed to recover files: %s\n", ARGDESC_STRING,
                  e->text ? e->text : "");
        err_free(e);
        return -1;
    }
    // Reached only after recover_retrieve has succeeded, so a failed or refused recover leaves the
    // relocation directory open to removal on quit.
    RelocateUsed = true;
    return 0;
}

}  // namespace

// Runs the recover and then does the clean-up that is due whatever the result: it resets the
// common path and closes the job. The returned value is also kept in last_result.
int cmd_recover(int argc, char **argv)
{
    recover_state *rs = recover_state_get();
    rs->last_result = shell_recover(rs, argc, argv);
    // A common path belongs to one recover and is dropped so that the next add starts afresh; a
    // fixed one is kept.
    if (!rs->common_path_fixed) {
        free(rs->common_path);
        rs->common_path = nullptr;
        retrieval_get()->common_path_from_add = 0;
    }
    if (rs->server_independent)
        return rs->last_result;
    const char *server = rs->server_copy ? rs->server_copy : rs->server;
    // An NDMP client without a chosen target becomes its own target for later recovers. The copy
    // belongs to the state.
    if (!rs->recover_target && is_client_ndmp(server, rs->client) == 1 && rs->client)
        rs->recover_target = strdup(rs->client);
    // Told whether the recover failed. An error in closing the job is shown only in verbose mode
    // and does not change the result.
    if (errinfo *e = recover_job_complete(rs->last_result != 0)) {
        if (rs->verbose > 0)
            msg_print(80318, 0, MSG_STDERR, "Encountered an error finalizing recover job: %s\n",
                      ARGDESC_STRING, e->text ? e->text : "");
        err_free(e);
    }
    return rs->last_result;
}
