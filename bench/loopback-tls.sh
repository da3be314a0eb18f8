# Sourced by the benchmarks that talk to a loopback HTTPS server.

# Makes the scratch folder $scratch inside the folder given ($TMPDIR or /tmp by default), with a
# throw-away CA (ca.pem) and a server certificate for 127.0.0.1 (server.pem, server.key) made now;
# at exit the server started by start_loopback_server is stopped and the folder removed.
make_loopback_scratch() {
  scratch=$(mktemp -d "${1:-${TMPDIR:-/tmp}}/loopback.XXXXXX")
  server_pid=
  trap 'stop_loopback_bench' EXIT
  (
    cd "$scratch"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj /CN=bench-ca -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr -subj /CN=localhost
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile server.ext
  ) >/dev/null 2>&1
}

stop_loopback_bench() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$scratch"
}

# Starts the server command given with the scratch certificate and key as its first arguments and
# sets $port to the port it prints on its first line.
start_loopback_server() {
  local server=$1
  shift
  coproc SERVER { exec "$server" "$scratch/server.pem" "$scratch/server.key" "$@"; }
  server_pid=$SERVER_PID
  read -r port <&"${SERVER[0]}"
}
