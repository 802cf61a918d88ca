"""Ideal results for bench/compare, made with Pillow and numpy only, and the measures taken on them.

Frames are float64 arrays of shape (height, width, 4): straight (not premultiplied) red, green and
blue in 0..255 and alpha in 0..1. Pillow decodes and composes GIF frames (disposal and transparency
honoured by seek() and convert("RGBA")); resizing is a separable Lanczos-3 on premultiplied alpha
whose kernel widens by the scale factor when shrinking; Overlap and Merge are exact composites.
SSIM is scikit-image's structural_similarity with its defaults (a 7x7 uniform window, sample
covariance, K1 0.01, K2 0.03), data range 255, each of red, green and blue on its own and their
mean, both frames over a mid-grey ground.
"""

import math

import numpy as np
from PIL import Image

LOBES = 3.0
# A reference pixel of this alpha or more is opaque: it counts in the error where the output is
# opaque too, and an output pixel transparent there is a mismatch (and the reverse below it).
HALF = 0.5
# An opaque output pixel counts as halo only where the reference is transparent by more than half an
# 8-bit alpha step: an edge covered exactly half is a tie that float noise settles either way.
HALO_TIE = 0.5 / 255.0
# Below this alpha a reference pixel lies where the resize footprint touched transparency.
EDGE = 1.0 - 1e-6
# An opaque output pixel near an edge is tinted by the key colour when its error points at the key
# (cosine at least this) and moves it at least this many levels towards the key.
TINT_COSINE = 0.8
TINT_LEVELS = 16.0
# SSIM: both frames are composed over this grey, so transparency counts as the colour it shows.
GROUND = 128.0
SSIM_WINDOW = 7
SSIM_C1 = (0.01 * 255.0) ** 2
SSIM_C2 = (0.03 * 255.0) ** 2


def frames_of(path):
    """Yields the composed frames of a picture (one for BMP and JPEG)."""
    with Image.open(path) as im:
        count = getattr(im, "n_frames", 1)
        for k in range(count):
            im.seek(k)
            yield np.asarray(im.convert("RGBA"), dtype=np.float64) / np.array([1.0, 1.0, 1.0, 255.0])


def frame_size(path):
    with Image.open(path) as im:
        return im.size


def frame_count(path):
    with Image.open(path) as im:
        return getattr(im, "n_frames", 1)


def lanczos(x):
    x = np.abs(x)
    px = np.pi * x
    with np.errstate(divide="ignore", invalid="ignore"):
        w = LOBES * np.sin(px) * np.sin(px / LOBES) / (px * px)
    w = np.where(x < 1e-12, 1.0, w)
    return np.where(x >= LOBES, 0.0, w)


def weights(in_len, out_len):
    """The (out_len, in_len) matrix of one resize axis, pixel centres aligned, rows summing to 1."""
    scale = in_len / out_len
    stretch = max(scale, 1.0)
    centres = (np.arange(out_len) + 0.5) * scale
    taps = np.arange(in_len) + 0.5
    m = lanczos((taps[None, :] - centres[:, None]) / stretch)
    # sin(pi k) is not exactly 0 in floating point: without this an identity resize is not exact.
    m[np.abs(m) < 1e-12] = 0.0
    return m / m.sum(axis=1, keepdims=True)


def resize(frame, width, height):
    h, w = frame.shape[:2]
    pre = frame.copy()
    pre[..., :3] *= pre[..., 3:4]
    wy = weights(h, height)
    wx = weights(w, width)
    out = np.tensordot(wy, pre, axes=(1, 0))
    out = np.tensordot(out, wx, axes=(1, 1)).transpose(0, 2, 1)
    a = np.clip(out[..., 3:4], 0.0, 1.0)
    rgb = np.divide(out[..., :3], out[..., 3:4], out=np.zeros_like(out[..., :3]), where=out[..., 3:4] > 1e-9)
    return np.concatenate([np.clip(rgb, 0.0, 255.0), a], axis=2)


def centred_square(frame, width, height):
    """The largest square centred in a width x height picture, offsets rounded down."""
    side = min(width, height)
    left, top = (width - side) // 2, (height - side) // 2
    return frame[top:top + side, left:left + side]


def scale_reference(src, width, height, square):
    frames = list(frames_of(src))
    w, h = frames[0].shape[1], frames[0].shape[0]
    for f in frames:
        yield resize(centred_square(f, w, h) if square else f, width, height)


def over(bottom, top, left, top_y):
    """Draws top over bottom with its corner at (left, top_y), source-over on straight colour."""
    h, w = top.shape[:2]
    region = bottom[top_y:top_y + h, left:left + w]
    ta, ba = top[..., 3:4], region[..., 3:4]
    a = ta + ba * (1.0 - ta)
    rgb = np.divide(top[..., :3] * ta + region[..., :3] * ba * (1.0 - ta), a,
                    out=np.zeros_like(region[..., :3]), where=a > 0)
    bottom[top_y:top_y + h, left:left + w] = np.concatenate([rgb, a], axis=2)


