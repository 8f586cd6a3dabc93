#!/usr/bin/env python3
"""The file managers' "What is using this?" entry, as they start it.

    file_managers_test.py PREFIX

PREFIX is an installed tree whose bin/quorvel this test replaces with a
stand-in that records its arguments. Dolphin's service menu is started as KIO
reads a desktop entry's Exec (key-file escapes, then the quoting rules, then
%F replaced by the selection, one argument each); the Nautilus and Nemo
script as those file managers run it: in the folder they show, with the
selected names as arguments (none for the folder's background). Names hold
blanks, quotes, '$', backquotes, a line break, '*', ';', '&' and a leading
'-': each must reach the window whole, after "--". At most four windows
start; more selected says so.
"""
import configparser
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

PR_SET_CHILD_SUBREAPER = 36
MAX_WINDOWS = 4
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def key_file_unescape(value):
    out, i = [], 0
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out.append(escapes.get(value[i + 1], "\\" + value[i + 1]))
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def exec_arguments(exec_value, paths):
    """The argument vector a launcher builds from Exec and the selection."""
    text = key_file_unescape(exec_value)
    args, current, quoted, has_word, i = [], [], False, False, 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\" and i + 1 < len(text) and text[i + 1] in '"`$\\':
                current.append(text[i + 1])
                i += 1
            elif c == '"':
                quoted = False
            else:
                current.append(c)
        elif c == '"':
            quoted, has_word = True, True
        elif c == " ":
            if has_word:
                args.append("".join(current))
            current, has_word = [], False
        else:
            current.append(c)
            has_word = True
        i += 1
    if quoted:
        raise ValueError("unclosed quote in Exec: %r" % exec_value)
    if has_word:
        args.append("".join(current))
    out = []
    for arg in args:
        if arg == "%F":
            out.extend(paths)
        elif "%" in arg.replace("%%", ""):
            raise ValueError("unexpected field code in %r" % arg)
        else:
            out.append(arg.replace("%%", "%"))
    return out


def run_and_reap(argv, cwd):
    """Runs argv and waits for everything it started (this process adopts
    the windows it leaves running), so every stand-in has written its record."""
    result = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                            env=dict(os.environ, PATH="/usr/bin:/bin"))
    while True:
        try:
            os.wait()
        except ChildProcessError:
            break
    return result


def records(folder):
    runs = []
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            runs.append(f.read().split(b"\0")[:-1])
        os.unlink(os.path.join(folder, name))
    return runs


def expect_runs(what, record_dir, expected_paths):
    runs = records(record_dir)
    wanted = sorted([b"--", os.fsencode(p)] for p in expected_paths)
    if sorted(runs) != wanted:
        fail("%s started the window with %r, not %r" % (what, runs, wanted))


def main():
    prefix = sys.argv[1]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("SKIP: cannot adopt orphaned processes", file=sys.stderr)
        return 77
    scratch = tempfile.mkdtemp(prefix="quorvel-fm-test.")
    try:
        record_dir = os.path.join(scratch, "records")
        os.mkdir(record_dir)
        standin = os.path.join(prefix, "bin", "quorvel")
        with open(standin, "w") as f:
            f.write('#!/bin/sh\nprintf \'%%s\\0\' "$@" > "$(mktemp "%s/run.XXXXXX")"\n' % record_dir)
        os.chmod(standin, 0o755)

        folder = os.path.join(scratch, "files here")
        os.mkdir(folder)
        names = ["a b.txt", "it's \"quoted\".txt", "$HOME `id` $(id).txt", "new\nline.txt", "-rf", "--help",
                 "*;&|<>.txt", "\u00e9\u4e2d \U0001F50D"]
        for name in names:
            open(os.path.join(folder, name), "w").close()
        paths = [os.path.join(folder, n) for n in names]

        menu = configparser.RawConfigParser(interpolation=None, delimiters=("=",))
        menu.optionxform = str
        menu.read(os.path.join(prefix, "share/kio/servicemenus/org.quorvel.Quorvel.desktop"), encoding="utf-8")
        section = "Desktop Action whatIsUsingThis"
        if not menu.has_section(section):
            fail("the service menu has no action whatIsUsingThis")
            return 1
        entry = menu["Desktop Entry"]
        for key, value in (("Type", "Service"), ("MimeType", "all/all;"), ("X-KDE-Protocols", "file"),
                           ("Actions", "whatIsUsingThis;")):
            if entry.get(key) != value:
                fail("service menu: %s is %r, not %r" % (key, entry.get(key), value))
        if menu[section].get("Name") != "What is using this?":
            fail("service menu: Name is %r" % menu[section].get("Name"))
        exec_value = menu[section]["Exec"]

        script = os.path.join(prefix, "share/nautilus/scripts/What is using this?")
        for other in ("share/nemo/scripts/What is using this?",):
            with open(script, "rb") as a, open(os.path.join(prefix, other), "rb") as b:
                if a.read() != b.read():
                    fail("%s differs from the Nautilus script" % other)

        for count in (1, 3, MAX_WINDOWS + 2):
            chosen = paths[:count] if count <= len(paths) else paths
            # Dolphin: full paths in place of %F.
            result = run_and_reap(exec_arguments(exec_value, chosen), scratch)
            expect_runs("Dolphin's entry on %d item(s)" % count, record_dir, chosen[:MAX_WINDOWS])
            # Nautilus and Nemo: the names in the folder they show.
            result2 = run_and_reap([script] + [os.path.basename(p) for p in chosen], folder)
            expect_runs("the script on %d item(s)" % count, record_dir, chosen[:MAX_WINDOWS])
            for what, r in (("Dolphin's entry", result), ("the script", result2)):
                if r.returncode != 0:
                    fail("%s exited %d: %r" % (what, r.returncode, r.stderr))
                note = b"first %d of the %d selected items" % (MAX_WINDOWS, len(chosen))
                if len(chosen) > MAX_WINDOWS and note not in r.stderr:
                    fail("%s on %d items gave no note: %r" % (what, len(chosen), r.stderr))
                if len(chosen) <= MAX_WINDOWS and r.stderr:
                    fail("%s wrote %r" % (what, r.stderr))
        # The background of a folder: the script gets no argument.
        run_and_reap([script], folder)
        expect_runs("the script on a folder's background", record_dir, [folder])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
