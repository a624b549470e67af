// Helpers for tests of the text-bearing records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/ocstring.h"
#include "host/host.h"

// The text of a string handed out by a Create... operation, which must not
// be null; the string is deleted.
inline std::string take(OCString* string) {
    EXPECT_NE(string, nullptr);
    if (string == nullptr) return "<null>";
    std::unique_ptr<OCString> owned(string);
    return owned->GetCString();
}

// The bytes the host stand-in holds under tag and key; empty when none.
inline std::vector<uint8_t> storedBytes(orvhost::Host& host, uint32_t tag, const orvhost::RecordKey& key) {
    const std::vector<uint8_t>* bytes = host.records().get(tag, key);
    return bytes ? *bytes : std::vector<uint8_t>{};
}
