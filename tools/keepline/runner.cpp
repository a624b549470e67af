// keepline --dll: the win32 half. Named ORVANE.EXE, so that the plug-in
// finds its host in it, this program loads the DLL it is given as the host
// does, then serves the native tool for as long as it runs: it reads one
// request at a time from its standard input (the command, the region, the
// document), builds the host stand-in's document from it, runs the command
// and answers on its standard output with the frames that changed. It ends
// when its input ends.
//
//   ORVANE.EXE DLL
//
// DLL is a Unix path (what the tool passes), which Wine turns into the
// Windows name, or a Windows path.
//
// Exit status: 0 when its input ended, 1 when the DLL cannot be loaded or
// the stream broke, 3 when the plug-in crashed. A run that cannot be made
// (no such command, a command that answers 0, frames left loaded, entries
// saved where the document has none, a request that does not decode) is a
// failure reply, and the next request is still served.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "host/pluginapi.h"
#include "tools/keepline/hostdocument.h"
#include "tools/keepline/invoke.h"

namespace {

// A crash in the plug-in ends this process with exit code 3, not in
// Wine's debugger.
LONG WINAPI crashed(EXCEPTION_POINTERS*) {
    std::fprintf(stderr, "keepline runner: the plug-in crashed\n");
    std::fflush(stderr);
    ExitProcess(3);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "keepline runner: %s\n", message.c_str());
    return 1;
}

// Reads size bytes; false at the end of the input or on an error. got
// says how many arrived, so that an end between messages can be told from
// one inside a message.
bool readAll(HANDLE in, char* data, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        DWORD n = 0;
        const DWORD want = size - got > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size - got);
        if (!ReadFile(in, data + got, want, &n, nullptr) || n == 0) return false;
        got += n;
    }
    return true;
}

bool writeAll(HANDLE out, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        const DWORD want = bytes.size() - done > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes.size() - done);
        if (!WriteFile(out, bytes.data() + done, want, &n, nullptr) || n == 0) return false;
        done += n;
    }
    return true;
}

// The replies go to the standard output as it was at the start; from then
// on whatever the plug-in prints there goes to the standard error instead,
// so that it cannot break into a reply.
HANDLE takeStandardOutput() {
    HANDLE replies = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &replies, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    std::fflush(stdout);
    _dup2(_fileno(stderr), _fileno(stdout));
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    return replies;
}

// The program's one argument as it was given, read from the wide command
// line (the narrow one has lost every character outside the ANSI code page).
bool wideArgument(std::wstring& argument) {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr) return false;
    const bool one = count == 2;
    if (one) argument = args[1];
    LocalFree(args);
    return one;
}

// Wine's code page of Unix names: how it read the command line, in the
// locale it runs in.
constexpr UINT kUnixCodePage = 65010;

// The argument's bytes as they were on the Unix side.
std::string unixBytes(const std::wstring& text) {
    const int size = WideCharToMultiByte(kUnixCodePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(kUnixCodePage, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

// A Unix path's Windows name, from Wine, which alone knows which drive
// shows it; anything else, or outside Wine, as given.
std::wstring windowsName(const std::wstring& path) {
    if (path.empty() || path[0] != L'/') return path;
    using DosName = WCHAR*(CDECL*)(LPCSTR);
    const auto dosName = reinterpret_cast<DosName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    if (dosName == nullptr) return path;
    WCHAR* name = dosName(unixBytes(path).c_str());
    if (name == nullptr) return path;
    const std::wstring out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

}  // namespace

int main(int argc, char**) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(crashed);
    std::wstring dll;
    if (argc != 2 || !wideArgument(dll)) return fail("usage: ORVANE.EXE DLL (then requests on the standard input)");
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = takeStandardOutput();
    if (in == nullptr || in == INVALID_HANDLE_VALUE || out == nullptr) return fail("no standard input or output");

    orvhost::PluginApi api;
    std::string error;
    if (!orvhost::loadPluginFrom(windowsName(dll), unixBytes(dll), api, error)) return fail(error);

    for (;;) {
        char header[keepline::kMessageHeaderSize];
        size_t got = 0;
        if (!readAll(in, header, sizeof header, got)) {
            if (got != 0) return fail("the request stream ended inside a request");
            break;
        }
        uint32_t length = 0;
        if (!keepline::messageLength(header, keepline::MessageKind::Request, length)) return fail("not a keepline request");
        std::string payload(length, '\0');
        if (!readAll(in, &payload[0], length, got)) return fail("the request stream ended inside a request");

        keepline::RunRequest request;
        keepline::HostDocument after;
        std::string reply;
        const bool decoded = keepline::decodeRequest(payload, request, error);
        payload = std::string();
        if (decoded && keepline::runOnHostDocument(api, request.menuText, request.region, request.document, after, error)) {
            reply = keepline::encodeReply(request.document, after);
        } else {
            reply = keepline::encodeFailure(error);
        }
        if (!writeAll(out, reply)) return fail("cannot answer: the tool has gone");
    }
    api.terminate(0);
    return 0;
}
