#pragma once

#include <string>
#include <vector>

namespace zelvar {

// The program is started through a small launcher, bin/zelvar, which hands a later launch over
// to the running instance by itself and otherwise executes the program proper,
// lib/zelvar/zelvar-app, with the same arguments. The launcher tells the program its own
// canonical path in this variable, so that the program names bin/zelvar wherever it names
// itself (a restart, its bundle, its desktop entry and login item).
inline constexpr const char* kEntryPointVariable = "ZELVAR_ENTRY_POINT";

// The entry point the launcher passed, removed from the environment so that the processes the
// program starts never inherit it. Empty when the program was started without the launcher, and
// when the variable names anything but this program's own launcher (see verified_entry_point):
// the program then names itself. Call it first thing in main, before any thread exists.
std::string take_entry_point();

// Where the launcher at `launcher` (a canonical path) looks for the program, in order: the
// installed layout, <prefix>/lib/zelvar/zelvar-app for <prefix>/bin/zelvar, then zelvar-app
// beside the launcher, as the build folder holds it.
std::vector<std::string> program_candidates(const std::string& launcher);

// The canonical path of `claimed` when it is an executable file and a launcher of the program
// `self` (a canonical path): the program it would run, the first of program_candidates that
// can be executed, is `self` once made canonical. Empty otherwise: a launcher of another copy
// of the program, or anything else, is not this program's entry point.
std::string verified_entry_point(const std::string& claimed, const std::string& self);

// The canonical path of the running executable; empty when the system cannot tell.
std::string canonical_self();

}  // namespace zelvar
