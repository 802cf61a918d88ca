"""UtilGif from Python, through its C interface (<utilgif.h>) with ctypes: no compiler needed.

    import utilgif
    utilgif.scale("photo.gif", "small.gif", 240, 135)            # paths: str or os.PathLike
    small = utilgif.scale_bytes(open("photo.gif", "rb").read(), 100, 100, whole_picture=False)
    utilgif.overlap("sticker.gif", "background.gif", "over.gif", delay=6)
    strip = utilgif.merge_bytes([a, b], delay=10, offsets=[0, 2])
    with utilgif.Picture.load("sticker.gif") as frame:
        index, exact = frame.palette_index(255, 0, 0)

A failure raises UtilGifError, which carries the library's reason code and its text. ctypes lets
go of the interpreter lock for the length of each call, so calls from a thread pool run at once.

The module is found through UTILGIF_LIBRARY (a file path) when it is set, else by the system's
own search for UtilGif (libUtilGif.so, UtilGif.dll).
"""

import ctypes
import ctypes.util
import os
import sys

__all__ = [
    "UtilGifError",
    "Picture",
    "version",
    "scale",
    "scale_bytes",
    "overlap",
    "overlap_bytes",
    "merge",
    "merge_bytes",
]

# Reason codes, as <utilgif.h> numbers them.
OK = 0
E_BAD_ARGUMENT = 1
E_SAME_FILE = 2
E_CANNOT_OPEN = 3
E_NOT_A_PICTURE = 4
E_WRONG_TYPE = 5
E_SIZE_BELOW_ONE = 6
E_TOO_LARGE = 7
E_NOT_SQUARE = 8
E_WRONG_SHAPE = 9
E_TOO_MANY_FRAMES = 10
E_OVER_BUDGET = 11
E_NO_FRAMES = 12
E_SECOND_LARGER = 13
E_COUNTS_DO_NOT_DIVIDE = 14
E_HEIGHT_DIFFERS = 15
E_TOO_WIDE = 16
E_CANNOT_WRITE = 17
E_SOURCE_TOO_LARGE = 18
E_BAD_TEXT = 64
E_NO_MEMORY = 65
E_INTERNAL = 66

_WINDOWS = sys.platform == "win32"


def _load():
    path = os.environ.get("UTILGIF_LIBRARY")
    if not path:
        path = ctypes.util.find_library("UtilGif") or ("UtilGif.dll" if _WINDOWS else "libUtilGif.so.1")
    # Every function of the interface is __cdecl: CDLL, not WinDLL.
    return ctypes.CDLL(path)


_lib = _load()

_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_size = ctypes.c_size_t
_p = ctypes.c_void_p
_text = ctypes.c_char_p
_out = ctypes.POINTER(ctypes.c_void_p)
_outsize = ctypes.POINTER(ctypes.c_size_t)


def _fn(name, result, *args):
    f = getattr(_lib, name)
    f.restype = result
    f.argtypes = list(args)
    return f


_version = _fn("utilgif_version", _u32)
_reason = _fn("utilgif_reason", _text, _i32)
_free = _fn("utilgif_free", None, _p)
_scale = _fn("utilgif_scale", _i32, _text, _text, _i32, _i32, _i32)
_overlap = _fn("utilgif_overlap", _i32, _text, _text, _text, _u32)
_merge = _fn("utilgif_merge", _i32, ctypes.POINTER(_text), ctypes.POINTER(_i32), _size, _text, _u32)
_scale_memory = _fn("utilgif_scale_memory", _i32, _p, _size, _i32, _i32, _i32, _out, _outsize)
_overlap_memory = _fn("utilgif_overlap_memory", _i32, _p, _size, _p, _size, _u32, _out, _outsize)
_merge_memory = _fn(
    "utilgif_merge_memory", _i32, ctypes.POINTER(_p), ctypes.POINTER(_size), ctypes.POINTER(_i32), _size, _u32, _out,
    _outsize)
