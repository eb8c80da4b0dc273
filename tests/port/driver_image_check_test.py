#!/usr/bin/env python3
"""The image check passes korvane.sys as built and fails each doctored copy
of it with the fault it was doctored with.

driver_image_check_test.py CHECKER IMAGE MAP DLL=IMPORT_LIBRARY...
"""
import importlib.machinery
import importlib.util
import os
import struct
import subprocess
import sys
import tempfile


def load_checker(path):
    loader = importlib.machinery.SourceFileLoader("check_driver_image", path)
    definition = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(definition)
    loader.exec_module(module)
    return module


def main(checker_path, image_path, map_path, libraries):
    checker = load_checker(checker_path)
    original = open(image_path, "rb").read()
    map_text = open(map_path).read()
    image = checker.Image(original)
    pe = struct.unpack_from("<I", original, 0x3C)[0]
    optional = pe + 24
    dll_name = original.index(b"ntoskrnl.exe\0")
    routine_name = original.index(b"IoCreateDevice\0")

    def patched(offset, value):
        data = bytearray(original)
        data[offset:offset + len(value)] = value
        return bytes(data)

    cases = [
        ("as built", original, map_text, None),
        ("machine x64", patched(pe + 4, struct.pack("<H", 0x8664)), map_text, "not i386"),
        ("PE32+ magic", patched(optional, struct.pack("<H", 0x20B)), map_text, "not PE32's"),
        ("windows subsystem", patched(optional + 68, struct.pack("<H", 2)), map_text, "not native"),
        ("entry moved", patched(optional + 16, struct.pack("<I", image.entry + 16)), map_text,
         "is not _DriverEntry@8"),
        ("cdecl entry", original, map_text.replace("_DriverEntry@8", "_DriverEntry"), "names no"),
        ("an export directory", patched(optional + 96 + 4, struct.pack("<I", 40)), map_text,
         "export directory"),
        ("a user-mode library", patched(dll_name, b"kernel32.dll"), map_text, "from kernel32.dll"),
        ("an unknown routine", patched(routine_name, b"IoCreateDevicf"), map_text, "do not name"),
    ]
    failures = 0
    # The worker's structured exception frame is a real one: its handler is
    # the kernel's.
    if ("ntoskrnl.exe", "_except_handler3") not in image.imports():
        print("FAILED: the image does not import the kernel's exception handler")
        failures += 1
    with tempfile.TemporaryDirectory() as folder:
        for name, data, text, fault in cases:
            doctored_image = os.path.join(folder, "korvane.sys")
            doctored_map = os.path.join(folder, "korvane.map")
            open(doctored_image, "wb").write(data)
            open(doctored_map, "w").write(text)
            run = subprocess.run([sys.executable, checker_path, doctored_image, doctored_map] + libraries,
                                 capture_output=True, text=True)
            passed = run.returncode == 0 if fault is None else run.returncode == 1 and fault in run.stderr
            print("%s: %s" % ("ok" if passed else "FAILED", name))
            if not passed:
                print(run.stdout + run.stderr)
                failures += 1
    print("%d of %d cases failed" % (failures, len(cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]))
