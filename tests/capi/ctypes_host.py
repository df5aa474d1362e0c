#!/usr/bin/env python3
"""A Python host of the library through ctypes: failing lines reported by try_run_ctx (answer,
message, LNN) instead of ending the process, messages cut to the buffer, a good program, and
discretize with release_discretization. Usage: ctypes_host.py PATH_TO_LIBQZ."""
import ctypes
import struct
import sys

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("check failed: " + what, file=sys.stderr)


class DiscretizationModel(ctypes.Structure):
    _fields_ = [
        ("num_intervals", ctypes.c_size_t),
        ("num_moments", ctypes.c_size_t),
        ("intervals", ctypes.POINTER(ctypes.c_double)),
        ("moments", ctypes.POINTER(ctypes.c_double)),
    ]


def load(path):
    lib = ctypes.CDLL(path)
    lib.create_ctx.restype = ctypes.c_void_p
    lib.create_ctx.argtypes = []
    lib.destroy_ctx.argtypes = [ctypes.c_void_p]
    lib.ctx_set_code.restype = ctypes.c_bool
    lib.ctx_set_code.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t]
    lib.try_run_ctx.restype = ctypes.c_int
    lib.try_run_ctx.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
    lib.reset_ctx.restype = ctypes.c_bool
    lib.reset_ctx.argtypes = [ctypes.c_void_p]
    lib.ctx_read_reg.restype = ctypes.c_size_t
    lib.ctx_read_reg.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lib.version.restype = ctypes.c_size_t
    lib.discretize.restype = DiscretizationModel
    lib.discretize.argtypes = [
        ctypes.POINTER(ctypes.c_ushort),
        ctypes.POINTER(ctypes.c_double),
        ctypes.c_size_t,
        ctypes.c_size_t,
    ]
    lib.release_discretization.restype = None
    lib.release_discretization.argtypes = [ctypes.POINTER(DiscretizationModel)]
    return lib


def set_lines(lib, ctx, lines):
    code = (ctypes.c_char_p * len(lines))(*[line.encode() for line in lines])
    return lib.ctx_set_code(ctx, code, len(lines))


def real(lib, ctx, name):
    return struct.unpack("<d", struct.pack("<Q", lib.ctx_read_reg(ctx, name.encode())))[0]


def check_failing_lines(lib, ctx):
    cases = [
        (["GP0 1", "INFER;", "GP0 2"], 1, "no graph loaded"),
        (["SAMPEL;"], 0,
         "unknown syntax error: 'SAMPEL' is no operation, selector or register name (did you mean SAMPLE?)"),
        (["GP0 1", "DFN 'no_such_dir/no_such_file.csv'", "LDX DPT;"], 2,
         "file no_such_dir/no_such_file.csv does not exist"),
    ]
    for lines, line, message in cases:
        check(lib.reset_ctx(ctx), "reset before " + lines[line])
        check(set_lines(lib, ctx, lines), "program set for " + lines[line])
        buf = ctypes.create_string_buffer(128)
        answer = lib.try_run_ctx(ctx, buf, len(buf))
        check(answer == -1, "%s: answer %d" % (lines[line], answer))
        check(buf.value.decode() == message, "%s: message %r" % (lines[line], buf.value))
        check(lib.ctx_read_reg(ctx, b"LNN") == line, lines[line] + ": LNN")
        if line > 0:
            check(real(lib, ctx, "GP0") == 1.0, lines[line] + ": earlier lines kept")


def check_message_buffers(lib, ctx):
    full = b"no graph loaded"
    check(set_lines(lib, ctx, ["INFER;"]), "failing program set")
    for size in [1, 6, len(full), len(full) + 1, 64]:
        buf = ctypes.create_string_buffer(b"x" * 70, 70)
        check(lib.try_run_ctx(ctx, buf, size) == -1, "size %d: answer" % size)
        kept = min(len(full), size - 1)
        check(buf.raw[:kept] == full[:kept] and buf.raw[kept] == 0, "size %d: message %r" % (size, buf.raw))
        check(buf.raw[kept + 1:] == b"x" * (69 - kept), "size %d: bytes beyond the message" % size)
    buf = ctypes.create_string_buffer(b"x" * 8, 8)
    check(lib.try_run_ctx(ctx, buf, 0) == -1 and buf.raw == b"x" * 8, "size 0")
    check(lib.try_run_ctx(ctx, None, 100) == -1, "null message")

    check(set_lines(lib, ctx, ["GP0 5", "GP1 6"]), "good program set")
    buf = ctypes.create_string_buffer(b"x" * 8, 8)
    check(lib.try_run_ctx(ctx, buf, len(buf)) == 1, "good program: answer")
    check(buf.raw == b"x" * 8, "good program: message untouched")
    check(real(lib, ctx, "GP0") == 5.0 and real(lib, ctx, "GP1") == 6.0, "good program: registers")
    check(lib.ctx_read_reg(ctx, b"LNN") == 0, "good program: LNN")


def check_discretization(lib):
    values = [1, 1, 1, 1, 1, 1, 2, 3]
    data = (ctypes.c_double * 8)(*values)
    out = (ctypes.c_ushort * 8)()
    m = lib.discretize(out, data, 8, 4)
    # The cuts for 4 and 3 bins repeat the value 1; two bins split at 1, holding 1,1,1,1 and 1,1,2,3.
    check(m.num_intervals == 2 and m.num_moments == 2, "bins")
    check(m.intervals[1] == 1.0 and m.intervals[2] == 1.0, "cut value")
    check(m.moments[0] == 1.0 and m.moments[4] == sum([1, 1, 2, 3]) / 4, "bin means")
    check(list(out) == [0, 0, 0, 0, 0, 0, 1, 1], "codes %r" % list(out))
    lib.release_discretization(ctypes.byref(m))
    check(not m.intervals and not m.moments, "pointers cleared")
    check(m.num_intervals == 0 and m.num_moments == 0, "counts cleared")
    lib.release_discretization(ctypes.byref(m))
    lib.release_discretization(None)


def main():
    lib = load(sys.argv[1])
    check(lib.version() == 1, "version")
    ctx = lib.create_ctx()
    check_failing_lines(lib, ctx)
    check_message_buffers(lib, ctx)
    lib.destroy_ctx(ctx)
    check_discretization(lib)
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("ctypes host: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
