#!/usr/bin/env bash
# Installs what a make target needs when it is missing. As root it uses the
# system package manager; otherwise it names what is missing and fails.
# Usage: scripts/deps.sh build|check|bench|fuzz
set -eu
want=${1:-build}

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_file() { [ -e "$1" ]; }

have_cmd cmake || need+=(cmake)
have_cmd g++ || need+=(g++)
have_cmd make || need+=(make)
have_cmd pkg-config || need+=(pkg-config)
# The rule operator "match" (every target links it).
have_file /usr/include/re2/re2.h || need+=(libre2-dev)
# The interactive remote shell edits its lines with libedit.
pkg-config --exists libedit 2>/dev/null || need+=(libedit-dev)
case "$want" in
  check)
    have_file /usr/include/gtest/gtest.h || need+=(libgtest-dev)
    have_file /usr/include/gmock/gmock.h || need+=(libgmock-dev)
    have_cmd python3 || need+=(python3)
    have_cmd curl || need+=(curl)
    # Peer clients of the debug shell in the black-box tests.
    have_cmd nc || need+=(netcat-openbsd)
    have_cmd socat || need+=(socat)
    # Real proxies the network tests tunnel through.
    have_cmd microsocks || need+=(microsocks)
    have_file /usr/sbin/danted || need+=(dante-server)
    have_cmd tinyproxy || need+=(tinyproxy)
    have_cmd rsyslogd || need+=(rsyslog)
    # The installed service: its unit, user and log rotation, and the
    # terminal and user changes of the daemon tests.
    have_cmd logrotate || need+=(logrotate)
    have_cmd systemd-analyze || need+=(systemd)
    have_cmd script || need+=(bsdutils)
    have_cmd setpriv || need+=(util-linux)
    have_cmd tshark || need+=(tshark)
    have_cmd capinfos || need+=(wireshark-common)
    # The web console test parses "metrics" with the system interpreter's copy.
    /usr/bin/python3 -c 'import prometheus_client.parser' >/dev/null 2>&1 || need+=(python3-prometheus-client)
    # The metrics checked by Prometheus' own tools: promtool and a live server.
    { have_cmd promtool && have_cmd prometheus; } || need+=(prometheus)
    have_cmd chromium || need+=(chromium)
    have_cmd node || need+=(nodejs)
    have_cmd npm || need+=(npm)
    ;;
  bench)
    have_file /usr/include/benchmark/benchmark.h || need+=(libbenchmark-dev)
    have_cmd python3 || need+=(python3)
    have_file /usr/include/openssl/evp.h || need+=(libssl-dev)
    have_file /usr/include/zlib.h || need+=(zlib1g-dev)
    have_file /usr/include/spdlog/spdlog.h || need+=(libspdlog-dev)
    have_file /usr/include/microhttpd.h || need+=(libmicrohttpd-dev)
    have_cmd pkg-config || need+=(pkg-config)
    have_cmd wrk || need+=(wrk)
    # The proxy benchmark's SOCKS5 server and its peer client.
    have_cmd microsocks || need+=(microsocks)
    have_cmd curl || need+=(curl)
    have_file /usr/include/pcap.h || need+=(libpcap-dev)
    ;;
  fuzz)
    have_cmd clang++ || need+=(clang)
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
    ;;
esac

install_packages() {
  [ ${#need[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: ${need[*]} (install them, or run as root)" >&2
    exit 1
  fi
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Capture tools ask whether plain users may capture; the answer is no.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections 2>/dev/null || true
  apt-get update -qq </dev/null
  # Proxy packages start their system service on install where they can; the
  # tests run their own instances, so a refused start is fine.
  apt-get install -y -qq --no-install-recommends "${need[@]}" </dev/null
}
install_packages

# The browser tests drive Chromium through the npm package pinned in
# tests/browser/package-lock.json; it brings no browser of its own.
if [ "$want" = check ]; then
  browser_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
  if [ ! -f "$browser_dir/node_modules/playwright-core/package.json" ]; then
    echo "installing: npm playwright-core"
    npm ci --prefix "$browser_dir" --no-audit --no-fund </dev/null
  fi
fi
