#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the headless scanner's --match folders against rmlint's duplicate directories, warm and cold,
# and a second run of the scanner with its hash cache; sets the folders the two find side by side; and
# checks, tracing the scanner's opens, that no file of the tree is opened for reading twice.
#
#   bench/folders.sh [--files N] [--build DIR] [--base DIR] [--seed S] [--runs R] [--no-build]
#
#   --files      files in the generated home folder (default 100000, about 3 GB)
#   --build      build folder (default build-bench in the work tree)
#   --base       where the tree goes (default /tmp/vidivedo-bench); kept between runs
#   --seed       generator seed (default 1)
#   --runs       timed runs of each command (default 5)
#   --no-build   use the programs already in the build folder
#
# The tree is a home folder: photo folders of 100 KB to 3 MB files, documents, a source project with
# its node_modules and .git, Python packages, a browser cache; then copies: the photos backed up
# whole and in part, a phone import three times, the documents backed up, the project checked out
# twice, the packages again in a venv; and copies that are not quite: one byte changed deep in the
# partial backup, an empty folder more in the documents' backup, a file more in one phone import, a
# symbolic link in a copy of the project's sources, a file renamed in letter case only in a copy of
# the tax papers. Every command runs once to warm the cache, then R times, taking turns; cold runs
# (as root only) drop the page cache before each. rmlint and strace are Debian's packages, installed
# here when missing, for this script only. rmlint writes only into this script's temporary folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
files=100000
seed=1
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift ;;
    --seed) seed=$2; shift ;;
    --runs) runs=$2; shift ;;
    *) bench_option folders.sh "$@"; shift $((bench_words - 1)) ;;
  esac
  shift
done
bench_settle_folders folders.sh

