// Test control of the native Win32 stand-in (not built on Windows).
//
// Modules: a test presents modules by name ("ORVANE.EXE", "ORVDEMO.EXE",
// or none) with any subset of named functions; GetModuleHandleA and
// GetProcAddress answer from this table and count every lookup.
// Module names compare case-insensitively, as on Windows.
//
// Captures: every message box, every console and window call is appended to
// one ordered log, so that the order of the console set-up can be checked;
// text written to the console is also collected as one string.
#pragma once

#ifndef _WIN32

#include <string>
#include <vector>

#include "platform/win32.h"

namespace standin {

// Presents a module as loaded; answers its handle (the same one when the
// name is already present).
HMODULE loadModule(const std::string& name);
// Adds or replaces a named function of a presented module.
void addFunction(HMODULE module, const std::string& name, FARPROC function);
// Removes every module (handles kept by the library then point nowhere
// meaningful; use only between library lifetimes or before the first lookup).
void unloadAll();

// Lookups made so far: GetModuleHandleA calls for that module name, and
// GetProcAddress calls for that function name (found or not).
int moduleLookups(const std::string& moduleName);
int procLookups(const std::string& procName);

struct MessageBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

// One entry per Win32 call of the diagnostics and window families, e.g.
// "AllocConsole", "SetConsoleTitleA(Orvane PDK Framework Console)",
// "Sleep(40)", "FindWindowA(null,Orvane PDK Framework Console)",
// "SetWindowPos(console,1,0,0,0,0,3)", "GetStdHandle(-11)",
// "WriteConsoleA(stdout,5)", "MessageBoxA", "GetDlgItem(dialog,7)",
// "ShowWindow(item,1)".
const std::vector<std::string>& calls();
const std::vector<MessageBox>& messageBoxes();
// Everything written with WriteConsoleA, concatenated.
const std::string& consoleText();
void clearCaptures();

// Behaviour switches for failure paths.
void setAllocConsoleSucceeds(bool succeeds);
void setConsoleWindowFindable(bool findable);

// Window handles the stand-in hands out: the console window, the standard
// output handle, and the item window of GetDlgItem (one per dialog/item
// pair, named "item" in the log).
HWND consoleWindow();
HANDLE stdOutput();

}  // namespace standin

#endif
