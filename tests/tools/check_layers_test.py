#!/usr/bin/env python3
"""The layer check fails on each rule it enforces, and passes a tree that
keeps them all. Each case is a small tree of its own in a scratch folder.

    check_layers_test.py CHECK_LAYERS_PY
"""

import pathlib
import subprocess
import sys
import tempfile

# A tree that keeps every rule: each file includes only what it may.
CLEAN = {
    "cmake/Processor.cmake": ("ostrevan_processor(i386 SYSTEM x86)\n"
                              "ostrevan_processor(x86_64 SYSTEM AMD64)\n"),
    "runtime/ustring.h": "#include <windows.h>\n",
    "runtime/ustring.cpp": '#include "runtime/ustring.h"\n',
    "runtime/exceptions.h": '#include "runtime/ustring.h"\n',
    "runtime/fault_table.h": '#include "runtime/exceptions.h"\n',
    "runtime/region.h": '#include "runtime/fault_table.h"\n',
    "runtime/region_x86_64.cpp": '#include "runtime/region.h"\n',
    "runtime/region_x86_64.S": '#include "runtime/x86_64_frame.inc"\n',
    "runtime/x86_64_frame.inc": "",
    # The processor chain: the one shared file with instructions, which the
    # library may include. A comment naming an instruction is no instruction.
    "runtime/fp_modes.h": ('#if defined(__x86_64__)\n#include "runtime/fp_modes_x87_sse.inc"\n'
                           'inline void Clear() { __asm__ __volatile__("fnclex"); }\n'
                           '#else\n#error "no modes"\n#endif\n'),
    "runtime/fp_modes_x87_sse.inc": "#define FP_EXCEPTION_FLAGS 0x3F\n",
    "runtime/region.cpp": ('#include "runtime/fp_modes.h"\n'
                                '// Restored as the chain does it, never by asm("ldmxcsr") here.\n'),
    "runtime/region_i386.cpp": 'void Reset() { __asm__ __volatile__("fninit"); }\n',
    "forms/component.h": '#include "runtime/ustring.h"\n',
    "forms/line_list.h": '#include "forms/component.h"\n',
    "forms/control.h": '#include "forms/line_list.h"\n',
    "forms/control.cpp": '#include "forms/control.h"\n#include "forms/component.h"\n',
    "forms/button.h": '#include "forms/control.h"\n',
    "forms/memo.h": '#include "forms/control.h"\n',
    "host/Unit1.h": '#include "forms/memo.h"\n#include "runtime/ustring.h"\n',
    "host/Unit1.cpp": '#include "Unit1.h"\n',
    "library/krellix.cpp": "#include <windows.h>\n",
    "library/startup.cpp": '#include <windows.h>\n\n#include "runtime/fp_modes.h"\n',
}