. "$root/scripts/deps.sh"
missing=()
for tool in rmlint strace; do command -v "$tool" >/dev/null || missing+=("$tool"); done
[ ${#missing[@]} -eq 0 ] || vidivedo_install_packages "${missing[@]}"
if [ "$do_build" = 1 ]; then bench_build; fi
measure=$build/vidivedo-measure
scan=$build/vidivedo-scan

results=$(mktemp -d "${TMPDIR:-/tmp}/vidivedo-folders-bench.XXXXXX")
export XDG_CONFIG_HOME=$results/config XDG_CACHE_HOME=$results/cache # never the user's own
trap 'rm -rf "$results"' EXIT

# The generator: python3, one random stream from the seed for the layout and the photos, and one
# stream a package, so that a package installed in two places is the same bytes in both.
read -r -d '' generator <<'EOF' || true
import os, random, subprocess, sys
N, seed, top = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = random.Random(seed)
KB = 1024
count = {"files": 0, "bytes": 0}
def share(f): return max(1, int(N * f))
def put(path, size, data=None, r=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if data is None: data = (r or rng).randbytes(size)
    with open(path, "wb") as f: f.write(data)
    count["files"] += 1; count["bytes"] += len(data)
def copy(src, dst):
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    subprocess.run(["cp", "-a", src, dst], check=True)
def photo_size(r=rng): return int(100 * KB * 30 ** (r.random() ** 5))   # 100 KB to 3 MB, mostly small
def doc_size(r=rng): return int(200 * 1000 ** (r.random() ** 3))
def code_size(r=rng): return int(100 * 400 ** (r.random() ** 2))
WORDS = ("alpha beta budget contract draft final invoice letter minutes notes offer plan quote receipt "
         "report review scan summary thesis travel").split()
def spread(path, n, depth, leaf, r=rng, names=WORDS):
    """n files in path and below it, a few to a few dozen a folder, up to depth levels."""
    here = n if depth == 0 or n < 12 else r.randint(3, min(40, n))
    for i in range(here): leaf(path, i, r)
    rest = n - here
    if rest <= 0: return
    k = min(r.randint(2, 6), rest)
    cuts = sorted(r.sample(range(1, rest), k - 1)) if k > 1 else []
    used = set()
    for a, b in zip([0] + cuts, cuts + [rest]):
        name = r.choice(names)
        while name in used: name = r.choice(names) + "-" + str(r.randint(2, 99))
        used.add(name)
        spread(os.path.join(path, name), b - a, depth - 1, leaf, r, names)
H = os.path.join
# Photos: one folder an event, IMG files, sidecars in some, an edited/ sub-folder (export/web/ below it
# in some); a phone import in Downloads.
EVENTS = "Beach Birthday Camping Christmas Concert Garden Graduation Harbour Hiking Lake Paris Rome Skiing Wedding Zoo".split()
pics = H(top, "Pictures")
photos, made = share(0.06), 0
years = list(range(2012, 2025))
while made < photos:
    y = rng.choice(years)
    folder = H(pics, str(y), "%d-%02d-%02d %s" % (y, rng.randint(1, 12), rng.randint(1, 28), rng.choice(EVENTS)))
    if os.path.exists(folder): continue
    n = 20 + int(180 * rng.random() ** 4)
    sidecars = rng.random() < 0.4
    for i in range(n):
        put(H(folder, "IMG_%04d.JPG" % (1000 + i)), photo_size())
        if sidecars: put(H(folder, "IMG_%04d.xmp" % (1000 + i)), rng.randint(2 * KB, 6 * KB))
    made += n * (2 if sidecars else 1)
    if rng.random() < 0.25:
        sub = H(folder, "edited", "export", "web") if rng.random() < 0.5 else H(folder, "edited")
        for i in range(rng.randint(3, 10)):
            put(H(sub, "IMG_%04d-edit.JPG" % (1000 + i)), photo_size()); made += 1
phone = H(top, "Downloads", "phone-import-2024-06")
for i in range(share(0.004)):
    put(H(phone, "DCIM", "Camera", "PXL_202406%02d_%06d.jpg" % (1 + i % 28, rng.randrange(10 ** 6))), photo_size())
for i in range(max(1, share(0.0005))):
    put(H(phone, "DCIM", "Screenshots", "Screenshot_2024-06-%02d.png" % (1 + i % 28)), rng.randint(50 * KB, 500 * KB))
copy(phone, H(top, "Desktop", "phone-import-2024-06"))
copy(phone, H(pics, "2024", "2024-06 phone"))
put(H(pics, "2024", "2024-06 phone", "picked.txt"), 200)                        # a file more
copy(pics, H(top, "Backup", "Pictures-full"))
partial = H(top, "Backup", "old-drive", "Pictures")
kept = sorted(os.listdir(pics))[: max(1, len(os.listdir(pics)) // 4)]
for y in kept: copy(H(pics, y), H(partial, y))
deep = max((H(d, f) for d, _, fs in os.walk(partial) for f in sorted(fs)), key=lambda p: (p.count(os.sep), p))
with open(deep, "r+b") as f:                                                      # one byte changed
    f.seek(os.path.getsize(deep) // 2); b = f.read(1); f.seek(-1, 1); f.write(bytes([b[0] ^ 0xFF]))
# Documents, their backup with an empty folder more, the tax papers on the desktop with one file
# renamed in letter case only.
docs = H(top, "Documents")
EXT = "pdf docx odt txt xlsx md".split()
def doc(path, i, r):
    put(H(path, "%s-%03d.%s" % (r.choice(WORDS).capitalize(), i, r.choice(EXT))), doc_size(r), r=r)
for topic, f in (("Taxes", 0.017), ("Letters", 0.012), ("Work", 0.045), ("School", 0.028), ("Recipes", 0.006),
                 ("Manuals", 0.012), ("Scans", 0.012)):
    spread(H(docs, topic), share(f), 3, doc)
os.makedirs(H(docs, "Scans", "to sort"), exist_ok=True)
copy(docs, H(top, "Backup", "Documents-2023"))
work = H(top, "Backup", "Documents-2023", "Work")
emptied = H(work, min(e.name for e in os.scandir(work) if e.is_dir()), "old")
os.makedirs(emptied)                                                              # an empty folder more
taxes = H(top, "Desktop", "Taxes")
copy(H(docs, "Taxes"), taxes)
d, f = min((d, sorted(fs)[0]) for d, _, fs in os.walk(taxes) if fs and d != taxes)
recased = H(d, f.lower() if f.lower() != f else f.upper())
os.rename(H(d, f), recased)                                                       # letter case only
# A project: sources, .git objects, node_modules with nested copies of the same package version;
# checked out again in Work/, and its sources copied to the old drive with a symbolic link in them.
LICENSES = [random.Random("license%d" % i).randbytes(1000 + 300 * i) for i in range(4)]
def package(path, pid, kind):
    r = random.Random("%d:%s:%d" % (seed, kind, pid))
    if kind == "npm":
        put(H(path, "package.json"), r.randint(300, 2000), r=r)
        put(H(path, "README.md"), r.randint(KB, 10 * KB), r=r)
        put(H(path, "LICENSE"), 0, data=LICENSES[pid % 4])
        put(H(path, "index.js"), code_size(r), r=r)
        spread(H(path, "lib"), r.randint(1, 40), 2, lambda p, i, r: put(H(p, "m%02d.js" % i), code_size(r), r=r), r,
               "core util parse dist esm cjs types".split())
        for dep in r.sample(range(npm // 2, npm), r.randint(1, 3) if pid < npm // 2 and r.random() < 0.3 else 0):
            package(H(path, "node_modules", "pkg-%03d" % dep), dep, kind)   # the upper half: no dependencies
    else:
        name = "py%03d" % pid
        def mod(p, i, r): put(H(p, "__init__.py" if i == 0 else "mod%02d.py" % i), 0 if i == 0 and r.random() < 0.3 else code_size(r), r=r)
        spread(H(path, name), r.randint(2, 60), 3, mod, r, "core util io api tests data _impl".split())
        for d, _, fs in list(os.walk(H(path, name))):
            for f in fs: put(H(d, "__pycache__", f[:-3] + ".cpython-311.pyc"), r.randint(200, 20 * KB), r=r)
        info = H(path, "%s-1.%d.dist-info" % (name, pid % 7))
        for f in ("METADATA", "RECORD", "WHEEL", "top_level.txt"): put(H(info, f), r.randint(50, 4 * KB), r=r)
        put(H(info, "LICENSE"), 0, data=LICENSES[pid % 4])
app = H(top, "Projects", "app")
def src(path, i, r): put(H(path, "%s%02d.%s" % (r.choice(("parse", "scan", "view", "util", "model")), i, r.choice(("cpp", "h", "py")))), code_size(r))
CODE = "core ui net io util model view tests detail impl platform".split()
spread(H(app, "src"), share(0.045), 5, src, names=CODE)
spread(H(app, "tests"), share(0.01), 2, src, names=CODE)
for i in range(share(0.02)):
    h = "%040x" % rng.getrandbits(160)
    put(H(app, ".git", "objects", h[:2], h[2:]), code_size())
put(H(app, ".git", "HEAD"), 0, data=b"ref: refs/heads/main\n")
npm = 400
before, pid = count["files"], 0
while count["files"] - before < share(0.055):
    package(H(app, "node_modules", "pkg-%03d" % pid), pid, "npm"); pid += 1
copy(app, H(top, "Work", "checkout", "app"))
old = H(top, "Backup", "old-drive", "app-src")
copy(H(app, "src"), old)
d = max((d for d, _, _ in os.walk(old)), key=lambda d: (d.count(os.sep), d))
os.symlink("..", H(d, "up"))                                                     # a symbolic link
# Python packages in ~/.local, a third of them again in a venv; a browser cache; downloads.
site = H(top, ".local", "lib", "python3.11", "site-packages")
venv = H(top, "Projects", "tool", ".venv", "lib", "python3.11", "site-packages")
before, pid = count["files"], 0
while count["files"] - before < share(0.15):
    package(site, pid, "py")
    if pid % 3 == 0: package(venv, pid, "py")
    pid += 1
cache = H(top, ".cache", "browser", "Cache_Data")
for i in range(share(0.065)): put(H(cache, "%02x" % (i % 64), "%016x_0" % rng.getrandbits(64)), doc_size())
for i in range(share(0.025)): put(H(top, ".cache", "thumbnails", "normal", "%032x.png" % rng.getrandbits(128)), rng.randint(2 * KB, 30 * KB))
for i in range(share(0.01)): put(H(top, "Downloads", "%s-%d.%s" % (rng.choice(WORDS), i, rng.choice(("pdf", "zip", "deb")))), int(KB * 3000 ** (rng.random() ** 3)))
total = sum(len(fs) for _, _, fs in os.walk(top))
print("%d files (%d written, %.2f GB, the rest copies)" % (total, count["files"], count["bytes"] / 1e9))
# The pairs whose outcome is known, for the comparison: copies, and copies that are not quite.
year, event = os.path.relpath(deep, partial).split(os.sep)[:2]
other = [y for y in kept if y != year]
rel = lambda p: os.path.relpath(p, top)
pairs = [("a copy", "Backup/Pictures-full", "Pictures"), ("a copy", "Work/checkout/app", "Projects/app"),
         ("a copy", "Desktop/phone-import-2024-06", "Downloads/phone-import-2024-06"),
         ("a copy, empty files in it", rel(H(venv, "py000")), rel(H(site, "py000")))]
pairs += [("a copy", rel(H(partial, other[0])), rel(H(pics, other[0])))] if other else []
pairs += [("one byte changed", rel(H(partial, year, event)), rel(H(pics, year, event))),
          ("a file more", "Pictures/2024/2024-06 phone", "Downloads/phone-import-2024-06"),
          ("an empty folder more", "Backup/Documents-2023", "Documents"),
          ("a symbolic link in it", rel(old), "Projects/app/src"), ("a name in other letter case", rel(taxes), "Documents/Taxes")]
with open(sys.argv[4], "w") as f:
    f.write("".join("\t".join(p) + "\n" for p in pairs))
EOF

tree=$base/folders-home-$files-s$seed
stamp=$tree.stamp
want="folders $(printf '%s' "$generator" | cksum | cut -d' ' -f1) --files $files --seed $seed"
if [ -d "$tree" ] && [ -f "$stamp" ] && [ -f "$tree.pairs" ] && [ "$(head -n 1 "$stamp")" = "$want" ]; then
  echo "== Tree kept from an earlier run: $tree"
  sed -n 2p "$stamp"
else
  echo "== Making the tree $tree"
  rm -rf "$tree" "$stamp" "$tree.pairs"
  mkdir -p "$tree"
  summary=$(python3 -c "$generator" "$files" "$seed" "$tree" "$tree.pairs")
  echo "$summary"
  printf '%s\n%s\n' "$want" "$summary" >"$stamp"
  sleep 3 # the cache trusts only files whose last change is more than a second older than their hashing
fi
echo "== $(du -sh "$tree" | cut -f1) on disk in $(find "$tree" -type d | wc -l) folders"

cold=0
if [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then
  cold=1
else
  echo "folders.sh: dropping the page cache needs root; the cold runs are skipped" >&2
fi
drop_cache() { sync && echo 3 >/proc/sys/vm/drop_caches; }
warm_tree() { find "$1" -type f -print0 | xargs -0 -n 256 -P "$(nproc)" cat >/dev/null; }

# rmlint: duplicate files and folders (-D), folders alike only with the same layout below them (-j),
# hidden files too (-D alone takes them only inside folders found alike), symbolic links seen as
# links (-D's default); its outputs go to the temporary folder, never its removal script.
rmlint_args=(-T df -D -j --hidden)
run_cmd() { # run_cmd NAME OUTFILE
  case "$1" in
    scan) "$measure" -o "$2" "$scan" --match folders --no-cache "$tree" >"$results/scan.tsv" 2>"$results/scan.err" ;;
    cached) "$measure" -o "$2" "$scan" --match folders "$tree" >"$results/cached.tsv" 2>"$results/cached.err" ;;
    rmlint)
      rm -f "$results/rmlint.json" "$results/rmlint.txt"
      (cd "$results" && "$measure" -n -N -o "$2" rmlint "${rmlint_args[@]}" -o "json:$results/rmlint.json" \
        -o "summary:$results/rmlint.txt" "$tree") ;;
  esac
}
differ=0
timed() { # timed TEMP NAME
  [ "$1" = cold ] && drop_cache
  run_cmd "$2" "$results/$2-$1.runs" || echo "folders.sh: $2 ended with an error ($1)" >&2
  if [ "$2" = cached ]; then
    grep '^Hash cache' "$results/cached.err" >>"$results/cached.lines" || true
    cmp -s "$results/scan.tsv" "$results/cached.tsv" || differ=$((differ + 1))
  fi
}

commands="scan cached rmlint"
echo "== Warming the cache ($(nproc) cores); a first run fills the scanner's hash cache"
warm_tree "$tree"
run_cmd cached /dev/null
grep '^Hash cache' "$results/cached.err" >"$results/first.line" || true
for c in $commands; do run_cmd "$c" /dev/null || true; done
echo "== Timing, $runs runs each, warm$([ "$cold" = 1 ] && echo " and cold")"
for r in $(seq 1 "$runs"); do
  warm_tree "$tree"
  for c in $commands; do timed warm "$c"; done
  if [ "$cold" = 1 ]; then for c in $commands; do timed cold "$c"; done; fi
done
run_cmd scan /dev/null # the outputs of a warm run are those compared
run_cmd rmlint /dev/null

# The folders each one found, below the tree. Those that one lists and the other does not, split in
# two: inside a folder the other lists (it names another copy, or only a folder above), and the
# others, where the two differ, shown at their highest. Then the pairs the generator made, each
# found copies or not: two folders are copies when listed in one set, or lie at the same path below
# two folders of one set.
found=$base/folders-found-$files-s$seed
mkdir -p "$found"
python3 - "$tree" "$results/scan.tsv" "$results/rmlint.json" "$found" "$tree.pairs" <<'EOF'
import json, os, sys
tree, tsv, rj, out, pairs = sys.argv[1:6]
def rel(p): return os.path.relpath(p.rstrip("/"), tree)
ours = []
with open(tsv, encoding="utf-8", errors="surrogateescape") as f:
    for line in f.read().splitlines()[1:]:
        cols = line.split("\t")
        if cols[1] != "*": ours.append([])
        ours[-1].append(rel(cols[4]))
theirs = {}
with open(rj, encoding="utf-8", errors="surrogateescape") as f:
    for e in json.load(f):
        if e.get("type") == "duplicate_dir": theirs.setdefault(e["checksum"], []).append(rel(e["path"]))
theirs = list(theirs.values())
every = [rel(d) for d, _, _ in os.walk(tree)]
def below(sets):
    listed = {d for s in sets for d in s}
    def held(d):
        parts = d.split(os.sep)
        return any(os.sep.join(parts[:i]) in listed for i in range(1, len(parts) + 1))
    return {d for d in every if held(d)}
def twins(sets):
    up = {}
    def find(x):
        while up.get(x, x) != x: x = up[x]
        return x
    for s in sets:
        for w, _, _ in os.walk(os.path.join(tree, s[0])):
            r = os.path.relpath(w, os.path.join(tree, s[0]))
            for m in s[1:]:
                a, b = find(os.path.normpath(os.path.join(s[0], r))), find(os.path.normpath(os.path.join(m, r)))
                if a != b: up[a] = b
    return find
def highest(ds): return sorted(d for d in ds if os.path.dirname(d) not in ds)
def show(ds):
    """A line a parent folder, with what below each one rmlint leaves aside (empty files and
    folders) or the scanner cannot match (symbolic links)."""
    groups = {}
    for d in ds: groups.setdefault(os.path.dirname(d), []).append(os.path.basename(d))
    for parent, names in sorted(groups.items()):
        held = [0, 0, 0]
        for n in names:
            marks = set()
            for w, sub, fs in os.walk(os.path.join(tree, parent, n)):
                if not sub and not fs: marks.add(1)
                for e in sub + fs:
                    p = os.path.join(w, e)
                    if os.path.islink(p): marks.add(2)
                    elif e in fs and os.path.getsize(p) == 0: marks.add(0)
            for k in marks: held[k] += 1
        line = "    %s/ (%d): %s" % (parent or ".", len(names), " ".join(names))
        print(line if len(line) <= 150 else line[:147] + "...")
        notes = ["%d %s" % (k, w) for k, w in zip(held, ("with empty files", "with empty folders", "with links")) if k]
        if notes: print("        of which " + ", ".join(notes))
print("folders listed: the scanner %d in %d sets, rmlint %d in %d sets" %
      (sum(map(len, ours)), len(ours), sum(map(len, theirs)), len(theirs)))
for name, mine, other, who in (("the scanner", ours, theirs, "rmlint"), ("rmlint", theirs, ours, "the scanner")):
    only = sorted({d for s in mine for d in s} - {d for s in other for d in s})
    kept = os.path.join(out, name.split()[-1] + "-only.txt")
    with open(kept, "w") as f: f.write("".join(d + "\n" for d in only))
    inside, areas = below(other), {}
    for d in only:
        if d in inside: areas[os.sep.join(d.split(os.sep)[:2])] = areas.get(os.sep.join(d.split(os.sep)[:2]), 0) + 1
    differ = highest({d for d in only if d not in inside})
    print("listed by %s only: %d (all of them in %s)" % (name, len(only), kept))
    print("  inside a folder %s lists: %d; by area: %s" % (who, sum(areas.values()),
          ", ".join("%s %d" % a for a in sorted(areas.items())) or "-"))
    print("  below no folder %s lists, the highest: %d" % (who, len(differ)))
    show(differ)
print("the pairs made, copies or not for the scanner, for rmlint:")
ft, fr = twins(ours), twins(theirs)
with open(pairs) as f:
    for line in f.read().splitlines():
        what, a, b = line.split("\t")
        yes = lambda find: "copies" if find(a) == find(b) else "no"
        print("  %-27s %-6s %-6s %s, %s" % (what, yes(ft), yes(fr), a, b))
EOF

# No file read twice: every open and read of the scanner, traced in a file a thread so that no call is
# split in two; among the regular files of the tree, those opened other than as a folder or a place
# (O_DIRECTORY, O_PATH) more than once, and those of which more bytes were read than they hold.
echo "== Opens and reads traced"
strace -ff -qq -y -s 0 -e trace=openat,read,pread64 -o "$results/trace" "$scan" --match folders --no-cache "$tree" \
  >/dev/null 2>"$results/traced.err"
find "$tree" -type f -printf '%s\t%p\n' >"$results/regular"
read -r opened twice reread got < <(awk -F'\t' -v tree="$tree/" '
  FNR == NR { size[$2] = $1; next }
  /^openat\(/ && !/O_DIRECTORY|O_PATH/ && match($0, /= [0-9]+<.*>$/) {
    p = substr($0, RSTART, RLENGTH); sub(/^= [0-9]+</, "", p); sub(/>$/, "", p)
    if (index(p, tree) == 1 && (p in size)) n[p]++
    next
  }
  match($0, /^p?read(64)?\([0-9]+</) {
    p = substr($0, RSTART + RLENGTH); if (index(p, tree) != 1 || !match(p, />, /)) next
    q = substr(p, 1, RSTART - 1); if (!(q in size) || !match($0, /= [0-9]+$/)) next
    bytes[q] += substr($0, RSTART + 2)
  }
  END {
    for (p in n) { files++; if (n[p] > 1) twice++ }
    for (p in bytes) { all += bytes[p]; if (bytes[p] > size[p]) over++ }
    printf "%d %d %d %.0f\n", files, twice, over, all
  }' "$results/regular" "$results"/trace.*)

declare -A t m
for c in $commands; do
  for temp in warm cold; do
    t[$c-$temp]=nan m[$c-$temp]=-
    [ -f "$results/$c-$temp.runs" ] && t[$c-$temp]=$(median "$results/$c-$temp.runs") m[$c-$temp]=$(peak_mb "$results/$c-$temp.runs")
  done
done
echo
printf '%-52s %9s %9s %9s\n' "$(wc -l <"$results/regular") files, $(du -sh "$tree" | cut -f1)" "warm s" "cold s" "peak MB"
row() {
  printf '%-52s %9.3f %9s %9s\n' "$1" "${t[$2-warm]}" "$([ "$cold" = 1 ] && printf %.3f "${t[$2-cold]}" || echo -)" "${m[$2-warm]}"
}
row "(a) vidivedo-scan --match folders --no-cache" scan
row "(b) the same, a second run with its hash cache" cached
row "(c) rmlint ${rmlint_args[*]}" rmlint
echo
target() { # target LABEL VALUE LIMIT
  printf '%-32s %6s  (target <= %s: %s)\n' "$1" "$2" "$3" "$(awk "BEGIN { print ($2 <= $3) ? \"met\" : \"NOT met\" }")"
}
ratio() { [ "${t[$1]}" = nan ] || [ "${t[$2]}" = nan ] && echo nan || awk "BEGIN { printf \"%.3f\", ${t[$1]} / ${t[$2]} }"; }
target "(a) / rmlint, warm" "$(ratio scan-warm rmlint-warm)" 0.5
[ "$cold" = 1 ] && target "(a) / rmlint, cold" "$(ratio scan-cold rmlint-cold)" 0.5
echo "(b) / rmlint: $(ratio cached-warm rmlint-warm) warm$([ "$cold" = 1 ] && echo ", $(ratio cached-cold rmlint-cold) cold");" \
  "(b) / (a): $(ratio cached-warm scan-warm) warm$([ "$cold" = 1 ] && echo ", $(ratio cached-cold scan-cold) cold")"
echo "the first run with the cache: $(cat "$results/first.line");" \
  "then: $(sort "$results/cached.lines" | uniq -c | awk '{ n = $1; sub(/^ *[0-9]+ /, ""); print "\"" $0 "\" x" n }' | paste -sd ';' -)"
echo "stdout of (a) and (b): $([ "$differ" = 0 ] && echo "the same in every run" || echo "DIFFERENT in $differ runs")"
echo "the scanner: $(grep -v '^Contained' "$results/scan.err" | tail -n 2 | paste -sd ' ' -)"
echo "rmlint: $(head -n 2 "$results/rmlint.txt" | sed 's/^==> //' | paste -sd ' ' -)"
echo "contained folders, as the scanner names them:"
grep '^Contained' "$results/scan.err" | sed "s|$tree/||g; s/^/  /" || echo "  none"
echo "no file read twice: $opened regular files of the tree opened for reading, $twice of them more than once;" \
  "$reread read for more bytes than they hold; $(calc "$got / 1048576") MiB read in all"
