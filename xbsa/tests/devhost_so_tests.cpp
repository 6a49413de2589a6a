// The device-name host parser inside the shared object that databases load
// is Client Direct's. The object exports only the XBSA entries and none of
// them reaches the parser, so the test finds it in the object's own symbol
// table and calls it at the address where the loader put the object.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testutil/testfiles.h"

namespace {

using host_fn = char *(*)(const char *);

// The values of the defined functions called name in the file's symbol
// table (one per definition).
std::vector<Elf64_Addr> defined_functions(const std::string &file, const char *name)
{
    const std::string image = testutil::read_file(file);
    std::vector<Elf64_Addr> found;
    if (image.size() < sizeof(Elf64_Ehdr) || image.compare(0, SELFMAG, ELFMAG) != 0)
        return found;
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
        eh.e_shoff + eh.e_shnum * sizeof(Elf64_Shdr) > image.size())
        return found;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), image.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr &sh : sections) {
        if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= sections.size())
            continue;
        const Elf64_Shdr &strtab = sections[sh.sh_link];
        for (size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, image.data() + sh.sh_offset + off, sizeof sym);
            if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF ||
                sym.st_name >= strtab.sh_size)
                continue;
            if (std::strcmp(image.data() + strtab.sh_offset + sym.st_name, name) == 0)
                found.push_back(sym.st_value);
        }
    }
    return found;
}

TEST(SharedObjectDeviceHost, IsClientDirectsParser)
{
    // char *device_host(const char *)
    const std::vector<Elf64_Addr> defs = defined_functions(KRIXIFXBSA_SO, "_Z11device_hostPKc");
    ASSERT_EQ(defs.size(), 1u) << "definitions of device_host in " << KRIXIFXBSA_SO;
    void *so = dlopen(KRIXIFXBSA_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(so, nullptr) << dlerror();
    link_map *map = nullptr;
    ASSERT_EQ(dlinfo(so, RTLD_DI_LINKMAP, &map), 0) << dlerror();
    const auto device_host = reinterpret_cast<host_fn>(map->l_addr + defs[0]);

    const struct {
        const char *name;
        const char *host;  // absent: none
    } cases[] = {
        {"rd=[::1]:/dev/x", "::1"},
        {"rd=fe80::1:/dev/x", "fe80::1"},
        {"rd=nohost.invalid:/dev/x", "nohost.invalid"},
        {"rd=nodeA:nfs1:/export/aftd", "nodeA"},
        {"/dev/x", nullptr},
    };
    for (const auto &c : cases) {
        char *host = device_host(c.name);
        EXPECT_EQ(host ? std::string(host) : "(none)", c.host ? c.host : "(none)") << c.name;
        std::free(host);
    }
    // Left loaded: the object's exit handlers run with the process's.
}

}  // namespace
