// The interactive browse shell: its command table, the splitting of command lines
// into words with quotes, escapes and wildcards expanded against the browse tree,
// command lookup by prefix, the change of the browse directory, and the handlers of
// the commands that mark, move, list and set.
//
// State: the table is built on first use and kept; `adding` is set while an add runs.
// Everything runs on the command's thread; nothing here exits or signals.
#pragma once

#include <string>
#include <vector>

#include "qvr/browser/engine/browse_entry.h"

typedef int (*cmd_fn)(int argc, char **argv);

struct cmd_entry {
    const char *name;
    cmd_fn handler;
    int usage_msgnum;  // 0: left out of help
    const char *usage;
};

// Fills the command table once, on first use: each usage text is its message
// rendered in the language of that moment and copied. Later calls do nothing.
void init_cmdtab();
// The entry whose name begins with the word (case-insensitive); none when no name or
// more than one does (messages 6467, 6466). "dir/w" gives the dir entry.
const cmd_entry *lookup_cmd(const char *word);
void cmd_usage(const char *word);
// Splits a command line into words; false when no command may run (an unmatched
// quote, message 38646; a wildcard without match, message 6509). words[0] is the
// command word.
bool parse_cmd(const char *line, std::vector<std::string> &words);
// Runs one command line; false when the shell is to end (quit, exit, a cancel).
bool run_cmd_line(const char *line);
// Prints the prompt on standard error and reads a line from standard input: none for
// an empty line or end of input (cleared), else the line without its newline and
// trailing blanks, in a static buffer valid until the next call.
char *prompt_line(const char *prompt);
// The handler of the word's command, or none (lookup_cmd's messages).
cmd_fn cmd_handler(const char *word);
// Prompts and reads one command line ("quit" at end of input or on a cancel) into
// words; the handler to call with them, or none when no command runs. For a Windows
// client a line with marked-text escapes is converted to UTF-8 (kept when it cannot be).
cmd_fn read_cmd(std::vector<std::string> &words);
// The prompt loop over standard input until quit, end of input or a cancel. While it
// runs, SIGINT and SIGTERM set `cancel` (SIGXFSZ is caught and ignored); the
// previous handlers are put back when it returns.
void runcmdshell();
// Makes dir the current browse directory; 0, or -1 when it is not in the index.
int change_browse_dir(const char *dir, char *current);
void print_marked_count(unsigned long count);
// The number of marked entries in the tree.
unsigned long count_marked(const browse_entry *ep);

int cmd_add(int argc, char **argv);
int cmd_cd(int argc, char **argv);
int cmd_debug(int argc, char **argv);
int cmd_delete(int argc, char **argv);
int cmd_destination(int argc, char **argv);
int cmd_force(int argc, char **argv);
int cmd_help(int argc, char **argv);
int cmd_list(int argc, char **argv);
int cmd_ls(int argc, char **argv);
int cmd_noforce(int argc, char **argv);
int cmd_pwd(int argc, char **argv);
int cmd_quit(int argc, char **argv);
int cmd_verbose(int argc, char **argv);
int cmd_changetime(int argc, char **argv);
int cmd_relocate(int argc, char **argv);
// Recovers the marked entries (directed, NDMP or here); sets and returns
// `last_result` (0 or -1). The recover list is consumed.
int cmd_recover(int argc, char **argv);
int cmd_versions(int argc, char **argv);
int cmd_volumes(int argc, char **argv);
// Lists the versions of the browse path in pages, asking on standard input before
// each further page.
void show_versions(const char *path);
// Asks for a new browse time; the answer (static, as prompt_line's) or none.
char *ask_new_time(int locale_form);
// Removes the relocation directory this run made when no recover has used it.
void remove_unused_relocate_dir();
