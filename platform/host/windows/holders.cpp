// Windows's sharing mode refuses the open of a file another program writes, so there is nothing
// to look for after an open; which program refused it, the Restart Manager tells.
#include "platform/host/holders.h"

#include <windows.h>
// After windows.h, which it needs.
#include <restartmanager.h>

#include <algorithm>

#include "platform/host/windows/wide.h"

namespace host {

std::vector<Holder> writers_of(const FileIdentity&) { return {}; }

namespace {

// rstrtmgr.dll, from the system's own folder only, so that no DLL beside a game's image is
// loaded in its place; taken when first needed, as every Windows since Vista has it.
struct RestartManager {
  decltype(&RmStartSession) start = nullptr;
  decltype(&RmRegisterResources) add = nullptr;
  decltype(&RmGetList) list = nullptr;
  decltype(&RmEndSession) end = nullptr;

  RestartManager() {
    HMODULE dll = LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) return;
    start = reinterpret_cast<decltype(start)>(
        reinterpret_cast<void*>(GetProcAddress(dll, "RmStartSession")));
    add = reinterpret_cast<decltype(add)>(
        reinterpret_cast<void*>(GetProcAddress(dll, "RmRegisterResources")));
    list =
        reinterpret_cast<decltype(list)>(reinterpret_cast<void*>(GetProcAddress(dll, "RmGetList")));
    end = reinterpret_cast<decltype(end)>(
        reinterpret_cast<void*>(GetProcAddress(dll, "RmEndSession")));
  }
  bool usable() const { return start && add && list && end; }
};

// A name in printable ASCII, as the POSIX host gives it: anything else would reach the screen's
// Shift JIS line.
std::string printable_ascii(const wchar_t* name) {
  std::string out;
  for (; *name != 0; ++name) out += *name >= 0x20 && *name < 0x7F ? static_cast<char>(*name) : '?';
  return out;
}

// The program's file name ("np21w.exe"), as the POSIX host names a process by its command; the
// Restart Manager's own name for it where the process cannot be asked, or is no longer the one
// listed (its id taken again since).
std::string program_name(const RM_PROCESS_INFO& p) {
  std::string name = printable_ascii(p.strAppName);
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.Process.dwProcessId);
  if (h == nullptr) return name;
  FILETIME created, exited, kernel, user;
  WCHAR path[4 * MAX_PATH];
  DWORD size = sizeof path / sizeof path[0];
  if (GetProcessTimes(h, &created, &exited, &kernel, &user) &&
      CompareFileTime(&created, &p.Process.ProcessStartTime) == 0 &&
      QueryFullProcessImageNameW(h, 0, path, &size)) {
    const WCHAR* base = path;
    for (const WCHAR* c = path; *c != 0; ++c)
      if (*c == L'\\' || *c == L'/') base = c + 1;
    name = printable_ascii(base);
  }
  CloseHandle(h);
  return name;
}

}  // namespace

std::vector<Holder> sharers_of(const std::string& path) {
  static const RestartManager rm;
  std::vector<Holder> found;
  if (!rm.usable()) return found;
  DWORD session;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (rm.start(&session, 0, key) != ERROR_SUCCESS) return found;
  std::wstring file = wide(path);
  LPCWSTR files[] = {file.c_str()};
  UINT needed = 0, count = 0;
  DWORD reasons = 0;
  std::vector<RM_PROCESS_INFO> info;
  if (rm.add(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    // Asked again while the list grows between the two calls.
    DWORD result = rm.list(session, &needed, &count, nullptr, &reasons);
    for (int tries = 0; result == ERROR_MORE_DATA && tries < 3; ++tries) {
      info.resize(needed);
      count = needed;
      result = rm.list(session, &needed, &count, info.data(), &reasons);
    }
    if (result != ERROR_SUCCESS) count = 0;
  }
  rm.end(session);
  DWORD self = GetCurrentProcessId();
  for (UINT i = 0; i < count && i < info.size(); ++i) {
    if (info[i].Process.dwProcessId == self) continue;
    found.push_back(Holder{static_cast<long>(info[i].Process.dwProcessId), program_name(info[i])});
  }
  std::sort(found.begin(), found.end(),
            [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
  return found;
}

}  // namespace host
