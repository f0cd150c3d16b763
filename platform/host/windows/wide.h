// UTF-8, the text of every layer above the host, to and from the UTF-16 that Windows's calls take.
#pragma once

#include <windows.h>

#include <string>

namespace host {

inline std::wstring wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
  w.resize(w.size() - 1);
  return w;
}

inline std::string narrow(const wchar_t* text, UINT cp = CP_UTF8) {
  int n = WideCharToMultiByte(cp, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  WideCharToMultiByte(cp, 0, text, -1, s.data(), n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

}  // namespace host
