# The Python package against the C++ exports: the demo's out/ holds what GIFScale, Overlap, Merge
# and CreateCompatibleImage wrote; every path and bytes form here must write the same bytes.
import concurrent.futures
import os
import struct
import sys

import pytest

import utilgif
from utilgif import Picture, UtilGifError

SCALES = [
    ("scene.gif", "scene-120x80.gif", 120, 80, True),
    ("scene.gif", "scene-square-96.gif", 96, 96, False),
    ("lake.bmp", "lake-160x120.bmp", 160, 120, True),
    ("lake.bmp", "lake-square-120.bmp", 120, 120, False),
    ("dusk.jpg", "dusk-640x360.jpg", 640, 360, True),
    ("dusk.jpg", "dusk-square-100.jpg", 100, 100, False),
]


def test_version_is_of_major_1():
    major, minor, patch = utilgif.version()
    assert major == 1 and 0 <= minor < 100 and 0 <= patch < 100


@pytest.mark.parametrize("source, expected, width, height, whole", SCALES)
def test_scale_writes_the_cxx_bytes(demo, tmp_path, source, expected, width, height, whole):
    want = (demo / "out" / expected).read_bytes()
    utilgif.scale(demo / "in" / source, tmp_path / expected, width, height, whole_picture=whole)
    assert (tmp_path / expected).read_bytes() == want
    assert utilgif.scale_bytes((demo / "in" / source).read_bytes(), width, height, whole) == want


def test_overlap_and_merge_write_the_cxx_bytes(demo, tmp_path):
    sticker, scene = demo / "in" / "sticker.gif", demo / "in" / "scene.gif"
    over = (demo / "out" / "overlap.gif").read_bytes()
    utilgif.overlap(str(sticker), str(scene), tmp_path / "over.gif", delay=10)
    assert (tmp_path / "over.gif").read_bytes() == over
    assert utilgif.overlap_bytes(sticker.read_bytes(), scene.read_bytes(), 10) == over

    strip = (demo / "out" / "merge.gif").read_bytes()
    utilgif.merge([scene, sticker, scene], tmp_path / "strip.gif", 10, offsets=[0, 0, 6])
    assert (tmp_path / "strip.gif").read_bytes() == strip
    assert utilgif.merge_bytes([scene.read_bytes(), sticker.read_bytes(), scene.read_bytes()], 10, [0, 0, 6]) == strip


def test_picture_helpers(demo):
    data = (demo / "in" / "sticker.gif").read_bytes()
    with Picture.load(demo / "in" / "sticker.gif") as by_path, Picture.from_bytes(data) as frame:
        assert by_path.size == frame.size == (240, 160)
        assert by_path.palette == frame.palette
        palette = frame.palette
        assert len(palette) == 256
        with frame.compatible(120, 80) as copy:
            assert copy.size == (120, 80)
            assert copy.palette == palette
            assert copy.transparent_index == frame.transparent_index is not None
            assert copy.encode() == (demo / "out" / "compatible.gif").read_bytes()
        index, exact = frame.palette_index(255, 210, 40)
        assert exact and palette[index] == (255, 210, 40)
        index, exact = frame.palette_index(20, 200, 40)
        assert not exact and palette[index] != (20, 200, 40)


def test_calls_from_threads_give_the_same_bytes(demo):
    scene = (demo / "in" / "scene.gif").read_bytes()
    want = (demo / "out" / "scene-square-96.gif").read_bytes()
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: utilgif.scale_bytes(scene, 96, 96, False), range(8)))
    assert all(r == want for r in results)


# Refusals the package and the C interface make before any work, each with its code and text.
@pytest.mark.parametrize("call, code", [
    (lambda d: utilgif.merge_bytes([], 10), utilgif.E_BAD_ARGUMENT),
    (lambda d: utilgif.merge([d / "in" / "scene.gif"], d / "x.gif", 10, offsets=[0, 1]), utilgif.E_BAD_ARGUMENT),
    (lambda d: utilgif.scale_bytes(b"", 2**31, 1), utilgif.E_BAD_ARGUMENT),
    (lambda d: Picture.from_bytes(b"not a picture"), utilgif.E_NOT_A_PICTURE),
    (lambda d: Picture.load(d / "missing.gif"), utilgif.E_CANNOT_OPEN),
    (lambda d: Picture.from_bytes((d / "in" / "lake.bmp").read_bytes()).compatible(0, 4), utilgif.E_SIZE_BELOW_ONE),
    (lambda d: Picture.from_bytes((d / "in" / "lake.bmp").read_bytes()).palette_index(256, 0, 0),
     utilgif.E_BAD_ARGUMENT),
])
def test_refusals_carry_code_and_reason(demo, call, code):
    with pytest.raises(UtilGifError) as caught:
        call(demo)
    assert caught.value.code == code
    assert caught.value.reason and caught.value.reason in str(caught.value)


def bmp(width, height):
    """A 24-bit BMP of width x height, black; its header may claim more than it holds."""
    stride = (width * 3 + 3) & ~3
    pixels = stride * height
    header = struct.pack("<2sIIIIiiHHIIiiII", b"BM", 54 + pixels, 0, 54, 40, width, height, 1, 24, 0, pixels,
                         2835, 2835, 0, 0)
    return header + bytes(min(pixels, 64))


# Refusals of the operations themselves, each with the library's own code and text.
@pytest.mark.parametrize("call, code, reason", [
    (lambda d: utilgif.scale_bytes(bmp(4, 2), 3, 3), utilgif.E_WRONG_SHAPE,
     "the request does not keep the picture's aspect ratio"),
    (lambda d: utilgif.scale(d / "in.bmp", d / "no-such-folder" / "out.bmp", 2, 1), utilgif.E_CANNOT_WRITE,
     "the output could not be written"),
    (lambda d: utilgif.scale_bytes(bmp(70000, 2), 4, 4, False), utilgif.E_SOURCE_TOO_LARGE,
     "a source picture is larger than the library reads one"),
    (lambda d: Picture.from_bytes(bmp(70000, 2)), utilgif.E_SOURCE_TOO_LARGE,
     "a source picture is larger than the library reads one"),
])
def test_operation_refusals_carry_the_library_reason(tmp_path, call, code, reason):
    (tmp_path / "in.bmp").write_bytes(bmp(4, 2))
    with pytest.raises(UtilGifError) as caught:
        call(tmp_path)
    assert (caught.value.code, caught.value.reason) == (code, reason)


@pytest.mark.skipif(sys.platform == "win32", reason="Windows paths are UTF-16 text")
def test_a_path_that_is_not_utf8_is_refused(tmp_path):
    with pytest.raises(UtilGifError) as caught:
        utilgif.scale(os.fsencode(tmp_path) + b"/\xff.gif", tmp_path / "out.gif", 4, 4)
    assert caught.value.code == utilgif.E_BAD_TEXT
    assert caught.value.reason == "a path is not valid Unicode text"