def overlap_reference(top_path, bottom_path):
    """Frame i: the top's frame i mod F1 over the bottom's frame i mod F2 centred in it."""
    top, bottom = list(frames_of(top_path)), list(frames_of(bottom_path))
    n = len(top) * len(bottom) // math.gcd(len(top), len(bottom))
    tw, th = top[0].shape[1], top[0].shape[0]
    bw, bh = bottom[0].shape[1], bottom[0].shape[0]
    for i in range(n):
        canvas = np.zeros((th, tw, 4))
        over(canvas, bottom[i % len(bottom)], (tw - bw) // 2, (th - bh) // 2)
        over(canvas, top[i % len(top)], 0, 0)
        yield canvas


def merge_reference(paths, offsets, count):
    """Frame i: each input's frame ((i mod n) + offset) mod n, side by side from the left."""
    inputs = [list(frames_of(p)) for p in paths]
    width = sum(f[0].shape[1] for f in inputs)
    height = inputs[0][0].shape[0]
    for i in range(count):
        strip = np.zeros((height, width, 4))
        x = 0
        for frames, o in zip(inputs, offsets):
            n = len(frames)
            f = frames[((i % n) + o) % n]
            strip[:f.shape[0], x:x + f.shape[1]] = f
            x += frames[0].shape[1]
        yield strip


def window_means(a):
    """The mean of every whole SSIM_WINDOW x SSIM_WINDOW window of a (h, w, c) array, per channel:
    the windows that skimage keeps after cropping its filtered maps by half a window."""
    v = np.lib.stride_tricks.sliding_window_view(a, SSIM_WINDOW, axis=0).sum(axis=-1)
    v = np.lib.stride_tricks.sliding_window_view(v, SSIM_WINDOW, axis=1).sum(axis=-1)
    return v / float(SSIM_WINDOW * SSIM_WINDOW)


def ssim(out, ref):
    """Mean SSIM of two frames over the grey ground, as skimage's structural_similarity(ref, out,
    channel_axis=2, data_range=255) gives it; None for a frame smaller than the window."""
    if min(out.shape[0], out.shape[1]) < SSIM_WINDOW:
        return None
    x = out[..., :3] * out[..., 3:4] + GROUND * (1.0 - out[..., 3:4])
    y = ref[..., :3] * ref[..., 3:4] + GROUND * (1.0 - ref[..., 3:4])
    n = SSIM_WINDOW * SSIM_WINDOW
    sample = n / (n - 1.0)
    ux, uy = window_means(x), window_means(y)
    vx = sample * (window_means(x * x) - ux * ux)
    vy = sample * (window_means(y * y) - uy * uy)
    vxy = sample * (window_means(x * y) - ux * uy)
    s = ((2.0 * ux * uy + SSIM_C1) * (2.0 * vxy + SSIM_C2)) / ((ux * ux + uy * uy + SSIM_C1) * (vx + vy + SSIM_C2))
    return float(s.mean(axis=(0, 1)).mean())


class Score:
    """Error of an output against the reference, frame by frame."""

    def __init__(self, key=None):
        self.key = None if key is None else np.array(key, dtype=np.float64)
        self.squared = 0.0
        self.samples = 0
        self.mismatches = 0
        self.halo = 0
        self.frames = 0
        self.ssims = []
        self.size_error = None

    def add(self, out, ref):
        if out.shape != ref.shape:
            self.size_error = "frame %d is %dx%d, the reference %dx%d" % (
                self.frames, out.shape[1], out.shape[0], ref.shape[1], ref.shape[0])
            return False
        self.frames += 1
        ours = out[..., 3] >= HALF
        both = ours & (ref[..., 3] >= HALF)
        d = out[..., :3][both] - ref[..., :3][both]
        self.squared += float(np.sum(d * d))
        self.samples += d.size
        self.mismatches += int(np.count_nonzero(ours != (ref[..., 3] >= HALF)))
        similarity = ssim(out, ref)
        if similarity is not None:
            self.ssims.append(similarity)
        if self.key is not None:
            self.halo += int(np.count_nonzero(ours & (ref[..., 3] < HALF - HALO_TIE)))
            edge = ours & (ref[..., 3] >= HALF) & (ref[..., 3] < EDGE)
            err = out[..., :3][edge] - ref[..., :3][edge]
            to_key = self.key - ref[..., :3][edge]
            reach = np.linalg.norm(to_key, axis=1)
            along = np.sum(err * to_key, axis=1) / np.maximum(reach, 1e-9)
            cosine = along / np.maximum(np.linalg.norm(err, axis=1), 1e-9)
            self.halo += int(np.count_nonzero((along >= TINT_LEVELS) & (cosine >= TINT_COSINE)))
        return True

    def psnr(self):
        if self.samples == 0:
            return None
        mse = self.squared / self.samples
        return math.inf if mse == 0 else 10.0 * math.log10(255.0 * 255.0 / mse)

    def ssim_mean(self):
        return sum(self.ssims) / len(self.ssims) if self.ssims else None

    def ssim_worst(self):
        return min(self.ssims) if self.ssims else None


def score(output, reference, key=None):
    """Compares the frames of output with those of the reference iterator; returns a Score."""
    s = Score(key)
    for out, ref in zip(frames_of(output), reference):
        if not s.add(out, ref):
            break
    return s
