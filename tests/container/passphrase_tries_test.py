#!/usr/bin/env python3
"""Passphrases typed at a terminal, as a user types them: three tries for a
container and for an encrypted signing key, and the message an encrypted key
gets when there is no terminal to ask on.

usage: passphrase_tries_test.py KORVANE
"""
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile

korvane = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def on_terminal(arguments, answers):
    """Runs korvane on a new terminal, answering each prompt in turn; returns
    its exit status, everything the terminal showed and the prompts seen."""
    pid, terminal = pty.fork()
    if pid == 0:
        os.execv(korvane, [korvane] + arguments)
    shown = b""
    prompts = 0
    while True:
        if not select.select([terminal], [], [], 30)[0]:
            os.kill(pid, signal.SIGKILL)
            failures.append("korvane %s waited for what no prompt asked: %r" % (arguments[0], shown))
            break
        try:
            chunk = os.read(terminal, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        # A prompt waits at its end; answer it.
        if shown.endswith((b".img: ", b"try again: ", b".pem: ")):
            os.write(terminal, answers[prompts].encode() + b"\n" if prompts < len(answers) else b"\x04")
            prompts += 1
    _, status = os.waitpid(pid, 0)
    os.close(terminal)
    return os.waitstatus_to_exitcode(status), shown.decode(errors="replace"), prompts


folder = tempfile.mkdtemp()
try:
    container = os.path.join(folder, "disk.img")
    environment = dict(os.environ, KORVANE_TRIES="right one")
    made = subprocess.run([korvane, "create", container, "--size", "1M", "--cipher", "aes128",
                           "--passphrase-env", "KORVANE_TRIES", "--kdf-time", "1", "--kdf-memory", "64K",
                           "--kdf-parallelism", "1", "-q"], env=environment, capture_output=True, text=True)
    check(made.returncode == 0, "create: " + made.stderr)

    # Two wrong passphrases, then the right one: the export goes ahead.
    status, shown, prompts = on_terminal(["export", container, os.path.join(folder, "a.raw"), "-q"],
                                         ["wrong", "also wrong", "right one"])
    check(status == 0, "wrong, wrong, right: exit %d: %s" % (status, shown))
    check(shown.count("Wrong passphrase for " + container + "; try again: ") == 2, "wrong, wrong, right: prompts shown: " + shown)
    check(os.path.getsize(os.path.join(folder, "a.raw")) == 1 << 20, "wrong, wrong, right: no image")

    # Three wrong ones end it with the wrong-key status, and no fourth prompt.
    status, shown, prompts = on_terminal(["export", container, os.path.join(folder, "b.raw")],
                                         ["one", "two", "three", "four"])
    check(status == 4, "three wrong: exit %d: %s" % (status, shown))
    check(prompts == 3, "three wrong: %d prompts: %s" % (prompts, shown))
    check("wrong passphrase for " + container in shown, "three wrong: message: " + shown)
    check(not os.path.exists(os.path.join(folder, "b.raw")), "three wrong: an image was left")

    # An encrypted PEM key: one prompt per try (the decoder asks more than
    # once per reading), a right passphrase on the second.
    image = os.path.join(os.path.dirname(korvane), "korvane-client.exe")
    if not os.path.exists(image) or shutil.which("openssl") is None or shutil.which("setsid") is None:
        print("skipped the signing key: needs korvane-client.exe, openssl and setsid")
    else:
        shutil.copy(image, os.path.join(folder, "image.exe"))
        image = os.path.join(folder, "image.exe")
        key = os.path.join(folder, "key.pem")
        generated = subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                    "-aes256", "-pass", "pass:key secret", "-out", key], capture_output=True, text=True)
        check(generated.returncode == 0, "openssl genpkey: " + generated.stderr)
        # A 2048-bit key: once unlocked, the command names its size.
        status, shown, prompts = on_terminal(["sign", "--key", key, image], ["nope", "key secret"])
        check(status == 2 and "is not an RSA-4096 key" in shown, "sign, right second: exit %d: %s" % (status, shown))
        check(prompts == 2, "sign, right second: %d prompts: %s" % (prompts, shown))
        status, shown, prompts = on_terminal(["sign", "--key", key, image], ["a", "b", "c", "d"])
        check(status == 2 and "wrong passphrase for " + key in shown, "sign, three wrong: %d: %s" % (status, shown))
        check(prompts == 3, "sign, three wrong: %d prompts: %s" % (prompts, shown))

        # No terminal at all (a session of its own): one clear message.
        alone = subprocess.run(["setsid", "-w", korvane, "sign", "--key", key, image], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True)
        check(alone.returncode == 2, "sign, no terminal: exit %d" % alone.returncode)
        check(alone.stderr.count("\n") == 1 and "encrypted key" in alone.stderr and "no terminal" in alone.stderr,
              "sign, no terminal: " + alone.stderr)
        check("PEM pass phrase" not in alone.stderr + alone.stdout, "sign, no terminal: " + alone.stderr)
finally:
    shutil.rmtree(folder)

for failure in failures:
    print("FAILED: " + failure)
sys.exit(1 if failures else 0)
