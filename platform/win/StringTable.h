// The string table of a module: how resource modules (and a host program that keeps
// texts of its own) give LoadStringA their texts on this machine.
//
// A module with a string table exports one C function, ModuleStringTableLookup, that
// returns the text with a given identifier (a terminated narrow string that lives as long
// as the module is loaded) or null when the table has no such string. A shared library
// exports it simply by defining it after including this header. A host program must
// also put it in its dynamic symbol table, for example by linking with
// -Wl,--export-dynamic-symbol=ModuleStringTableLookup; without that, LoadStringA with a
// null module finds no table.
#pragma once

// Name under which LoadStringA looks the lookup up.
#define MODULE_STRING_TABLE_SYMBOL "ModuleStringTableLookup"

// [any thread] Text of string `id`, or null when the table has none.
extern "C" __attribute__((visibility("default"))) const char* ModuleStringTableLookup(unsigned id);

using ModuleStringTableLookupFunction = const char* (*)(unsigned id);
