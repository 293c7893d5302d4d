#!/usr/bin/env python3
"""Every build preset a user is told to run compiles several files at once.

`cmake --build --preset NAME` takes no -j of its own: a preset without "jobs" (itself or
through what it inherits) builds one file at a time, several times as long.
"""
import json
import sys


def jobs_of(preset, by_name):
    if "jobs" in preset:
        return preset["jobs"]
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        jobs = jobs_of(by_name[parent], by_name)
        if jobs is not None:
            return jobs
    return None


def main(path):
    with open(path, encoding="utf-8") as presets_file:
        presets = json.load(presets_file)["buildPresets"]
    by_name = {preset["name"]: preset for preset in presets}
    failed = False
    for preset in presets:
        if preset.get("hidden"):
            continue
        jobs = jobs_of(preset, by_name)
        if jobs is None or jobs < 2:
            print(f"build preset {preset['name']}: builds one file at a time (jobs: {jobs})")
            failed = True
        else:
            print(f"build preset {preset['name']}: {jobs} jobs")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
