#!/usr/bin/env bash
# check-windows-dlls.sh BUILD_DIR: fails when an .exe of the Windows build
# imports a DLL that Windows itself does not ship (libstdc++, libwinpthread,
# zlib1 and the like must be linked in). The Wine prefixes in it (the
# suites' and the window test's) hold Wine's own programs: not looked at.
set -euo pipefail
dir=$1
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|ws2_32|iphlpapi|bcrypt|msvcrt|shlwapi|uuid|winmm|imm32|version|crypt32|secur32|ntdll|api-ms-win-.*)\.dll$'
bad=0
while IFS= read -r exe; do
  while IFS= read -r dll; do
    if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$allowed"; then
      echo "$exe needs $dll"; bad=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$dir" -name '*.exe' -not -path '*/wineprefix*/*' -not -path '*/CMakeFiles/*')
[ "$bad" -eq 0 ] && echo "Windows programs: no DLL beyond Windows' own"
exit "$bad"
