#include <objbase.h>
#include <windows.h>

#include <shellapi.h>

#include <algorithm>

#include "shellopen.h"
#include "widetext.h"

namespace {

bool isUrl(const std::string& target) { return target.find("://") != std::string::npos; }

}  // namespace

// Windows always has its desktop where a user runs the program.
bool graphicalDisplayPresent() { return true; }

bool shellOpen(const std::string& target) {
  std::wstring wide = toWide(target);
  if (!isUrl(target)) {
    std::replace(wide.begin(), wide.end(), L'/', L'\\');  // a file: the Windows way
  }
  // The handler of the verb may be a shell extension, which wants COM.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
  if (SUCCEEDED(com)) {
    CoUninitialize();
  }
  // ShellExecuteW reports success as a value above 32.
  return reinterpret_cast<INT_PTR>(result) > 32;
}
