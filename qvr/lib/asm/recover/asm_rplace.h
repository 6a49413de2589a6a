// Where a recovered object is made before it takes its saved name: a
// temporary name beside it (same directory, so the same file system), and
// the rename that puts it in place once it is whole. What stood under the
// saved name stays as it was until that rename, and for good when the
// object fails.
#pragma once

#include <cerrno>
#include <string>

struct saverec;
struct uca;

// A name in directory dfd that nothing holds: ".krix-recover.<pid>.<n>.<random>",
// never the name of a saved object (a saved name may be anything, so the
// create is exclusive). make(dfd, name) creates the object and returns 0, or
// -1 with errno; EEXIST makes another name. The name made, or "" with errno.
template <typename Make>
std::string recover_temp_make(int dfd, Make make);
// The next candidate of recover_temp_make.
std::string recover_temp_candidate();

// Puts the object made as tmp in dfd under the saved name (leaf in dfd): over
// an object there only when replace says the conflict check allowed it
// (checkfile_allowed); a name taken since the check is checked again (the
// standing answer or the prompt, which may skip or rename). 1 in place, 0
// skipped by that check, -1 failed with errno; in both the temporary is
// removed. sr's name follows a rename answer.
int recover_commit(int dfd, const std::string &tmp, const std::string &leaf, saverec *sr,
                   const uca *attrs, bool replace);
// Removes the temporary (errors ignored: it is ours, nothing else names it).
void recover_discard(int dfd, const std::string &tmp);

template <typename Make>
std::string recover_temp_make(int dfd, Make make)
{
    for (int tries = 0; tries < 64; ++tries) {
        std::string name = recover_temp_candidate();
        if (make(dfd, name.c_str()) == 0)
            return name;
        if (errno != EEXIST)
            return "";
    }
    return "";
}
