#!/usr/bin/env bash
# Builds the qupdate-relay Debian package with cpack and checks what a vendor
# installs: the files with their modes and owners, the conffiles, the
# control fields and maintainer scripts, the systemd units (systemd-analyze
# verify plus the hardening keys), and that the example settings refuse to
# start until configured.
# usage: relay_package_test.sh CPACK CPACK_CONFIG
set -uo pipefail
cpack=$1 config=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! "$cpack" --config "$config" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
deb=$(ls "$work"/out/qupdate-relay_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { echo "FAIL: no qupdate-relay_*.deb in $work/out" >&2; exit 1; }

# --- control fields ---------------------------------------------------------
[ "$(dpkg-deb -f "$deb" Package)" = qupdate-relay ] || fail "Package is not qupdate-relay"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture"
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -e 's/^ *//' -e 's/ .*//')
for package in kcptun adduser libc6 libstdc++6; do
  grep -qx "$package" <<<"$depends" || fail "Depends lacks $package (has: $(dpkg-deb -f "$deb" Depends))"
done

# --- files: exactly these, with these modes and owners ----------------------
expected="-rw------- root/root ./etc/qupdate-relay/kcptun.env
-rw------- root/root ./etc/qupdate-relay/relay_server.ini
-rw-r--r-- root/root ./usr/lib/systemd/system/qupdate-relay-kcptun.service
-rw-r--r-- root/root ./usr/lib/systemd/system/qupdate-relay.service
-rwxr-xr-x root/root ./usr/sbin/qupdate-relay"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort)
[ "$actual" = "$expected" ] || fail "package files differ:
$(diff <(echo "$expected") <(echo "$actual"))"
stray_dirs=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") {print}')
[ -z "$stray_dirs" ] || fail "folders not 0755 root:root: $stray_dirs"

# --- conffiles and maintainer scripts ---------------------------------------
dpkg-deb -e "$deb" "$work/control"
conffiles=$(sort "$work/control/conffiles" 2>/dev/null)
[ "$conffiles" = "$(printf '%s\n' /etc/qupdate-relay/kcptun.env /etc/qupdate-relay/relay_server.ini)" ] ||
  fail "conffiles: $conffiles"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || { fail "$script missing or not executable"; continue; }
  sh -n "$work/control/$script" || fail "$script: syntax error"
done

# --- unit files -------------------------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root"
units=$root/usr/lib/systemd/system
relay_unit=$units/qupdate-relay.service
kcp_unit=$units/qupdate-relay-kcptun.service
settings=$root/etc/qupdate-relay/relay_server.ini

# Every value a key has in the [Service] section, one a line.
service_values() {
  awk -v key="$2" '/^\[/ {in_service = ($0 == "[Service]")} in_service && index($0, key "=") == 1 {
    print substr($0, length(key) + 2)}' "$1"
}
expect_key() {  # unit key value
  grep -qxF -- "$3" <<<"$(service_values "$1" "$2")" || fail "$(basename "$1"): want $2=$3"
}

hardening="NoNewPrivileges=yes
ProtectSystem=strict
ProtectHome=yes
PrivateTmp=yes
PrivateDevices=yes
ProtectKernelTunables=yes
ProtectKernelModules=yes
ProtectControlGroups=yes
ProtectClock=yes
RestrictNamespaces=yes
RestrictRealtime=yes
LockPersonality=yes
MemoryDenyWriteExecute=yes
SystemCallArchitectures=native
RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX
UMask=0077
KillSignal=SIGTERM
Restart=on-failure"
for unit in "$relay_unit" "$kcp_unit"; do
  while IFS= read -r pair; do expect_key "$unit" "${pair%%=*}" "${pair#*=}"; done <<<"$hardening"
  grep -qxF "WantedBy=multi-user.target" "$unit" || fail "$(basename "$unit"): not wanted by multi-user.target"
done

# The relay server: settings from the conffile, checked before each start;
# started as root with only binding and switching user left, serving as the
# user the postinst makes.
conf=/etc/qupdate-relay/relay_server.ini
expect_key "$relay_unit" ExecStartPre "/usr/sbin/qupdate-relay --check --settings $conf"
expect_key "$relay_unit" ExecStart "/usr/sbin/qupdate-relay --settings $conf"
expect_key "$relay_unit" CapabilityBoundingSet "CAP_NET_BIND_SERVICE CAP_SETUID CAP_SETGID"
[ -z "$(service_values "$relay_unit" User)$(service_values "$relay_unit" DynamicUser)" ] ||
  fail "qupdate-relay.service: started as another user it could not read its root-only settings"
run_as=$(service_values "$relay_unit" Environment | sed -n 's/^QUPDATE_RELAY_RUN_AS=//p')
[ -n "$run_as" ] || fail "qupdate-relay.service: no QUPDATE_RELAY_RUN_AS"
grep -q "adduser .*--system.* $run_as\$" "$work/control/postinst" ||
  fail "postinst does not make the system user \"$run_as\" the unit serves as"

# Six descriptors a connection at the example's max_connections; the stop
# timeout longer than the example's drain.
max_connections=$(sed -n 's/^;max_connections=//p' "$settings")
limit=$(service_values "$relay_unit" LimitNOFILE)
number() { [[ $1 =~ ^[0-9]+$ ]]; }
number "$max_connections" && number "$limit" && [ "$limit" -ge $((6 * max_connections + 64)) ] ||
  fail "LimitNOFILE=$limit is short of six descriptors for each of $max_connections connections"