_picture_load = _fn("utilgif_picture_load", _i32, _text, ctypes.POINTER(_p))
_picture_load_memory = _fn("utilgif_picture_load_memory", _i32, _p, _size, ctypes.POINTER(_p))
_picture_free = _fn("utilgif_picture_free", None, _p)
_picture_size = _fn("utilgif_picture_size", _i32, _p, ctypes.POINTER(_u32), ctypes.POINTER(_u32))
_picture_palette = _fn("utilgif_picture_palette", _i32, _p, ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(_u32))
_picture_transparent_index = _fn("utilgif_picture_transparent_index", _i32, _p, ctypes.POINTER(_i32))
_picture_encode = _fn("utilgif_picture_encode", _i32, _p, _out, _outsize)
_picture_compatible = _fn("utilgif_picture_compatible", _i32, _p, _u32, _u32, ctypes.POINTER(_p))
_picture_palette_index = _fn(
    "utilgif_picture_palette_index", _i32, _p, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint8,
    ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(_i32))
if _WINDOWS:
    _wtext = ctypes.c_wchar_p
    _scale_w = _fn("utilgif_scale_w", _i32, _wtext, _wtext, _i32, _i32, _i32)
    _overlap_w = _fn("utilgif_overlap_w", _i32, _wtext, _wtext, _wtext, _u32)
    _merge_w = _fn("utilgif_merge_w", _i32, ctypes.POINTER(_wtext), ctypes.POINTER(_i32), _size, _wtext, _u32)
    _picture_load_w = _fn("utilgif_picture_load_w", _i32, _wtext, ctypes.POINTER(_p))


class UtilGifError(Exception):
    """A call the library refused or could not finish: code is its reason code, reason the text."""

    def __init__(self, code, reason=None):
        self.code = code
        self.reason = reason if reason is not None else _reason(code).decode("utf-8")
        super().__init__(f"{self.reason} (utilgif code {code})")


def _check(code):
    if code != OK:
        raise UtilGifError(code)


