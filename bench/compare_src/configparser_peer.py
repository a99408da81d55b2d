#!/usr/bin/env python3
"""Python's configparser on the tasks of compare_harness (bench/compare).

    configparser_peer.py TASK WORK LINES BUDGET

Reads and writes the peers' copies that compare_harness made in WORK
(WORK/dbLINES.ini, WORK/famLINES.ini, with the section [main]) and prints
one line "rep SECONDS" per repetition, like the harness's own children.
configparser keeps no link to its file: a value of a file that another
process may have changed is read by reading the file again, and a change is
on disk after writing the whole file and os.fsync.
"""
import configparser
import os
import shutil
import sys
import time

FAMILY = 10000


def value_of(i, base="a"):
    return chr(ord(base) + i % 26) * (10 + (i * 7919) % 51)


def asked_index(lines):
    return lines - 1 - lines // 100


def new_parser():
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # keys keep their case
    return parser


def load(path):
    parser = new_parser()
    with open(path, encoding="latin-1") as f:
        parser.read_file(f)
    return parser


def save(parser, path):
    with open(path, "w", encoding="latin-1") as f:
        parser.write(f)
        f.flush()
        os.fsync(f.fileno())


def repeat(budget, max_reps, body, before=None):
    start = time.perf_counter()
    for rep in range(max_reps):
        spent = time.perf_counter() - start
        if rep >= 3 and spent > budget:
            break
        if rep >= 1 and spent > 3 * budget:
            break
        if before:
            before()
        t0 = time.perf_counter()
        body()
        print("rep %.9f" % (time.perf_counter() - t0), flush=True)


def check(got, want, what):
    if got != want:
        raise RuntimeError("%s: read [%s], wanted [%s]" % (what, got, want))


class Changer:
    """Another process changes the asked value in place, the same length, and
    the file's time moves on by a second."""

    def __init__(self, path, key):
        # Found block by block: no copy of the file stays in memory.
        self.path = path
        needle = ("\n" + key + "=").encode()
        window, window_at = b"", 0
        with open(path, "rb") as f:
            while True:
                block = f.read(1 << 16)
                if not block:
                    raise RuntimeError("no %s in %s" % (key, path))
                window += block
                at = window.find(needle)
                cr = window.find(b"\r", at + len(needle)) if at >= 0 else -1
                if cr >= 0:
                    self.offset = window_at + at + len(needle)
                    self.original = window[at + len(needle):cr].decode("latin-1")
                    break
                if at < 0 and len(window) > 256:
                    window_at += len(window) - 256
                    window = window[-256:]
        self.flip = False
        self.tick = 0

    def change(self):
        self.flip = not self.flip
        value = "#" * len(self.original) if self.flip else self.original
        with open(self.path, "r+b") as f:
            f.seek(self.offset)
            f.write(value.encode("latin-1"))
        self.tick += 1
        os.utime(self.path, (1700000000 + self.tick, 1700000000 + self.tick))
        return value


def main():
    task, work, lines, budget = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    if task == "idle":
        return
    stem = "fam" if task.startswith("serial-") else "db"
    path = os.path.join(work, "%s%d.ini" % (stem, lines))
    shutil.copyfile(os.path.join(work, "masters", "%s%d.ini" % (stem, lines)), path)
    key = "key%d" % asked_index(lines)
    original = value_of(asked_index(lines))

    if task == "read-changed":
        changer = Changer(path, key)
        state = {}

        def before():
            state["want"] = changer.change()

        repeat(budget, 2000, lambda: check(load(path)["main"][key], state["want"], "read"), before)
    elif task == "read-unchanged":
        repeat(budget, 100000, lambda: check(load(path)["main"][key], original, "read"))
    elif task == "read-1000":
        def body():
            section = load(path)["main"]
            for _ in range(1000):
                check(section[key], original, "read")

        repeat(budget, 200, body)
    elif task.startswith("change-"):
        value = "7" * len(original)  # differs from the old value in more than case
        if task == "change-shorter":
            value = value[: len(value) // 2]
        if task == "change-longer":
            value += "8" * 20

        def body():
            parser = load(path)
            parser["main"][key] = value
            save(parser, path)

        master = os.path.join(work, "masters", "%s%d.ini" % (stem, lines))
        repeat(budget, 200, body, lambda: shutil.copyfile(master, path))
        check(load(path)["main"][key], value, "after the change")
    elif task == "add-key":
        parser = load(path)
        count = [0]

        def body():
            count[0] += 1
            parser["main"]["added%d" % count[0]] = value_of(count[0])
            save(parser, path)

        repeat(budget, 1000, body)
        check(load(path)["main"]["added1"], value_of(1), "an added key")
    elif task == "serial-count":
        def body():
            section = load(path)["main"]
            n = 1
            while ("Name%d" % n) in section:
                n += 1
            if n != FAMILY + 1:
                raise RuntimeError("counted %d" % n)

        repeat(budget, 2000, body)
    elif task == "serial-append":
        parser = load(path)
        section = parser["main"]
        n = [1]
        while ("Name%d" % n[0]) in section:
            n[0] += 1

        def body():
            section["Name%d" % n[0]] = value_of(n[0], "A")
            save(parser, path)
            n[0] += 1

        repeat(budget, 1000, body)
    else:
        raise RuntimeError("no task " + task)


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # reported to the harness like its own children
        print("error %s" % e, flush=True)
        sys.exit(1)
