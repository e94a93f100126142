#!/usr/bin/env bash
# wine_window_test.sh TAVRO_EXE SOURCE_DIR BUILD_DIR [WINE]
# The Windows program's window under Wine, on a virtual display of its own:
# tavro.exe starts in a scratch folder whose name holds Chinese characters,
# its server is set up and started from the setup dialog (a browser-side
# fetch proves it serves), a manual backup goes through the file dialog,
# 離開 asks and the answer no keeps it running, and
# the end of the session (logoff, shutdown) ends it as the confirmed close:
# the backup on exit is written. Screenshots of the main window, the server
# setup dialog, the backup dialog, the file dialog and the messages go to
# BUILD_DIR/screenshots/ for a person to look at.
set -euo pipefail
exe=$(realpath "$1")
source_dir=$(realpath "$2")
build_dir=$(realpath "$3")
wine=${4:-wine}
shots=$build_dir/screenshots
mkdir -p "$shots"

scratch=$(mktemp -d)
folder=$scratch/視窗測試
xvfb=
tavro=
export WINEPREFIX=$build_dir/wineprefix-window WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
finish() {
  [ -n "$tavro" ] && kill "$tavro" 2>/dev/null
  wineserver -k 2>/dev/null || true  # this test's own prefix only
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$scratch"
}
trap finish EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Polls a command for up to $1 seconds.
wait_for() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 4))); do
    "$@" && return 0
    sleep 0.25
  done
  return 1
}

# The display first (Xvfb names a free one): Wine's prefix is made on it.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
wait_for 30 grep -q . "$scratch/display" || fail "Xvfb did not start"
export DISPLAY=:$(cat "$scratch/display")

# A prefix of the test's own, made once and kept in the build folder:
# - Windows offices have a Traditional-Chinese font; this one gets Debian's
#   Ming face under the name PMingLiU, and Windows' font linking for the
#   system's own captions;
# - no window manager runs here, so Wine draws the frames itself;
# - the "open" verb's browser is /bin/true.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1
  # Wine 8 from Debian does not load fonts-wine's faces by itself: without
  # Marlett its caption buttons show letters. Its Tahoma stays out: with it,
  # the captions lose their Chinese.
  cp /usr/share/fonts/truetype/arphic/uming.ttc /usr/share/wine/fonts/marlett.ttf \
    "$WINEPREFIX/drive_c/windows/Fonts/"
  "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v PMingLiU /d 'AR PL UMing TW' /f >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
    /t REG_MULTI_SZ /d 'uming.ttc,AR PL UMing TW' /f >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d true /f >/dev/null 2>&1
  wineserver --wait
fi

mkdir -p "$folder"
cp -r "$source_dir/www/." "$folder/"
cd "$folder"
"$wine" "$exe" >"$scratch/out.txt" 2>&1 &
tavro=$!

window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
shown() { [ -n "$(window_named "$1")" ]; }
gone() { ! shown "$1"; }
shot() {
  sleep 1  # the window finishes drawing
  import -window root "$shots/$1"
}
# Clicks at x,y inside the window with this caption.
click() {
  xdotool mousemove --window "$(window_named "$1")" "$2" "$3" click 1
}

wait_for 120 shown 網上產品目錄系統 || fail "no main window; the program said: $(cat "$scratch/out.txt")"
wait_for 60 test -s "$folder/Brakvellion.mem" || fail "no database"
sleep 3  # the start-up's log lines
shot wine-window-main.png

# The buttons sit below Wine's caption bar, at the top left of the window.
button_y=43
port=$(shuf -i 20000-60000 -n 1)
while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done

click 網上產品目錄系統 70 $button_y
wait_for 30 shown 伺服器設定 || fail "no server setup dialog"
shot wine-window-server-setup.png
# Keys go to the window Wine made active, the one last shown. The port's
# text is selected when the dialog opens: typing replaces it.
xdotool type "$port"
xdotool key F4
wait_for 30 gone 伺服器設定 || fail "F4 did not save the setup"
click 網上產品目錄系統 70 $button_y
wait_for 30 shown 伺服器設定 || fail "no server setup dialog the second time"
xdotool key F5
serves() { curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/" | grep -q 200; }
wait_for 60 serves || fail "the server did not answer on port $port"

# 資料庫備份: 每次離開 (the first field) ticked with the space bar; a
# manual backup through the file dialog (執行備份, four Tabs on); Esc closes
# the dialog, which stores it.
click 網上產品目錄系統 210 $button_y
wait_for 30 shown 備份 || fail "no backup dialog"
shot wine-window-backup.png
xdotool key space
xdotool key Tab Tab Tab Tab space
wait_for 30 shown 請輸入備份檔案 || fail "執行備份 did not ask for a file"
shot wine-window-backup-file.png
xdotool type week
xdotool key Return
wait_for 120 shown 信息 || fail "the backup did not end with a message"
shot wine-window-backup-done.png
xdotool key F4
wait_for 30 gone 信息 || fail "F4 did not close the message"
[ -f "$folder/week.mbf" ] || fail "no week.mbf: $(ls "$folder")"
xdotool key Escape
wait_for 30 gone 備份 || fail "Esc did not close the backup dialog"

# 離開 asks; no keeps the program.
click 網上產品目錄系統 415 $button_y
wait_for 30 shown 信息 || fail "離開 did not ask"
shot wine-window-close-question.png
xdotool key Escape
wait_for 30 gone 信息 || fail "Esc did not answer the question"
sleep 2
kill -0 "$tavro" 2>/dev/null || fail "the answer no ended the program"
serves || fail "the server stopped after the answer no"

# Logoff: the session's end is the confirmed close, with the backup on exit.
wineboot --end-session >/dev/null 2>&1 || true
wait_for 60 gone 網上產品目錄系統 || fail "the end of the session did not close the window"
status=0
wait "$tavro" || status=$?
tavro=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
[ -f "$folder/Brakvellion0.mbf" ] || fail "no backup on exit: $(ls "$folder")"
echo "window under Wine: screenshots in $shots"
