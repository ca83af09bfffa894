// The module's dynamic symbol table, read from its file: a host finds exactly the
// four entry points, and nothing of the code linked into the module leaks out where
// another module's copy of the same code could bind to it.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/win/IsolatedHome.h"

namespace {

// Names of the symbols a shared object defines for others to bind to; version records
// (absolute symbols) are left out.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<char> file(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(file.data(), static_cast<std::streamsize>(file.size()));
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(file.data());
    if (header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_shoff + header->e_shnum * sizeof(Elf64_Shdr) > file.size())
        return names;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        const char* strings = file.data() + sections[sections[i].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(file.data() + sections[i].sh_offset);
        for (std::size_t s = 0; s < sections[i].sh_size / sizeof(Elf64_Sym); ++s) {
            const Elf64_Sym& symbol = symbols[s];
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS) continue;
            if (ELF64_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
            if (ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT &&
                ELF64_ST_VISIBILITY(symbol.st_other) != STV_PROTECTED)
                continue;
            names.insert(strings + symbol.st_name);
        }
    }
    return names;
}

TEST(ModuleExports, ExactlyTheFourEntryPoints) {
    IsolatedHome home;
    std::set<std::string> names = definedDynamicSymbols(KADREL_MODULE_PATH);
    // The toolchain's own section markers.
    names.erase("_init");
    names.erase("_fini");
    const std::set<std::string> expected = {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                                            "DllUnregisterServer"};
    EXPECT_EQ(names, expected);
}

}  // namespace