def version():
    """The loaded module's version as (major, minor, patch)."""
    n = _version()
    return (n // 10000, n // 100 % 100, n % 100)


# Paths reach the library as the system holds them: UTF-16 on Windows (the _w forms), the file
# system's bytes elsewhere (UTF-8 by the interface's rule; other bytes are refused, not guessed).
def _path(p):
    p = os.fspath(p)
    if _WINDOWS:
        return os.fsdecode(p)
    return os.fsencode(p)


def _taken(out, size):
    """The bytes the library handed out, copied into Python and freed in the library."""
    try:
        return ctypes.string_at(out, size.value)
    finally:
        _free(out)


def _memory_call(call, *args):
    out = ctypes.c_void_p()
    size = ctypes.c_size_t()
    _check(call(*args, ctypes.byref(out), ctypes.byref(size)))
    return _taken(out, size)


def _int32(value, name):
    value = int(value)
    if not -(2**31) <= value < 2**31:
        raise UtilGifError(E_BAD_ARGUMENT, f"{name} {value} is not a 32-bit value")
    return value


def _delay(value):
    value = int(value)
    if not 0 <= value < 2**32:
        raise UtilGifError(E_BAD_ARGUMENT, f"delay {value} is not an unsigned 32-bit value")
    return value


def _offsets(offsets, count):
    offsets = [0] * count if offsets is None else [_int32(o, "offset") for o in offsets]
    if len(offsets) != count or count == 0:
        raise UtilGifError(E_BAD_ARGUMENT, "merge needs inputs and one offset per input")
    return (_i32 * count)(*offsets)


def scale(src, dst, width, height, whole_picture=True):
    """Resizes the BMP, JPEG or GIF at src to width x height into dst, in its own format.

    whole_picture: the request keeps the picture's exact shape; False: the request is square and
    the largest centred square is cut out first."""
    w, h, whole = _int32(width, "width"), _int32(height, "height"), 1 if whole_picture else 0
    if _WINDOWS:
        _check(_scale_w(_path(src), _path(dst), w, h, whole))
    else:
        _check(_scale(_path(src), _path(dst), w, h, whole))


def scale_bytes(data, width, height, whole_picture=True):
    """scale on a picture's bytes; returns the result's bytes."""
    data = bytes(data)
    return _memory_call(_scale_memory, data, len(data), _int32(width, "width"), _int32(height, "height"),
                        1 if whole_picture else 0)


def overlap(first, second, output, delay):
    """Draws each frame of first over a frame of second, centred, into output (delay in 1/100 s)."""
    if _WINDOWS:
        _check(_overlap_w(_path(first), _path(second), _path(output), _delay(delay)))
    else:
        _check(_overlap(_path(first), _path(second), _path(output), _delay(delay)))


def overlap_bytes(first, second, delay):
    """overlap on two animations' bytes; returns the result's bytes."""
    first, second = bytes(first), bytes(second)
    return _memory_call(_overlap_memory, first, len(first), second, len(second), _delay(delay))


def merge(inputs, output, delay, offsets=None):
    """Joins equally high animations left to right into output; input k starts at its frame
    offsets[k] (all 0 when offsets is None)."""
    inputs = [_path(p) for p in inputs]
    at = _offsets(offsets, len(inputs))
    if _WINDOWS:
        _check(_merge_w((_wtext * len(inputs))(*inputs), at, len(inputs), _path(output), _delay(delay)))
    else:
        _check(_merge((_text * len(inputs))(*inputs), at, len(inputs), _path(output), _delay(delay)))


def merge_bytes(inputs, delay, offsets=None):
    """merge on the animations' bytes; returns the result's bytes."""
    inputs = [bytes(b) for b in inputs]
    at = _offsets(offsets, len(inputs))
    # The bytes objects stay alive in `inputs` for the whole call.
    pointers = (_p * len(inputs))(*[ctypes.cast(ctypes.c_char_p(b), _p) for b in inputs])
    sizes = (_size * len(inputs))(*[len(b) for b in inputs])
    return _memory_call(_merge_memory, pointers, sizes, at, len(inputs), _delay(delay))


class Picture:
    """One decoded picture (a GIF's first frame) for the palette helpers. Close it, or use it in a
    with block; it is freed when collected otherwise."""

    def __init__(self, handle):
        self._handle = handle

    @classmethod
    def load(cls, path):
        handle = ctypes.c_void_p()
        if _WINDOWS:
            _check(_picture_load_w(_path(path), ctypes.byref(handle)))
        else:
            _check(_picture_load(_path(path), ctypes.byref(handle)))
        return cls(handle)

    @classmethod
    def from_bytes(cls, data):
        data = bytes(data)
        handle = ctypes.c_void_p()
        _check(_picture_load_memory(data, len(data), ctypes.byref(handle)))
        return cls(handle)

    def close(self):
        if self._handle is not None:
            _picture_free(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        # At interpreter exit the module's globals may already be gone; the process frees it then.
        if _picture_free is not None:
            self.close()

    def _live(self):
        if self._handle is None:
            raise ValueError("the picture is closed")
        return self._handle

    @property
    def size(self):
        """(width, height)."""
        w, h = _u32(), _u32()
        _check(_picture_size(self._live(), ctypes.byref(w), ctypes.byref(h)))
        return (w.value, h.value)

    @property
    def palette(self):
        """The palette in use as a list of (red, green, blue); empty for a picture without one."""
        rgb = (ctypes.c_uint8 * 768)()
        count = _u32()
        _check(_picture_palette(self._live(), rgb, ctypes.byref(count)))
        return [tuple(rgb[3 * i:3 * i + 3]) for i in range(count.value)]

    @property
    def transparent_index(self):
        """The transparent palette index, or None."""
        index = _i32()
        _check(_picture_transparent_index(self._live(), ctypes.byref(index)))
        return None if index.value < 0 else index.value

    def compatible(self, width, height):
        """A copy resized to width x height that keeps this picture's palette and transparency."""
        handle = ctypes.c_void_p()
        if not (0 <= int(width) < 2**32 and 0 <= int(height) < 2**32):
            raise UtilGifError(E_BAD_ARGUMENT, "sizes are unsigned 32-bit values")
        _check(_picture_compatible(self._live(), int(width), int(height), ctypes.byref(handle)))
        return Picture(handle)

    def palette_index(self, red, green, blue):
        """(index, exact): the palette entry nearest to the colour, and whether it is that colour."""
        if not all(0 <= int(c) <= 255 for c in (red, green, blue)):
            raise UtilGifError(E_BAD_ARGUMENT, "a colour channel is a byte, 0 to 255")
        index = ctypes.c_uint8()
        exact = _i32()
        _check(_picture_palette_index(self._live(), red, green, blue, ctypes.byref(index), ctypes.byref(exact)))
        return (index.value, bool(exact.value))

    def encode(self):
        """The picture's bytes in its own format (BMP, GIF or JPEG)."""
        return _memory_call(_picture_encode, self._live())
