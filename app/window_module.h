// The window shell as a module of its own: everything that links GTK and
// WebKitGTK sits in a shared library beside the executable, which the
// window mode opens at run time. The command-line modes ("--check",
// "--steam-helper") then never load, map or relocate those libraries.
//
// The module exports one C function; the executable finds the module next
// to itself (never through the library search path) and calls it on the
// main thread. It does not return while the window is open.
#pragma once

namespace kestrava {

// File name of the module, in the executable's own folder.
inline constexpr char kWindowModuleFile[] = "kestrava-shell.so";
// Name and form of its entry: the window application, as run_window_app.
inline constexpr char kWindowEntryName[] = "kestrava_window_main";
using WindowEntry = int (*)(int argc, char** argv);

}  // namespace kestrava
