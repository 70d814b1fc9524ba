#!/usr/bin/env python3
"""Lists the tests a ctest run skipped, with the reason each gave.

usage: skipped_tests.py JUNIT_XML

Prints one line "NAME (REASON)" per skipped test, nothing when none was;
the test command puts them into its summary as SKIPPED.
"""
import sys
import xml.etree.ElementTree as ET


def reason(case):
    out = case.findtext("system-out") or ""
    lines = [l.strip() for l in out.splitlines() if l.strip()]
    # GoogleTest prints the message of GTEST_SKIP on the line before
    # "[  SKIPPED ]"; a script says "skipped: why".
    for i, line in enumerate(lines):
        if line.lower().startswith("skipped:"):
            return line.split(":", 1)[1].strip()
        if line.startswith("[  SKIPPED ]") and i > 0 and not lines[i - 1].startswith("["):
            return lines[i - 1]
    skipped = case.find("skipped")
    if skipped is not None and skipped.get("message"):
        return skipped.get("message")
    return lines[-1] if lines else "no reason given"


def main():
    root = ET.parse(sys.argv[1]).getroot()
    for case in root.iter("testcase"):
        status = case.get("status", "")
        if status in ("notrun", "disabled") or case.find("skipped") is not None:
            print(f"{case.get('name')} ({reason(case)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
