// A library lifetime in which the host module appears only after the first
// wrapper call: it is never seen. The module is presented natively through
// the platform stand-in, and on Windows as a DLL file named ORVANE.EXE that
// the test loads itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/latehost.h"
#ifdef _WIN32
#include "platform/win32.h"
#else
#include "platform/standin.h"
#endif

namespace {

const uint32_t V = PDK_VERSION_PARAMETER;

// Loads the late module; answers the number of calls it has received so far.
class LateModule {
public:
    void present() {
#ifdef _WIN32
        char path[MAX_PATH];
        std::string exe(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
        const std::string file = exe.substr(0, exe.find_last_of("\\/") + 1) + "module\\ORVANE.EXE";
        _module = LoadLibraryA(file.c_str());
        ASSERT_NE(_module, nullptr) << "cannot load " << file;
        _calls = reinterpret_cast<int32_t(OX_CDECL*)()>(
            reinterpret_cast<void*>(GetProcAddress(_module, "LateHost_Calls")));
        ASSERT_NE(_calls, nullptr);
#else
        _module = standin::loadModule("ORVANE.EXE");
        standin::addFunction(_module, "OX_ShowHideDlgItem", reinterpret_cast<FARPROC>(&LateHost_OX_ShowHideDlgItem));
        standin::addFunction(_module, "OX_GetMaxLayers", reinterpret_cast<FARPROC>(&LateHost_OX_GetMaxLayers));
        standin::addFunction(_module, "OX_GetShowLayer", reinterpret_cast<FARPROC>(&LateHost_OX_GetShowLayer));
        _calls = &LateHost_Calls;
#endif
    }
    HMODULE handle() const { return _module; }
    int32_t calls() const { return _calls ? _calls() : 0; }

private:
    HMODULE _module = nullptr;
    int32_t(OX_CDECL* _calls)() = nullptr;
};

}  // namespace

// The first call of the dialog wrapper takes the window-system path (its
// version parameter is too old for the host function), yet it is the
// wrapper's first call all the same: it looks the host up then, finds no
// module, and keeps that answer.
TEST(LateHost, AModuleLoadedAfterTheFirstCallStaysUnbound) {
#ifndef _WIN32
    standin::clearCaptures();
#endif
    OX_ShowHideDlgItem(nullptr, 5, 1, 0x0B01FFFFu);
#ifndef _WIN32
    EXPECT_EQ(standin::moduleLookups("ORVANE.EXE"), 1) << "the first call looks the host up";
    EXPECT_EQ(standin::moduleLookups("ORVDEMO.EXE"), 1);
    EXPECT_EQ(standin::calls(), (std::vector<std::string>{"GetDlgItem(null,5)", "ShowWindow(item5,1)"}));
    standin::clearCaptures();
#endif

    LateModule late;
    late.present();
    ASSERT_NE(late.handle(), nullptr);
    EXPECT_EQ(GetModuleHandleA("ORVANE.EXE"), late.handle()) << "the module is there now";

    // Now a version parameter for which the host function would be used.
    OX_ShowHideDlgItem(nullptr, 5, 0, V);
    EXPECT_EQ(late.calls(), 0) << "the dialog call reached the late module";
#ifndef _WIN32
    EXPECT_EQ(standin::calls(), (std::vector<std::string>{"GetDlgItem(null,5)", "ShowWindow(item5,0)"}));
#endif
    EXPECT_EQ(GetOrvaneHandle(), nullptr);
    EXPECT_EQ(OX_GetMaxLayers(V), 4);
    EXPECT_EQ(OX_GetShowLayer(0, V), 0) << "a function first called now is not found either";
    EXPECT_EQ(late.calls(), 0);
#ifndef _WIN32
    EXPECT_EQ(standin::moduleLookups("ORVANE.EXE"), 2);  // the library's one and the test's one
    EXPECT_EQ(standin::procLookups("OX_ShowHideDlgItem"), 0);
    EXPECT_EQ(standin::procLookups("OX_GetMaxLayers"), 0);
#endif
}
