#!/bin/sh
# qpa-health-watch: nginx (the free one) finds a server out only by the calls it fails; this
# asks each server's GET /health every few seconds, marks "down" in nginx's upstream the ones
# that do not answer 200 (their database cannot be read, or they stop), and reloads nginx
# when that changes (docs/deploy.md). tests/appserver/tst_appserverbalanced.cpp runs it.
#   QPA_SERVERS   the servers, host:port apart by blanks (127.0.0.1:8211 127.0.0.1:8212)
#   QPA_UPSTREAM  the file the upstream block includes (/etc/nginx/qpa-upstream.conf)
#   QPA_RELOAD    how nginx is told (nginx -s reload)
#   QPA_EVERY     seconds between two rounds (2)
set -u
servers=${QPA_SERVERS:-127.0.0.1:8211 127.0.0.1:8212}
upstream=${QPA_UPSTREAM:-/etc/nginx/qpa-upstream.conf}
reload=${QPA_RELOAD:-nginx -s reload}
every=${QPA_EVERY:-2}

while :; do
    lines=$(for s in $servers; do
        if curl -fs -m 2 -o /dev/null "http://$s/health"; then
            echo "server $s max_fails=1 fail_timeout=2s;"
        else
            echo "server $s down;"
        fi
    done)
    if [ "$lines" != "$(cat "$upstream" 2>/dev/null)" ]; then
        printf '%s\n' "$lines" >"$upstream.new" && mv -f "$upstream.new" "$upstream" && $reload
    fi
    sleep "$every"
done
