#!/bin/bash
# The page measured with Lighthouse, as a phone on a slow network sees it
# (Lighthouse's mobile preset: a mid-range phone's processor and a slow 4G
# network, simulated), in Debian's Chromium, served on the loopback address
# by the page's own server. A benchmark, not a test: it prints the scores
# and the metrics and keeps the whole report.
#
#   bench/web/lighthouse.sh [QUERY]     e.g. bench/web/lighthouse.sh '?program=trigmap'
#
# Needs the web build (cmake --preset web && cmake --build --preset web),
# chromium and npm; Lighthouse comes at the version package-lock.json pins.
# The report: build-web/lighthouse/report.json (and .html).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
page=build-web/web
[ -f "$page/index.html" ] || { echo "lighthouse.sh: no page in $page: build the web preset first" >&2; exit 1; }
command -v npm >/dev/null || { echo "lighthouse.sh: npm is missing (apt-get install npm)" >&2; exit 1; }

tools=build-web/bench-tools
if ! cmp -s bench/web/package-lock.json "$tools/node_modules/.installed-lock.json" 2>/dev/null; then
  mkdir -p "$tools"
  cp bench/web/package.json bench/web/package-lock.json "$tools/"
  # npm ci refuses this lock file (it counts one of lighthouse's own
  # dependencies as missing); npm install keeps to the versions it pins.
  (cd "$tools" && npm install --ignore-scripts --no-audit --no-fund >/dev/null)
  cp bench/web/package-lock.json "$tools/node_modules/.installed-lock.json"
fi

port=$(/usr/bin/python3 -I -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 -I web/site.py serve "$page" "$port" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  /usr/bin/python3 -I -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break
  sleep 0.1
done

out=build-web/lighthouse
mkdir -p "$out"
flags="--headless=new --disable-gpu --no-first-run"
[ "$(id -u)" = 0 ] && flags="$flags --no-sandbox"
CHROME_PATH=/usr/bin/chromium "$tools/node_modules/.bin/lighthouse" "http://127.0.0.1:$port/${1:-}" \
  --quiet --output=json --output=html --output-path="$out/report" --chrome-flags="$flags" \
  --only-categories=performance,accessibility,best-practices,seo
node -e '
  const r = require(process.argv[1]);
  const score = (c) => Math.round(r.categories[c].score * 100);
  const a = (id) => r.audits[id].displayValue;
  console.log(`performance ${score("performance")}, accessibility ${score("accessibility")}, ` +
    `best practices ${score("best-practices")}, SEO ${score("seo")}`);
  console.log(`FCP ${a("first-contentful-paint")}, LCP ${a("largest-contentful-paint")}, ` +
    `TBT ${a("total-blocking-time")}, CLS ${a("cumulative-layout-shift")}, speed index ${a("speed-index")}`);
  for (const [id, audit] of Object.entries(r.audits)) {
    if (audit.score !== null && audit.score < 1 && audit.scoreDisplayMode !== "informative" &&
        audit.scoreDisplayMode !== "manual" && audit.scoreDisplayMode !== "notApplicable") {
      console.log(`  short of full marks: ${id}: ${audit.title}${audit.displayValue ? ` (${audit.displayValue})` : ""}`);
    }
  }' "$root/$out/report.report.json"
