// Showing or hiding a dialog item: through the host when it has the
// function and the caller's version parameter is newer than 0x0B01FFFF,
// otherwise through the window system.
#include "binding/hostcalls.h"

// Hosts up to that version lack a working OX_ShowHideDlgItem.
constexpr uint32_t OX_SHOWHIDE_HOST_AFTER = 0x0B01FFFFu;

extern "C" void OX_CDECL OX_ShowHideDlgItem(void* dialog, int32_t item, int16_t show, uint32_t version) {
    // Bind first, whatever path this call takes: like every wrapper, this one
    // fixes its host function at its first call, so a host module or function
    // that turns up later is never seen.
    const auto hostFunction = oxbind::OX_ShowHideDlgItem::bound();
    if (version > OX_SHOWHIDE_HOST_AFTER && hostFunction != nullptr) {
        oxbind::OX_ShowHideDlgItem::call(dialog, item, show, version);
        return;
    }
    HWND window = GetDlgItem(static_cast<HWND>(dialog), item);
    ShowWindow(window, show != 0 ? SW_SHOWNORMAL : SW_HIDE);
}
