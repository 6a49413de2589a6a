// Exclusion lists: loading, the pattern tree and its walk with the browse tree, and
// whole-path matching for save-set-id recovers.
#include "qvr/browser/retrieval/exclusions.h"

#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <string>
#include <vector>

#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_list.h"

namespace {

// Collects exclusion patterns and uses them to unmark entries of the browse tree or to test one
// path at a time. File names go in through `add_exclude_file`, `load_exclude_files` feeds their
// lines to `add_exclude_pattern`, and that function stores a line as a chain of components in a
// tree or, in save-set-id mode, as one node of a flat list. `apply_exclusions` then walks the
// pattern tree and the browse tree together, while `exclude_path_match` scans the flat list.
// Everything hangs off `State`, so `exclude_init` must come first: without it, names and patterns
// are ignored.
struct exclude_state {
    int file_count;
    unsigned excluded_count;
    exclude_node *patterns;
    exclude_file *files;
};

exclude_state *State = nullptr;
bool Enabled = false;

exclude_node *new_node(const std::string &name, int last)
{
    auto *n = static_cast<exclude_node *>(calloc(1, sizeof(exclude_node)));
    n->name = strdup(name.c_str());
    n->last = last;
    return n;
}

void free_tree(exclude_node *n)
{
    while (n) {
        exclude_node *next = n->next;
        free_tree(n->children);
        free(n->name);
        free(n);
        n = next;
    }
}

// The node that stands for the component at the level.
exclude_node *insert_exclude_component(exclude_node **level, const std::string &name, bool ends)
{
    // A level that holds `**` already covers whatever would be added, so it stays as it is.
    if (*level && strcmp((*level)->name, "**") == 0)
        return *level;
    // `**`, or a `*` that ends its pattern, replaces the whole level: the walk clears everything
    // there, so narrower siblings would add nothing.
    if (name == "**" || !*level || (name == "*" && ends)) {
        free_tree(*level);
        *level = new_node(name, ends);
        return *level;
    }
    exclude_node **link = level;
    for (; *link; link = &(*link)->next) {
        int c = strcmp((*link)->name, name.c_str());
        // A name already present is shared and `last` is only ever raised: after `/a` and `/a/b`,
        // in either order, node `a` has `last` set and a child `b`.
        if (c == 0) {
            if (ends)
                (*link)->last = 1;
            return *link;
        }
        // Siblings stay in strcmp order, so the first greater name marks the insertion point.
        if (c > 0)
            break;
    }
    exclude_node *n = new_node(name, ends);
    n->next = *link;
    *link = n;
    return n;
}

// Empty components vanish: `C:\temp//x` gives `C`, `temp`, `x`.
std::vector<std::string> split_components(const char *line)
{
    std::vector<std::string> parts;
    std::string cur;
    for (const char *p = line; *p; p++) {
        if (*p == ':' || *p == '/' || *p == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

// Counts a mark only when it was set, so applying the patterns again does not count an entry twice
// while it stays unmarked.
int clear_mark(browse_entry *ep)
{
    if (!(ep->e_flags & E_MARKED))
        return 0;
    ep->e_flags &= ~E_MARKED;
    State->excluded_count++;
    return 1;
}

void clear_subtree(browse_entry *ep)
{
    for (browse_entry *c = ep->e_child; c; c = c->e_next)
        clear_subtree(c);
    clear_mark(ep);
}

void exclude_walk(browse_entry *entries, const exclude_node *level)
{
    for (const exclude_node *p = level; p; p = p->next) {
        browse_entry *cur = entries;
        while (cur) {
            // `**` also unmarks the directory that holds these entries; a final `*`, handled next,
            // clears the contents and leaves that directory marked.
            if (strcmp(p->name, "**") == 0) {
                if (cur->e_parent)
                    clear_mark(cur->e_parent);
                for (browse_entry *e = cur; e; e = e->e_next)
                    clear_subtree(e);
                break;
            }
            if (strcmp(p->name, "*") == 0 && p->last) {
                for (browse_entry *e = cur; e; e = e->e_next)
                    clear_subtree(e);
                break;
            }
            browse_entry *hit = cur;
            while (hit && (!hit->e_name || fnmatch(p->name, hit->e_name, FNM_PATHNAME) != 0))
                hit = hit->e_next;
            if (!hit)
                break;
            // Only the entry itself loses its mark here. Entries below it are reached only through
            // child patterns.
            if (p->last)
                clear_mark(hit);
            if (p->children && hit->e_child)
                exclude_walk(hit->e_child, p->children);
            cur = hit->e_next;
        }
    }
}

int exclude_file_open(const char *path)
{
    FILE *fp = qj_fopen(path, "r", 0);
    if (!fp) {
        msg_print(64081, 3, MSG_STDOUT, "Error opening exclusion file `%s'\n", ARGDESC_STRING,
                  path);
        DPRINTF(1, "qj_fopen() failed for exclusion file %s\n", path);
        return 0;
    }
    DPRINTF(4, "exclude_file_open() opened exclusion file %s\n", path);
    std::vector<char> buf(RECOVER_PATH_MAX);
    while (!feof(fp) && !ferror(fp)) {
        if (!qj_fgets(buf.data(), static_cast<int>(buf.size()), fp))
            break;
        buf[strcspn(buf.data(), "\r\n")] = '\0';
        const char *first = buf.data() + strspn(buf.data(), " \t");
        if (*first == '#')
            continue;
        add_exclude_pattern(buf.data());
    }
    qj_fclose(fp);
    return 1;
}

}  // namespace

void exclude_init()
{
    Enabled = true;
    if (!State)
        State = static_cast<exclude_state *>(calloc(1, sizeof(exclude_state)));
}

int exclude_enabled()
{
    return Enabled ? 1 : 0;
}

void add_exclude_file(const char *name)
{
    if (!State || !name)
        return;
    auto *f = static_cast<exclude_file *>(calloc(1, sizeof(exclude_file)));
    f->name = strdup(name);
    exclude_file **link = &State->files;
    while (*link)
        link = &(*link)->next;
    *link = f;
    State->file_count++;
    DPRINTF(4, "Added exclude file `%s'\n", name);
}

int exclude_file_count()
{
    return State ? State->file_count : 0;
}
const exclude_file *exclude_file_list()
{
    return State ? State->files : nullptr;
}

// Only the first character counts, so `.list` is relative just as `./list` is, but `sub/list` is
// not. `load_exclude_files` uses the same test.
int exclude_files_relative()
{
    for (const exclude_file *f = exclude_file_list(); f; f = f->next)
        if (f->name[0] == '.')
            return 1;
    return 0;
}

int load_exclude_files()
{
    if (!Enabled || !State)
        return 1;
    if (!ssrecover_mode() && !State->patterns)
        State->patterns = new_node("/", 0);
    for (const exclude_file *f = State->files; f; f = f->next) {
        char path[RECOVER_PATH_MAX];
        if (f->name[0] == '.') {
            if (!fullpath2(f->name, path, sizeof path, 0))
                qj_strlcpy(path, f->name, sizeof path);
        } else {
            qj_strlcpy(path, f->name, sizeof path);
        }
        // The first file that fails ends the load; patterns taken from earlier files stay in
        // place.
        if (!exclude_file_open(path))
            return 0;
    }
    return 1;
}

void add_exclude_pattern(const char *line)
{
    if (!State || !line)
        return;
    if (ssrecover_mode()) {
        std::string copy(line);
        for (char &c : copy)
            if (c == '\\')
                c = '/';
        exclude_node **link = &State->patterns;
        while (*link)
            link = &(*link)->next;
        *link = new_node(copy, 0);
        return;
    }
    // A line with neither `/` nor `:` is dropped. Whichever comes first picks the top node: `/a/b`
    // becomes `/`, `a`, `b`, while `C:\a` becomes `C`, `a`, beside the `/` node.
    const char *sep = strpbrk(line, "/:");
    if (!sep)
        return;
    std::vector<std::string> parts = split_components(line);
    if (*sep == '/')
        parts.insert(parts.begin(), "/");
    if (parts.empty())
        return;
    if (!State->patterns)
        State->patterns = new_node("/", 0);
    exclude_node **level = &State->patterns;
    for (size_t i = 0; i < parts.size(); i++) {
        exclude_node *n = insert_exclude_component(level, parts[i], i + 1 == parts.size());
        level = &n->children;
    }
}

void apply_exclusions(browse_entry *root)
{
    if (!State || !root)
        return;
    exclude_walk(root, State->patterns);
}

int exclude_path_match(const char *path, int, int)
{
    if (!State || !State->patterns || !path)
        return 0;
    std::string copy(path);
    for (char &c : copy)
        if (c == '\\')
            c = '/';
    for (const exclude_node *p = State->patterns; p; p = p->next)
        if (fnmatch(p->name, copy.c_str(), FNM_PATHNAME) == 0)
            return 1;
    return 0;
}

unsigned excluded_count()
{
    return State ? State->excluded_count : 0;
}
void reset_excluded_count()
{
    if (State)
        State->excluded_count = 0;
}
// `exclude_path_match` changes no count, so a caller that leaves a file out on its answer records
// it here.
void count_excluded()
{
    if (State)
        State->excluded_count++;
}

const exclude_node *exclude_patterns()
{
    return State ? State->patterns : nullptr;
}

// The save-set-id mode is cleared even when exclusions were never switched on. `exclude_init` must
// run again before new patterns are accepted.
void reset_exclude()
{
    DPRINTF(6, "reset_exclude() called to free exclusion resources\n");
    if (Enabled && State) {
        for (exclude_file *f = State->files; f;) {
            exclude_file *next = f->next;
            free(f->name);
            free(f);
            f = next;
        }
        // Whole-path nodes have no children: one release serves both forms, even
        // when the save-set mode changed after the patterns were added.
        free_tree(State->patterns);
        free(State);
        State = nullptr;
        Enabled = false;
    }
    clear_ssrecover_mode();
}
