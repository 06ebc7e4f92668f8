#!/usr/bin/env python3
"""Prints the results table of one or more Google Benchmark JSON files.

Benchmarks are named "{case}:{what}": "{case}:ours" is our code, every other
"{case}:{name}" a reference (the physical limit or a tool a user would pick),
and "{case}:part:{name}" a share of our time. Each time is the median of the
repetitions; every ratio is ours divided by the reference, both from the same
run. Counters ending in "_MB" are shown beside the time.
"""
import json
import sys

# The largest ratio each case may reach against its first reference.
TARGETS = {
    "shelf": 1.5,
    "check": 1.5,
    "unpack zip": 1.2,
    "unpack 7z": 1.2,
    "pack": 1.1,
    "backup": 1.1,
    # Ten times the lines against a tenth of them.
    "toggle": 15,
    # 20,000 rows naming one machine file against one row naming it.
    "check rows": 5,
}

# Cases measured against fixed bounds instead: seconds, megabytes (the
# first memory counter) and, when the case measures it, idle CPU in percent
# of a core.
ABSOLUTE_TARGETS = {
    "window": (0.5, 200, 1.0),
    "check one file": (0.010, 10, None),
}

# The reference a case's target is measured against, where it has several
# (otherwise its first).
PRIMARY = {
    "shelf": "plain read, same threads",
    "check rows": "one row",
}

# Cases whose whole process CPU time is also bounded: the reference it is
# divided by and the largest ratio.
CPU_TARGETS = {
    "shelf": ("plain read, 1 thread", 2.0),
}


def medians(paths):
    rows = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        plain = {}
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                rows[b["run_name"].split("/", 1)[0]] = {"error": b.get("error_message", "failed")}
                continue
            # Options such as "/iterations:1/repeats:3" are not part of the name.
            name = b.get("run_name", b["name"]).split("/", 1)[0]
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    rows[name] = b
            else:
                plain.setdefault(name, b)
        for name, b in plain.items():
            rows.setdefault(name, b)
    return rows


def cpu_seconds(b):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
    return b["cpu_time"] * scale


def seconds(b):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def memory(b):
    return ", ".join(f"{k[:-3]} {b[k]:.1f} MB" for k in sorted(b) if k.endswith("_MB"))


def main():
    rows = medians(sys.argv[1:])
    cases = []
    for name in rows:
        case = name.split(":", 1)[0]
        if case not in cases:
            cases.append(case)
    out = ["| case | ours | reference | reference time | ratio | target | memory |",
           "|---|---:|---|---:|---:|---:|---|"]
    failed = False
    for case in cases:
        ours = rows.get(case + ":ours")
        if ours is None or "error" in ours:
            out.append(f"| {case} | {'error: ' + ours['error'] if ours else 'missing'} | | | | | |")
            failed = True
            continue
        t = seconds(ours)
        if case in ABSOLUTE_TARGETS:
            limit_s, limit_mb, limit_cpu = ABSOLUTE_TARGETS[case]
            mem_keys = sorted(k for k in ours if k.endswith("_MB"))
            mb = ours[mem_keys[0]] if mem_keys else float("inf")
            cpu = ours.get("idle CPU_percent", 0.0)
            met = t < limit_s and mb < limit_mb and (limit_cpu is None or cpu < limit_cpu)
            bound_cpu = "" if limit_cpu is None else f", < {limit_cpu:g} % idle"
            verdict = f"< {limit_s:g} s, < {limit_mb:g} MB{bound_cpu}" + (" ok" if met else " MISSED")
            idle = f", idle CPU {cpu:.2f} %" if "idle CPU_percent" in ours else ""
            out.append(f"| {case} | {t * 1e3:.1f} ms | (fixed bound) | | | {verdict} | {memory(ours)}{idle} |")
            for name in rows:
                if not name.startswith(case + ":") or name == case + ":ours":
                    continue
                what = name[len(case) + 1:]
                if "error" in rows[name]:
                    out.append(f"| {case} | | {what} | error: {rows[name]['error']} | | | |")
                    failed = True
                    continue
                r = seconds(rows[name])
                ratio = "" if what.startswith("part:") or r <= 0 else f"{t / r:.2f}"
                out.append(f"| {case} | | {what} | {r * 1e3:.1f} ms | {ratio} | | {memory(rows[name])} |")
            continue
        first = True
        others = [n for n in rows if n.startswith(case + ":") and n != case + ":ours"]
        others.sort(key=lambda n: (n.startswith(case + ":part:"), n != case + ":" + PRIMARY.get(case, "")))
        for name in others:
            b = rows[name]
            what = name[len(case) + 1:]
            if "error" in b:
                out.append(f"| {case} | | {what} | error: {b['error']} | | | |")
                failed = True
                continue
            r = seconds(b)
            if what.startswith("part:"):
                out.append(f"| {case} | | {what} | {r * 1e3:.1f} ms | | | |")
                continue
            ratio = t / r if r > 0 else float("inf")
            target = TARGETS.get(case) if first else None
            verdict = ""
            if target is not None:
                verdict = f"{target:g}" + (" ok" if ratio <= target else " MISSED")
            ours_cell = f"{t * 1e3:.1f} ms" if first else ""
            mem = memory(ours) if first else ""
            if memory(b):
                mem = (mem + "; " if mem else "") + what + ": " + memory(b)
            out.append(f"| {case} | {ours_cell} | {what} | {r * 1e3:.1f} ms | {ratio:.2f} | {verdict} | {mem} |")
            first = False
        if case in CPU_TARGETS:
            what, target = CPU_TARGETS[case]
            b = rows.get(case + ":" + what)
            if b is not None and "error" not in b and cpu_seconds(b) > 0:
                ratio = cpu_seconds(ours) / cpu_seconds(b)
                verdict = f"{target:g}" + (" ok" if ratio <= target else " MISSED")
                out.append(f"| {case} (CPU) | {cpu_seconds(ours) * 1e3:.1f} ms | {what} (CPU) | "
                           f"{cpu_seconds(b) * 1e3:.1f} ms | {ratio:.2f} | {verdict} | |")
    print("\n".join(out))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
