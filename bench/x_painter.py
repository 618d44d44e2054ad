"""Puts whole screens on an X display quickly: each screen is uploaded once into a pixmap of the
server, and showing it is one copy inside the server onto a full-screen window (about a
millisecond). Xlib through ctypes, no extra Python package."""

import ctypes
import ctypes.util

_xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XDefaultScreen.argtypes = [ctypes.c_void_p]
_xlib.XRootWindow.restype = ctypes.c_ulong
_xlib.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xlib.XDefaultVisual.restype = ctypes.c_void_p
_xlib.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xlib.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
_xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
_xlib.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xlib.XCreateGC.restype = ctypes.c_void_p
_xlib.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
_xlib.XCreateImage.restype = ctypes.c_void_p
_xlib.XCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_int,
                               ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
_xlib.XPutImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                            ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
_xlib.XCreatePixmap.restype = ctypes.c_ulong
_xlib.XCreatePixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
_xlib.XCopyArea.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int,
                            ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
_xlib.XFree.argtypes = [ctypes.c_void_p]
_xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

ZPIXMAP = 2


class Painter:
    def __init__(self, display, width, height):
        self.dpy = _xlib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        screen = _xlib.XDefaultScreen(self.dpy)
        self.width, self.height = width, height
        self.visual = _xlib.XDefaultVisual(self.dpy, screen)
        self.depth = _xlib.XDefaultDepth(self.dpy, screen)
        root = _xlib.XRootWindow(self.dpy, screen)
        self.window = _xlib.XCreateSimpleWindow(self.dpy, root, 0, 0, width, height, 0, 0, 0)
        _xlib.XMapRaised(self.dpy, self.window)
        self.gc = _xlib.XCreateGC(self.dpy, self.window, 0, None)
        _xlib.XSync(self.dpy, 0)
        self.pixmaps = []

    def add(self, bgrx):
        """Registers a screen of B, G, R, X bytes; returns its number for show()."""
        assert len(bgrx) == self.width * self.height * 4
        buf = ctypes.create_string_buffer(bytes(bgrx), len(bgrx))
        image = _xlib.XCreateImage(self.dpy, self.visual, self.depth, ZPIXMAP, 0, ctypes.cast(buf, ctypes.c_char_p),
                                   self.width, self.height, 32, 0)
        pixmap = _xlib.XCreatePixmap(self.dpy, self.window, self.width, self.height, self.depth)
        _xlib.XPutImage(self.dpy, pixmap, self.gc, image, 0, 0, 0, 0, self.width, self.height)
        _xlib.XSync(self.dpy, 0)
        # The structure only: its data is Python's buffer, released with `buf`.
        _xlib.XFree(image)
        self.pixmaps.append(pixmap)
        return len(self.pixmaps) - 1

    def show(self, k):
        _xlib.XCopyArea(self.dpy, self.pixmaps[k], self.window, self.gc, 0, 0, self.width, self.height, 0, 0)
        _xlib.XSync(self.dpy, 0)

    def close(self):
        _xlib.XCloseDisplay(self.dpy)
