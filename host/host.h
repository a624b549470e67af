// The host stand-in: an in-memory Orvane program that answers the
// library's host calls as the real host would.
//
// A test makes a Host (by hand or with HostBuilder), makes it current with
// a HostScope, and lets the library call. The exported host functions
// (host/exports.h) are fixed free functions that forward to the current
// Host, because the library keeps the function pointers that it bound for
// its whole lifetime. Every call is recorded with its raw 32-bit arguments
// (the version parameter included) unless recording is switched off.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/hostabi.h"
#include "host/frames.h"
#include "host/records.h"

namespace orvhost {

// One id per host function, in table order.
enum class Fn : int {
#define OX_FN(name, ...) name,
#include "binding/hostfunctions.inc"
#undef OX_FN
    Count
};
constexpr int FN_COUNT = static_cast<int>(Fn::Count);

// The host export name of a function ("OX_GetMaxLayers").
const char* fnName(Fn fn);
// The function of an export name; nullopt for a name the host lacks.
std::optional<Fn> fnByName(const std::string& name);

struct Call {
    Fn fn;
    std::vector<uint32_t> args;  // raw, in order; the version parameter last; a double as two words, low first
};

struct Staff {
    int16_t number;  // the staff ("instrument") number that entries report
};

// One instrument list: staff numbers in slot order (slot 1 first), with an
// index from staff number to its first slot, so that a lookup takes the
// same time on a score of a thousand staves as on one of two.
//
// Rationale: the list is changed only through assignment and push_back,
// which keep the index in step; elements are read-only from outside, so no
// change can slip past it. The answers are those of a scan from slot 1:
// the first slot that holds the staff, 0 when none does.
class InstrumentList {
public:
    InstrumentList() = default;
    InstrumentList(std::vector<int16_t> staves) { *this = std::move(staves); }
    InstrumentList& operator=(std::vector<int16_t> staves);

    void push_back(int16_t staff);
    void clear() { *this = std::vector<int16_t>(); }

    size_t size() const { return _staves.size(); }
    bool empty() const { return _staves.empty(); }
    int16_t operator[](size_t index) const { return _staves[index]; }
    std::vector<int16_t>::const_iterator begin() const { return _staves.begin(); }
    std::vector<int16_t>::const_iterator end() const { return _staves.end(); }
    const std::vector<int16_t>& staves() const { return _staves; }

    // The index (from 0) of the first slot holding staff, or -1.
    long firstIndexOf(int16_t staff) const;

private:
    std::vector<int16_t> _staves;
    // staff number -> index of its first slot; every staff of _staves has
    // exactly one entry, and no other staff has one.
    std::unordered_map<int16_t, size_t> _first;
};

struct Document {
    int16_t number = 1;
    std::vector<Staff> staves;
    // Instrument lists: for each list, the staff numbers in slot order.
    // Slots are counted from 1; list 0 is the score's list.
    std::map<uint16_t, InstrumentList> instrumentLists;
    bool dirty = false;
};

struct LayoutCall {
    int16_t page;
    int16_t flag;
};

class Host {
public:
    using Behaviour = std::function<uint32_t(Host&, const uint32_t* args)>;

    Host();
    virtual ~Host() = default;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Entry point of every exported host function.
    uint32_t invoke(Fn fn, const uint32_t* args, int count);

    // A raw 32-bit answer that replaces the behaviour of a function (for a
    // 16-bit result, the bits above 16 reach the library as set here).
    void setAnswer(Fn fn, uint32_t raw) { _answers[static_cast<int>(fn)] = raw; }
    void clearAnswer(Fn fn) { _answers[static_cast<int>(fn)].reset(); }
    // Replaces the built-in behaviour of a function.
    void setBehaviour(Fn fn, Behaviour behaviour) { _behaviours[static_cast<int>(fn)] = std::move(behaviour); }

    // The record of calls.
    void setRecording(bool on) { _recording = on; }
    const std::vector<Call>& calls() const { return _calls; }
    std::vector<Call> callsTo(Fn fn) const;
    int countCalls(Fn fn) const;
    void clearCalls() { _calls.clear(); }
    // Every call the host received, counted also while recording is off.
    uint64_t totalCalls() const { return _totalCalls; }

    // Documents. Numbers are the host's; the current one answers
    // OX_GetCurrentTavricDocument.
    Document& addDocument(int16_t number);
    Document* document(int16_t number);
    Document* currentDocument() { return document(_currentDocument); }
    int16_t currentDocumentNumber() const { return _currentDocument; }
    void setCurrentDocument(int16_t number) { _currentDocument = number; }
    const std::vector<Document>& documents() const { return _documents; }

    // Staves of the current document, by slot of an instrument list.
    int16_t slotToStaff(int16_t slot, uint16_t list);
    int16_t staffToSlot(int16_t staff, uint16_t list);

    // Layers: how many there are per staff and measure, and which are shown.
    void setMaxLayers(int16_t count);
    int16_t maxLayers() const { return _maxLayers; }
    void setLayerShown(int layer, bool shown);
    bool layerShown(int layer) const;

    // Fonts by number.
    void setFont(int16_t number, const std::string& name) { _fonts[number] = name; }
    const std::map<int16_t, std::string>& fonts() const { return _fonts; }

    // Frames of entries per staff, measure and layer, and their accounting.
    FrameStore& frames() { return _frames; }

    // Records under tag and data ID, and every record call as it arrived.
    RecordStore& records() { return _records; }
    const std::vector<RecordCall>& recordCalls() const { return _recordCalls; }
    void clearRecordCalls() { _recordCalls.clear(); }

    // What the host showed and did for the library.
    const std::vector<std::string>& alerts() const { return _alerts; }
    const std::vector<LayoutCall>& layoutCalls() const { return _layoutCalls; }

protected:
    // Built-in behaviours; later parts of the stand-in add theirs here.
    void installCoreBehaviours();
    void installRecordBehaviours();
    void installFrameBehaviours();  // host/frames.cpp

private:
    std::vector<Call> _calls;
    bool _recording = true;
    uint64_t _totalCalls = 0;
    std::optional<uint32_t> _answers[FN_COUNT];
    Behaviour _behaviours[FN_COUNT];

    std::vector<Document> _documents;
    int16_t _currentDocument = 0;
    int16_t _maxLayers = 4;
    std::vector<bool> _layerShown;
    std::map<int16_t, std::string> _fonts;
    std::vector<std::string> _alerts;
    std::vector<LayoutCall> _layoutCalls;
    RecordStore _records;
    std::vector<RecordCall> _recordCalls;
    FrameStore _frames{*this};
};

// The host that the exported functions forward to; null when none is set,
// in which case every host function answers 0 and records nothing.
Host* current();
void setCurrent(Host* host);

// Makes a host current for a scope and restores the previous one after.
class HostScope {
public:
    explicit HostScope(Host& host) : _previous(current()) { setCurrent(&host); }
    ~HostScope() { setCurrent(_previous); }
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;

private:
    Host* _previous;
};

// Helpers for behaviours: the raw value of an argument as a typed value.
inline int16_t argI16(uint32_t raw) { return static_cast<int16_t>(raw); }
inline uint16_t argU16(uint32_t raw) { return static_cast<uint16_t>(raw); }
template <class T> inline T* argPtr(uint32_t raw) { return reinterpret_cast<T*>(static_cast<uintptr_t>(raw)); }

}  // namespace orvhost
