// The number of Lotus save streams and the command line of each child.
#include "backup/lotus/lotus_child.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "backup/lotus/notes_sess.h"

// Settles how many save streams run and passes the parent's shared memory and options to each
// child on its command line. notes_child_argv embeds the text from notes_shm_list_text, and
// notes_parse_shm_list reads the part after the equals sign back, so writer and reader must agree
// on three name and size pairs in the same order. For the stream count, -1 means no limit given; a
// user's 8 with a server limit of 4 gives 4, no values at all give 4, and a result below 1 becomes
// 1.
int notes_choose_stream_count(int server, int client, int user)
{
    int streams;
    if (user > 0)
        streams = server != -1 && server < user ? server : user;
    else if (server == -1)
        streams = client != -1 ? client : 4;
    else
        streams = client == -1 || server < client ? server : client;
    return streams < 1 ? 1 : streams;
}

// Yields text such as "QVR_NOTES_SHM_LIST=a,4096,b,8192,c,512". An absent segment is written as an
// empty name and size 0 to keep the six positions, and the parser refuses such a list.
std::string notes_shm_list_text(const notes_save *record)
{
    std::string text = "QVR_NOTES_SHM_LIST=";
    const shmem_seg *segs[3] = {record->bHandleSegment, record->ssItemSegment, record->backupItemSegment};
    for (int i = 0; i < 3; ++i) {
        if (i) text += ',';
        text += segs[i] && segs[i]->name ? segs[i]->name : "";
        text += ',';
        text += std::to_string(segs[i] ? segs[i]->length : 0);
    }
    return text;
}

bool notes_parse_shm_list(const char *value, std::string names[3], uint64_t sizes[3])
{
    if (!value) return false;
    std::vector<std::string> fields;
    std::string rest = value;
    size_t at;
    while ((at = rest.find(',')) != std::string::npos) {
        fields.push_back(rest.substr(0, at));
        rest.erase(0, at + 1);
    }
    // The piece after the last comma counts even when empty, so six fields mean exactly five
    // commas. A name containing a comma would therefore be refused.
    fields.push_back(rest);
    if (fields.size() != 6) return false;
    for (int i = 0; i < 3; ++i) {
        const std::string &name = fields[2 * i], &size = fields[2 * i + 1];
        // strtoull alone would accept blanks and a sign, and would turn "-1" into a huge size,
        // hence the digits-only test.
        if (name.empty() || size.empty() || size.find_first_not_of("0123456789") != std::string::npos) return false;
        // strtoull reports overflow through errno but does not clear it on success, so an old
        // value would look like a failure.
        errno = 0;
        const unsigned long long n = strtoull(size.c_str(), nullptr, 10);
        if (errno || n == 0) return false;
        // Written pair by pair, so after a false return the earlier entries may already be filled
        // and must not be used.
        names[i] = name;
        sizes[i] = n;
    }
    return true;
}

std::vector<std::string> notes_child_argv(const notes_save *record, const std::string &program, bool dry_run,
                                          int stream, int argc, char *const *argv)
{
    std::vector<std::string> out = {program.empty() ? "krixsave" : program, "-T", "Lotus", "-P", "2", "-a",
                                    notes_shm_list_text(record)};
    if (dry_run) out.push_back("-n");
    out.push_back("-a");
    out.push_back("QVR_NOTES_CHILD_OFFSET=" + std::to_string(stream));
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i] ? argv[i] : "";
        // The child already has its own -P 2 from above, so the caller's -P is dropped together
        // with its value.
        if (!strcmp(arg, "-P")) {
            ++i;  // and its value
            continue;
        }
        out.push_back(arg);
        // The value after -k is replaced by text made from the record. A -k that ends the command
        // line is passed on alone.
        if (!strcmp(arg, "-k") && i + 1 < argc) {
            out.push_back(notes_cr_attr_text(record));
            ++i;
        }
    }
    return out;
}
