#!/usr/bin/env python3
"""The passphrase prompt of korvane.exe on Wine's console, as a user types
it on a terminal: three tries, the echo off, a passphrase with letters
beyond ASCII giving the key it gives on Linux, and one over 1 MiB refused
as too long, typed or through a descriptor. No driver runs, so a mount
whose passphrase is accepted ends with exit status 6. Exits 77 (skipped)
without Wine.

usage: passphrase_prompt_under_wine_test.py x86|x64 PREFIX KORVANE_EXE KORVANE

It runs in a copy of the test run's prefix PREFIX (wine_prefix.sh), of the
program's processor: 32-bit for x86, 64-bit for x64.
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

if shutil.which("wine") is None:
    print("skipped: needs wine (scripts/setup installs it)")
    sys.exit(77)

WINE_ARCHITECTURES = {"x86": "win32", "x64": "win64"}
if len(sys.argv) != 5 or sys.argv[1] not in WINE_ARCHITECTURES:
    sys.exit(__doc__)
architecture, template, exe, korvane = WINE_ARCHITECTURES[sys.argv[1]], sys.argv[2], sys.argv[3], sys.argv[4]
failures = []
# The prompts name the container: "Passphrase for plain.img:".
PROMPTS = (".img:", "try again:")
# The longest secret, in bytes of UTF-8, and what a longer one is told.
LIMIT = 1 << 20
TOO_LONG = "holds more than 1 MiB; it is used whole or not at all"


def check(condition, what):
    if not condition:
        failures.append(what)


def visible(shown):
    """What the terminal shows, without the console's control sequences; the
    console moves the cursor over a space instead of writing it."""
    text = shown.decode("utf-8", errors="replace")
    text = re.sub(r"\x1b\[(\d*)C", lambda move: " " * int(move.group(1) or 1), text)
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)


def type_in(terminal, typed):
    """Writes what is typed, however long, reading what the terminal shows
    meanwhile so that neither side waits on the other; returns that."""
    shown = b""
    while typed:
        readable, writable, _ = select.select([terminal], [terminal], [], 60)
        if readable:
            shown += os.read(terminal, 4096)
        if writable:
            typed = typed[os.write(terminal, typed[:4096]):]
        if not readable and not writable:
            failures.append("the console took nothing typed for a minute")
            break
    return shown


def on_console(arguments, answers, environment):
    """Runs korvane.exe under Wine on a new terminal, answering each prompt
    in turn; returns its exit status, what the terminal showed and the
    number of prompts."""
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvpe("wine", ["wine", exe] + arguments, environment)
    shown = b""
    prompts = 0
    while True:
        if not select.select([terminal], [], [], 60)[0]:
            os.kill(pid, signal.SIGKILL)
            failures.append("%s waited for what no prompt asked: %r" % (arguments, visible(shown)))
            break
        try:
            chunk = os.read(terminal, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        if visible(shown).rstrip().endswith(PROMPTS) and visible(shown).count(":") > prompts:
            # The console turns the terminal's own echo off once it reads.
            time.sleep(1)
            answer = answers[prompts] if prompts < len(answers) else ""
            shown += type_in(terminal, answer.encode() + b"\r")
            prompts += 1
    _, status = os.waitpid(pid, 0)
    os.close(terminal)
    return os.waitstatus_to_exitcode(status), visible(shown), prompts


folder = tempfile.mkdtemp()
environment = dict(os.environ, WINEPREFIX=os.path.join(folder, "prefix"), WINEARCH=architecture, WINEDEBUG="-all",
                   LC_ALL="C.UTF-8")
try:
    copied = subprocess.run(["cp", "-a", template, environment["WINEPREFIX"]], capture_output=True, text=True)
    if copied.returncode != 0:
        sys.exit("no prefix at %s (the test wine_prefix makes it): %s" % (template, copied.stderr))
    os.chdir(folder)
    # Wine ends its own processes with the last program of a prefix; a
    # command interpreter waiting on its input keeps them up between runs.
    keeper = subprocess.Popen(["wine", "cmd"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=environment)
    cheap = ["--kdf-time", "1", "--kdf-memory", "64K", "--kdf-parallelism", "1", "-q"]
    for name, phrase in (("plain.img", "right one"), ("wide.img", "pässwörd ünïcode")):
        made = subprocess.run([korvane, "create", name, "--size", "1M", "--cipher", "aes128", "--passphrase-env",
                               "PHRASE"] + cheap, env=dict(os.environ, PHRASE=phrase), capture_output=True, text=True)
        check(made.returncode == 0, "create %s: %s" % (name, made.stderr))

    status, shown, prompts = on_console(["mount", "plain.img"], ["wrong", "right one"], environment)
    check(status == 6, "wrong, right: exit %d: %s" % (status, shown))
    check(prompts == 2 and shown.count("Wrong passphrase for plain.img; try again:") == 1, "wrong, right: prompts: " + shown)
    check("wrong" not in shown.replace("Wrong passphrase", "") and "right one" not in shown,
          "wrong, right: a typed passphrase was shown: " + shown)

    status, shown, prompts = on_console(["mount", "plain.img"], ["one", "two", "three", "four"], environment)
    check(status == 4, "three wrong: exit %d: %s" % (status, shown))
    check(prompts == 3, "three wrong: %d prompts: %s" % (prompts, shown))
    check("wrong passphrase for plain.img" in shown, "three wrong: message: " + shown)

    status, shown, prompts = on_console(["mount", "wide.img"], ["pässwörd ünïcode"], environment)
    check(status == 6, "a passphrase beyond ASCII: exit %d: %s" % (status, shown))

    # A passphrase over 1 MiB is refused as too long, however it comes:
    # typed (more UTF-8 than the limit in fewer UTF-16 units, or more units
    # than the limit) or through a descriptor.
    over = {"beyond ASCII": "\u20ac" * (LIMIT // 3 + 1), "ASCII": "a" * (LIMIT + 1)}
    for letters, phrase in over.items():
        status, shown, _ = on_console(["mount", "plain.img"], [phrase], environment)
        # The console wraps the message at its width.
        said = " ".join(shown.split())
        check(status == 2 and "the console " + TOO_LONG in said,
              "typed, %s over 1 MiB: exit %d: %r" % (letters, status, shown[-300:]))
        piped = subprocess.run(["wine", exe, "mount", "plain.img", "--passphrase-fd", "0"], env=environment,
                               input=(phrase + "\n").encode(), capture_output=True)
        said = piped.stderr.decode(errors="replace")
        check(piped.returncode == 2 and "the passphrase descriptor " + TOO_LONG in said,
              "--passphrase-fd, %s over 1 MiB: exit %d: %s" % (letters, piped.returncode, said))
    keeper.stdin.close()
    keeper.wait(timeout=60)
finally:
    subprocess.run(["wineserver", "-k"], env=environment, capture_output=True)
    shutil.rmtree(folder)

for failure in failures:
    print("FAILED: " + failure)
sys.exit(1 if failures else 0)
