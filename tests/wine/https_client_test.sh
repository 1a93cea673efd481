#!/usr/bin/env bash
# The Windows HTTP client (WinHTTP) against a local HTTPS service under Wine:
# refused while the service's authority is unknown, answered once it is among
# the current user's trusted roots. The service is Python's, with a test
# authority made by openssl for this run.
#
# https_client_test.sh ZUVO_HTTPS_PROBE_EXE   (in the Wine environment of scripts/wine_env.sh)
set -uo pipefail
probe="$1"
work="$(mktemp -d)"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
die() { echo "https_client_test: $*" >&2; exit 1; }
cd "$work" || exit 1

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=ZUVO Test Authority $$" \
  -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1 || die "no test authority"
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr \
  >/dev/null 2>&1 || die "no server key"
printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile ext.cnf -out server.pem >/dev/null 2>&1 || die "no server certificate"

mkdir -p site && printf 'hello from the test service' >site/hello.txt
python3 - >port 2>server.log <<'PY' &
import http.server, ssl, socketserver, os, sys, functools
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory="site")
httpd = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain("server.pem", "server.key")
# Wine 8's secure channel stops at TLS 1.2.
context.maximum_version = ssl.TLSVersion.TLSv1_2
httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
print(httpd.server_address[1], flush=True)
httpd.serve_forever()
PY
server_pid=$!
for ((i = 0; i < 50; ++i)); do [[ -s port ]] && break; sleep 0.1; done
port="$(cat port)"
[[ -n "$port" ]] || die "the test service did not start: $(cat server.log)"

ca="$(winepath -w "$work/ca.pem" 2>/dev/null)"
url="https://127.0.0.1:$port/hello.txt"
wine "$probe" untrusted "$ca" "$url" </dev/null 2>/dev/null | tr -d '\r'
[[ ${PIPESTATUS[0]} -eq 0 ]] || die "a service of an unknown authority was answered"
out="$(wine "$probe" trusted "$ca" "$url" </dev/null 2>/dev/null | tr -d '\r')"
echo "$out"
grep -qx "trusted: 200 hello from the test service" <<<"$out" || die "no answer once trusted"
echo "https_client_test: refused untrusted, fetched once trusted"
