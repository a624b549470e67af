// Built into zqkeepline.dll only, so that it never takes the place of a
// test runner's main.
#include <windows.h>

#include "framework/core/freelist.h"

// Nothing calls it.
int main() { return 0; }

// When the host unloads the plug-in (FreeLibrary), the blocks that the
// framework's free lists keep go back to the process heap, so that a host
// that loads and unloads the plug-in repeatedly does not pile them up.
// When the whole process ends (reserved non-null) there is nothing to gain.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) OCReleaseFreeLists();
    return TRUE;
}
