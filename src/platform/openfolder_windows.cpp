// Windows: Explorer shows the folder. CreateProcessW starts it without a
// shell; a detached waiter closes the handles when it ends.
#include <windows.h>

#include <string>
#include <thread>

#include "platform/openfolder.h"

namespace korbo::platform {

namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Quotes one argument by the rules CommandLineToArgvW reverses.
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  for (auto it = a.begin();; ++it) {
    size_t slashes = 0;
    while (it != a.end() && *it == L'\\') {
      ++it;
      ++slashes;
    }
    if (it == a.end()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

}  // namespace

std::vector<command> platformCandidates(const std::string& path) {
  return {{"explorer.exe", {path}}};
}

std::string osName() { return "windows"; }

// Explorer's exit status says nothing (it is 1 after showing a folder), so
// here a started program counts as opened at once.
base::Error runCommand(const std::string& name, const std::vector<std::string>& args,
                       std::chrono::milliseconds) {
  std::wstring line = quoteArg(widen(name));
  for (const std::string& a : args) line += L" " + quoteArg(widen(a));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    DWORD code = GetLastError();
    wchar_t* msg = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
    std::string text = "error " + std::to_string(code);
    if (msg) {
      int n = WideCharToMultiByte(CP_UTF8, 0, msg, -1, nullptr, 0, nullptr, nullptr);
      std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
      WideCharToMultiByte(CP_UTF8, 0, msg, -1, s.data(), n, nullptr, nullptr);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
      text = s;
      LocalFree(msg);
    }
    return base::Errorf("{}", text);
  }
  CloseHandle(pi.hThread);
  HANDLE process = pi.hProcess;
  std::thread([process] {
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }).detach();
  return {};
}

}  // namespace korbo::platform
