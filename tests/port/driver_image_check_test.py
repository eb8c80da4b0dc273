#!/usr/bin/env python3
"""The image check passes korvane.sys as built and fails each doctored copy
of it with the fault it was doctored with; and the worker's structured
exception frame is a real one, whose handler is the kernel's.

driver_image_check_test.py CHECKER PROCESSOR IMAGE MAP DLL=IMPORT_LIBRARY...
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


# The symbol of the worker's loop, which holds the frame.
WORKER_LOOP = {"x86": "?WorkerLoop@DiskDevice@@QAEXXZ", "x64": "?WorkerLoop@DiskDevice@@QEAAXXZ"}


def symbol_address(map_text, symbol):
    for line in map_text.splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[1] == symbol:
            return int(fields[2], 16)
    return None


def worker_handler_faults(checker, processor_name, image, image_path, map_text):
    """On x86 the frame's handler is the kernel's _except_handler3, which
    the frame names; on x64 the exception table's entry of the worker's
    loop names a handler that is the kernel's __C_specific_handler, which
    reads the frame's scope table."""
    if processor_name == "x86":
        if ("ntoskrnl.exe", "_except_handler3") in image.imports():
            return []
        return ["the image does not import the kernel's exception handler"]
    worker = symbol_address(map_text, WORKER_LOOP[processor_name])
    if worker is None:
        return ["the map names no %s" % WORKER_LOOP[processor_name]]
    entries = [(start, unwind) for start, end, unwind in image.exception_table()
               if image.image_base + start <= worker < image.image_base + end]
    if not entries:
        return ["the worker's loop has no exception table entry"]
    handler = image.unwind_handler(entries[0][1])
    if handler is None:
        return ["the worker's exception table entry names no handler"]
    slots = {slot: name for _, name, slot in image.import_slots()}
    jumps = [target for address, mnemonic, _, target in checker.disassembly(image_path)
             if address == image.image_base + handler and mnemonic == "jmp"]
    if not jumps or slots.get(jumps[0]) != "__C_specific_handler":
        return ["the worker's handler at 0x%X is not the kernel's __C_specific_handler" % handler]
    return []


def main(checker_path, processor_name, image_path, map_path, libraries):
    checker = load_checker(checker_path)
    processor = checker.PROCESSORS[processor_name]
    original = open(image_path, "rb").read()
    map_text = open(map_path).read()
    image = checker.Image(original, processor)
    pe = struct.unpack_from("<I", original, 0x3C)[0]
    optional = pe + 24
    other_machine, other_magic = (0x8664, 0x20B) if processor_name == "x86" else (0x14C, 0x10B)
    dll_name = original.index(b"ntoskrnl.exe\0")
    routine_name = original.index(b"IoCreateDevice\0")
    # The size fields of the export and exception directories, which PE32+
    # finds 16 bytes further on.
    directories = optional + (112 if processor.pointer_size == 8 else 96)
    export_size = directories + 4
    exception_size = directories + 3 * 8 + 4

    def patched(offset, value):
        data = bytearray(original)
        data[offset:offset + len(value)] = value
        return bytes(data)

    cases = [
        ("as built", original, map_text, None),
        ("the other machine", patched(pe + 4, struct.pack("<H", other_machine)), map_text,
         "is not %s's" % processor.format),
        ("the other magic", patched(optional, struct.pack("<H", other_magic)), map_text,
         "not %s's" % processor.format),
        ("windows subsystem", patched(optional + 68, struct.pack("<H", 2)), map_text, "not native"),
        ("entry moved", patched(optional + 16, struct.pack("<I", image.entry + 16)), map_text,
         "is not %s" % processor.entry),
        ("entry renamed", original, map_text.replace(processor.entry, processor.entry + "X"), "names no"),
        ("an export directory", patched(export_size, struct.pack("<I", 40)), map_text, "export directory"),
        ("a user-mode library", patched(dll_name, b"kernel32.dll"), map_text, "from kernel32.dll"),
        ("an unknown routine", patched(routine_name, b"IoCreateDevicf"), map_text, "do not name"),
    ]
    if processor_name == "x64":
        # An exception table that lost its entries leaves calls that no
        # unwinding covers, and the worker's frame without its handler.
        cases.append(("no exception table", patched(exception_size, struct.pack("<I", 0)), map_text,
                      "without an exception table entry"))
    failures = 0
    for fault in worker_handler_faults(checker, processor_name, image, image_path, map_text):
        print("FAILED: %s" % fault)
        failures += 1
    with tempfile.TemporaryDirectory() as folder:
        for name, data, text, fault in cases:
            doctored_image = os.path.join(folder, "korvane.sys")
            doctored_map = os.path.join(folder, "korvane.map")
            open(doctored_image, "wb").write(data)
            open(doctored_map, "w").write(text)
            run = subprocess.run([sys.executable, checker_path, processor_name, doctored_image, doctored_map] +
                                 libraries,
                                 capture_output=True, text=True)
            passed = run.returncode == 0 if fault is None else run.returncode == 1 and fault in run.stderr
            print("%s: %s" % ("ok" if passed else "FAILED", name))
            if not passed:
                print(run.stdout + run.stderr)
                failures += 1
    print("%d of %d cases failed" % (failures, len(cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]))
