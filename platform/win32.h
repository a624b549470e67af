// The Win32 calls the library makes, and nothing more.
//
// On Windows this is <windows.h>. Everywhere else the same names are
// declared here and implemented by the stand-in in platform/standin.cpp,
// which keeps a table of "loaded" modules and captures message boxes,
// console output and window calls so that tests can read them back
// (see platform/standin.h).
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else

#include <cstdint>

struct StandinModule;
struct StandinWindow;

typedef StandinModule* HMODULE;
typedef StandinWindow* HWND;
typedef void* HANDLE;
typedef int BOOL;
typedef unsigned long DWORD;
typedef unsigned int UINT;
typedef const char* LPCSTR;
// A looked-up function: callers cast it to the function's real type.
typedef void (*FARPROC)();

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define MB_OK 0x00000000u
#define HWND_BOTTOM ((HWND)1)
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SW_HIDE 0
#define SW_SHOWNORMAL 1

HMODULE GetModuleHandleA(LPCSTR moduleName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
BOOL AllocConsole();
BOOL SetConsoleTitleA(LPCSTR title);
void Sleep(DWORD milliseconds);
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
HANDLE GetStdHandle(DWORD which);
BOOL WriteConsoleA(HANDLE console, const void* buffer, DWORD count, DWORD* written, void* reserved);
HWND GetDlgItem(HWND dialog, int item);
BOOL ShowWindow(HWND window, int command);

#endif
