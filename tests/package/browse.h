// What every fault fixture's command does around its handler: shows it
// every note entry of the region, saving each cell when save is true.
#pragma once

#include "framework/orvaneframework.h"
#include "framework/plugin.h"

template <class Handler> void BrowseWith(OCMusicRegion* region, bool save) {
    Handler handler;
    handler._saveafteriterate = save;
    OCBrowserNoteEntries browser;
    browser.ForEachInRegion(&handler, region);
}
