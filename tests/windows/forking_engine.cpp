// A stand-in engine for the stop paths: it starts a copy of itself and writes both process IDs to the file
// named after "--pid-file" (the runner's own engine arguments come first and are ignored). Both end by
// themselves after a minute, so a failed test leaves nothing behind for long.
#include <windows.h>

#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::string pid_file;
    bool copy = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pid-file" && i + 1 < argc) pid_file = argv[++i];
        if (arg == "--copy") copy = true;
    }
    if (!copy) {
        // The runner assigns the engine to its job right after the launch: the copy is started inside it.
        Sleep(1000);
        std::wstring self(32768, L'\0');
        self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
        std::wstring command = L"\"" + self + L"\" --copy";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return 3;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        const std::string partial = pid_file + ".part";
        {
            std::ofstream out(partial);
            out << GetCurrentProcessId() << ' ' << info.dwProcessId << '\n';
        }
        MoveFileExA(partial.c_str(), pid_file.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    Sleep(60000);
    return 0;
}
