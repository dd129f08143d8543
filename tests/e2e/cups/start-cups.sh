#!/usr/bin/env bash
# Starts a CUPS daemon of our own in folder $1 with one PDF queue, without touching the system's
# printing: its own configuration, spool, logs and socket, all under $1.
#   start-cups.sh DIR [QUEUE]   prints "CUPS_SERVER=DIR/cups.sock" and the PDF output folder
# Output PDFs land in DIR/out. Stop it with: kill "$(cat DIR/cupsd.pid)"
# cups-pdf reads its settings only from /etc/cups, so the queue's instance file
# /etc/cups/cups-pdf-<QUEUE>.conf is written for the run and removed by stop-cups.sh.
set -euo pipefail
dir=$(realpath -m "$1")
queue=${2:-kestrix-pdf-$$}
mkdir -p "$dir"/{root/ppd,spool,cache,state,log,tmp,out}
# The filters run as lp and the backend as root; both need to reach the spool and the output.
chmod 0755 "$dir" "$dir/root"
chown root:lp "$dir"/{spool,tmp,cache,state}
chmod 0770 "$dir"/{spool,tmp,cache,state}
chmod 0777 "$dir/out"

cat >"$dir/root/cups-files.conf" <<CONF
ServerRoot $dir/root
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
User lp
Group lp
SystemGroup root
FileDevice No
CONF

cat >"$dir/root/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel debug
Browsing No
WebInterface No
DefaultAuthType None
MaxJobs 100
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF

cat >"/etc/cups/cups-pdf-$queue.conf" <<CONF
Out $dir/out
AnonDirName $dir/out
Spool $dir/tmp
Label 0
TitlePref 0
UserUMask 0000
AnonUMask 0000
LogType 7
CONF
echo "$queue" >"$dir/queue"

/usr/sbin/cupsd -f -c "$dir/root/cupsd.conf" -s "$dir/root/cups-files.conf" \
    >"$dir/log/cupsd.out" 2>&1 &
echo $! >"$dir/cupsd.pid"

export CUPS_SERVER="$dir/cups.sock"
for _ in $(seq 100); do
    [ -S "$CUPS_SERVER" ] && lpstat -r >/dev/null 2>&1 && break
    sleep 0.1
done
if ! lpstat -r >/dev/null 2>&1; then
    echo "the CUPS daemon did not start; its log:" >&2
    cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
    exit 1
fi
lpadmin -p "$queue" -E -v "cups-pdf:/$queue" -P /usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd
lpadmin -d "$queue"
echo "CUPS_SERVER=$CUPS_SERVER"
echo "QUEUE=$queue"
echo "OUT=$dir/out"
