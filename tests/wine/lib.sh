# Helpers of the tests under wine, on top of the end-to-end tests' tmux
# helpers: the .exe run as a person would run it in a terminal.
: "${CORVANE_WINE_EXE:?the Windows corvane.exe}"
: "${CORVANE_HOST:?the POSIX corvane, for comparisons}"
: "${WINEPREFIX:?a private wine prefix}"
CORVANE=$CORVANE_HOST
. "$(dirname "$0")/../e2e/lib.sh"

WINE=${CORVANE_WINE:-wine}
# The pane's shell starts with a bare environment: wine's settings go along.
WINE_RUN="env WINEPREFIX=$WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= $WINE $CORVANE_WINE_EXE"

# The totals depend on timing; the rest of the text does not.
same_but_totals() { sed -E 's/^Total: [0-9]+ cycles in [0-9]+ ms \([0-9.]+ MIPS, MSP@[0-9.]+MHz\)/Total: <totals>/'; }