# (what, the file added or replaced, its text, what the report must say)
CASES = [
    ("a peer include", "forms/memo.cpp", '#include "forms/button.h"\n',
     'forms/memo.cpp:1: #include "forms/button.h": button is a peer in the forms order'),
    ("an include that points up inside forms/", "forms/line_list.cpp",
     '#include "forms/line_list.h"\n\n#include "forms/control.h"\n',
     'forms/line_list.cpp:3: #include "forms/control.h": control is above it in the forms order'),
    ("forms/ including host/", "forms/control.cpp", '#include "host/Unit1.h"\n',
     'forms/control.cpp:1: #include "host/Unit1.h": forms/ may not include host/'),
    ("library/ including runtime/", "library/krellix.cpp", '#include "runtime/ustring.h"\n',
     'library/krellix.cpp:1: #include "runtime/ustring.h": library/ may not include runtime/'),
    ("runtime/ including forms/", "runtime/ustring.cpp", '#include "forms/component.h"\n',
     'runtime/ustring.cpp:1: #include "forms/component.h": runtime/ may not include forms/'),
    ("a forms/ file with no place in the order", "forms/grid.cpp", '#include "forms/control.h"\n',
     "forms/grid.cpp: the unit grid has no place in the forms order"),
    ("an include of a forms/ unit with no place", "forms/memo.cpp", '#include "forms/grid.h"\n',
     'forms/memo.cpp:1: #include "forms/grid.h": the unit grid has no place in the forms order'),
    ("an include without its layer", "forms/button.cpp", '#include "control.h"\n',
     'forms/button.cpp:1: #include "control.h": name the layer ("forms/control.h")'),
    ("the stack guard including the region", "runtime/stack_guard.cpp",
     '#include "runtime/region.h"\n',
     'runtime/stack_guard.cpp:1: #include "runtime/region.h": region is above stack_guard '
     'in the runtime order'),
    ("the fault table including the region", "runtime/fault_table.cpp",
     '#include "runtime/region.h"\n',
     'runtime/fault_table.cpp:1: #include "runtime/region.h": region is above fault_table '
     'in the runtime order'),
    ("strings include the classes", "runtime/ustring.cpp",
     '#include "runtime/ustring.h"\n#include "runtime/exceptions.h"\n',
     'runtime/ustring.cpp:2: #include "runtime/exceptions.h": exceptions is above ustring '
     'in the runtime order'),
    ("a peer include inside runtime/", "runtime/stack_guard.cpp", '#include "runtime/fault_table.h"\n',
     'runtime/stack_guard.cpp:1: #include "runtime/fault_table.h": fault_table is a peer of '
     'stack_guard in the runtime order'),
    ("the stack guard including the region's i386 handler", "runtime/stack_guard.cpp",
     '#include "runtime/region_i386.h"\n',
     'runtime/stack_guard.cpp:1: #include "runtime/region_i386.h": region_i386, a part of '
     'region, is above stack_guard in the runtime order'),
    ("the fault table including the region's x86_64 frame layout", "runtime/fault_table.cpp",
     '#include "runtime/x86_64_frame.inc"\n',
     'runtime/fault_table.cpp:1: #include "runtime/x86_64_frame.inc": x86_64_frame, a part of '
     'region, is above fault_table in the runtime order'),
    ("a processor's frame layout with no row in cmake/Processor.cmake", "runtime/arm64_frame.inc",
     "",
     "runtime/arm64_frame.inc: the unit arm64_frame has no place in the runtime order"),
    ("a runtime/ file with no place in the order", "runtime/thread_pool.cpp",
     '#include "runtime/ustring.h"\n',
     "runtime/thread_pool.cpp: the unit thread_pool has no place in the runtime order"),
    ("a runtime/ include without its folder, in runtime/", "runtime/format.cpp",
     '#include "ustring.h"\n',
     'runtime/format.cpp:1: #include "ustring.h": name the layer ("runtime/ustring.h")'),
    ("a runtime/ include without its folder, in host/", "host/Unit1.cpp",
     '#include "Unit1.h"\n#include "ustring.h"\n',
     'host/Unit1.cpp:2: #include "ustring.h": name the layer ("runtime/ustring.h")'),
    ("inline assembly in the region's shared code", "runtime/region.cpp",
     '#include "runtime/fp_modes.h"\n\nvoid Restore() {\n  __asm__ __volatile__("cld");\n}\n',
     "runtime/region.cpp:4: __asm__: a processor instruction outside the processor chain "
     "(runtime/fp_modes.h)"),
    ("an x86 builtin in a shared file of the floating-point modes", "runtime/fp_modes.cpp",
     '#include "runtime/fp_modes.h"\nunsigned Read() { return __builtin_ia32_stmxcsr(); }\n',
     "runtime/fp_modes.cpp:2: __builtin_ia32_stmxcsr: a processor instruction outside the "
     "processor chain (runtime/fp_modes.h)"),
    ("inline assembly in the library's start-up", "library/startup.cpp",
     'bool Initialise() {\n  asm volatile("fnclex");\n  return true;\n}\n',
     "library/startup.cpp:2: asm: a processor instruction outside the processor chain "
     "(runtime/fp_modes.h)"),
    ("a processor chain that does not fail for an unknown processor", "runtime/fp_modes.h",
     '#if defined(__x86_64__)\ninline void Clear() { __asm__ __volatile__("fnclex"); }\n#endif\n',
     "runtime/fp_modes.h: the processor chain does not end in #error"),
    ("library/ including more of runtime/ than the modes", "library/startup.cpp",
     '#include "runtime/fp_modes.h"\n#include "runtime/region.h"\n',
     'library/startup.cpp:2: #include "runtime/region.h": library/ may not include runtime/'),
    ("a path that climbs out", "host/main.cpp", '#include "../runtime/ustring.h"\n',
     'host/main.cpp:1: #include "../runtime/ustring.h": a path that climbs out of its folder'),
]


def run(script, files):
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text, encoding="utf-8")
        done = subprocess.run([sys.executable, script, str(root)], capture_output=True, text=True,
                              timeout=60)
        return done.returncode, done.stdout


def main():
    script = sys.argv[1]
    failures = []
    code, out = run(script, CLEAN)
    if code != 0:
        failures.append(f"the clean tree: exit {code}, expected 0:\n{out}")
    # A mistyped path holds no include to check; passing it would report a
    # check that never ran.
    code, out = run(script, {"README.md": "not a source tree\n"})
    if code != 2:
        failures.append(f"a folder that is no source tree: exit {code}, expected 2:\n{out}")
    for what, name, text, expected in CASES:
        code, out = run(script, {**CLEAN, name: text})
        reported = out.splitlines()
        if code != 1 or reported != [expected]:
            failures.append(f"{what}: exit {code} (expected 1), reported {reported}, "
                            f"expected [{expected!r}]")
    for f in failures:
        print("FAIL", f)
    print(f"check_layers_test: {len(CASES) + 1 - len(failures)} of {len(CASES) + 1} trees as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
