// A Lotus directory-link file (links not followed): its first line, cut at
// CR or LF, names the target; a link is added once, as type 7 with the
// target's full path, only when that names a directory, and a refused link
// adds nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/lotus/notes/notes_select.h"
#include "backup/lotus/notes_save.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input as a link file, removed when the process ends.
    static struct Scratch {
        std::string dir, file;
        ~Scratch()
        {
            if (!file.empty())
                unlink(file.c_str());
            if (!dir.empty())
                rmdir(dir.c_str());
        }
    } scratch;
    static notes_save record;
    if (scratch.dir.empty()) {
        notes_save_init(&record, nullptr);
        record.selection.followLinks = 0;
        char name[] = "/tmp/lotus_dirlink_fuzz_XXXXXX";
        FZ_CHECK(mkdtemp(name));
        scratch.dir = name;
        scratch.file = scratch.dir + "/link.dir";
    }
    FILE *fp = fopen(scratch.file.c_str(), "wb");
    FZ_CHECK(fp);
    FZ_CHECK(fwrite(data, 1, size, fp) == size);
    fclose(fp);

    record.entries.clear();
    errinfo *err = add_DIRLink_entry(scratch.file.c_str(), &record);
    if (err) {
        FZ_CHECK(record.entries.empty());
        const int id = err->structext.id;
        FZ_CHECK(id == 62358 || id == 62360);
        msg_free(err);
        return 0;
    }
    FZ_CHECK(record.entries.size() == 1);
    const NotesEntry &e = record.entries.front();
    FZ_CHECK(e.entryType == 7 && e.path == scratch.file);
    FZ_CHECK(e.linkTarget.find_first_of("\r\n") == std::string::npos);
    struct stat st;
    FZ_CHECK(lstat(e.linkTarget.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    return 0;
}
