#!/usr/bin/env bash
# Stops the daemon start-cups.sh started in folder $1 and removes the queue's instance file.
set -uo pipefail
dir=$(realpath -m "$1")
if [ -f "$dir/cupsd.pid" ]; then
    pid=$(cat "$dir/cupsd.pid")
    kill "$pid" 2>/dev/null && for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
fi
[ -f "$dir/queue" ] && rm -f "/etc/cups/cups-pdf-$(cat "$dir/queue").conf"
exit 0