drain_ms=$(sed -n 's/^;drain_timeout_ms=//p' "$settings")
stop_s=$(service_values "$relay_unit" TimeoutStopSec)
number "$drain_ms" && number "$stop_s" && [ $((stop_s * 1000)) -gt "$drain_ms" ] ||
  fail "TimeoutStopSec=$stop_s does not outlast drain_timeout_ms=$drain_ms"

# kcptun-server: no privilege, its key from the root-only environment file
# and never on a command line.
expect_key "$kcp_unit" DynamicUser yes
expect_key "$kcp_unit" CapabilityBoundingSet ""
expect_key "$kcp_unit" EnvironmentFile /etc/qupdate-relay/kcptun.env
grep -q '^Requires=qupdate-relay.service' "$kcp_unit" || fail "kcptun unit does not require the relay server"
service_values "$kcp_unit" ExecStart | grep -q '^/usr/bin/kcptun-server ' || fail "kcptun unit: ExecStart"
if service_values "$kcp_unit" ExecStart | grep -qE -- '--key|KCPTUN_KEY'; then
  fail "kcptun unit: the key is on the command line"
fi
grep -q '^KCPTUN_KEY=.' "$root/etc/qupdate-relay/kcptun.env" && fail "kcptun.env ships a key"

# systemd's own reading of the units, with the program's path pointing at
# the unpacked copy; any remark (an unknown key, a bad value) fails.
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/verify"
  sed "s#/usr/sbin/qupdate-relay#$root/usr/sbin/qupdate-relay#g" "$relay_unit" >"$work/verify/qupdate-relay.service"
  cp "$kcp_unit" "$work/verify/"
  remarks=$(systemd-analyze verify --man=no "$work"/verify/*.service 2>&1)
  [ $? -eq 0 ] && [ -z "$remarks" ] || fail "systemd-analyze verify: $remarks"
else
  echo "systemd-analyze not installed: units checked by their keys only" >&2
fi

# --- example settings -------------------------------------------------------
program=$root/usr/sbin/qupdate-relay
# Every key the server knows (its --help) is in the example, and no other.
help_keys=$("$program" --help | awk '/^Settings/ {on = 1; next} /^[A-Z]/ {on = 0}
  on && /^  [a-z]/ {sub(/^  /, ""); sub(/  .*/, ""); gsub(/[ ,]+/, "\n"); print}' | grep . | sort)
example_keys=$(sed -n 's/^;\{0,1\}\([a-z_]*\)=.*/\1/p' "$settings" | sort -u)
[ -n "$help_keys" ] && [ "$help_keys" = "$example_keys" ] || fail "example keys differ from --help:
$(diff <(echo "$help_keys") <(echo "$example_keys"))"

# Every key commented out: nothing, a login least of all, is set on install.
set_keys=$(grep -E '^[[:space:]]*[A-Za-z_]+[[:space:]]*=' "$settings")
[ -z "$set_keys" ] || fail "example settings set keys: $set_keys"

# As installed, with the unit's run_as (nobody standing in for its user when
# root; as another user run_as must stay unset): refused for want of a login
# alone.
as_unit=()
[ "$(id -u)" -eq 0 ] && as_unit=(env QUPDATE_RELAY_RUN_AS=nobody)
output=$("${as_unit[@]}" "$program" --check --settings "$settings" 2>&1)
status=$?
[ $status -ne 0 ] && [ "$(wc -l <<<"$output")" -eq 1 ] && [[ $output == "no login configured"* ]] ||
  fail "example settings: want only the missing login, got ($status): $output"

# A copy with a login, the example destination rules, run_as and every
# documented default uncommented: accepted.
copy=$work/relay_server.ini
sed -e 's/^;\([a-z_]*=..*\)$/\1/' -e 's/^;user=$/user=relay/' -e 's/^;password=$/password=relay-secret/' "$settings" >"$copy"
[ "$(id -u)" -eq 0 ] && sed -i 's/^;run_as=$/run_as=nobody/' "$copy"
chmod 600 "$copy"
grep -q '^allowed_destinations=.' "$copy" || fail "example has no destination to uncomment"
# The TLS listener's certificate and key are the vendor's own: a pair made
# here stands in for them at the example's paths.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/relay.key" \
  -out "$work/relay.pem" -days 2 -subj /CN=relay.test >/dev/null 2>&1 || fail "cannot make a test certificate"
chmod 600 "$work/relay.key"
grep -q '^tls_certificate_file=.' "$copy" && grep -q '^tls_key_file=.' "$copy" ||
  fail "example has no TLS certificate and key to uncomment"
sed -i -e "s|^tls_certificate_file=.*|tls_certificate_file=$work/relay.pem|" \
  -e "s|^tls_key_file=.*|tls_key_file=$work/relay.key|" "$copy"
output=$("$program" --check --settings "$copy" 2>&1)
status=$?
[ $status -eq 0 ] && [ "$output" = "settings OK" ] || fail "configured copy refused ($status): $output"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "relay package OK: $(basename "$deb")"
