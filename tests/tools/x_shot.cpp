// x_shot WINDOW-ID — writes the window's current contents to standard output as a binary PPM
// (P6, 8 bits per channel). It reads the pixels with one XGetImage and never grabs the server,
// so it cannot stall other clients of the display. Exit status 0 on success, 1 when there is
// no display, the window is not viewable or the image cannot be read, 2 on a bad argument.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

// The 8-bit value of the channel that mask selects.
static unsigned channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!(mask >> shift & 1))
        shift++;
    unsigned long max = mask >> shift;
    return (unsigned)(((pixel & mask) >> shift) * 255 / max);
}

int main(int argc, char **argv)
{
    char *end = nullptr;
    unsigned long id = argc == 2 ? strtoul(argv[1], &end, 0) : 0;
    if (argc != 2 || !end || *end || id == 0) {
        fprintf(stderr, "usage: x_shot WINDOW-ID > shot.ppm\n");
        return 2;
    }
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "x_shot: cannot open the display\n");
        return 1;
    }
    XWindowAttributes wa;
    if (!XGetWindowAttributes(d, (Window)id, &wa) || wa.map_state != IsViewable) {
        fprintf(stderr, "x_shot: window 0x%lx is not viewable\n", id);
        XCloseDisplay(d);
        return 1;
    }
    XImage *img = XGetImage(d, (Window)id, 0, 0, (unsigned)wa.width, (unsigned)wa.height, AllPlanes,
                            ZPixmap);
    if (!img) {
        fprintf(stderr, "x_shot: cannot read window 0x%lx\n", id);
        XCloseDisplay(d);
        return 1;
    }
    printf("P6\n%d %d\n255\n", wa.width, wa.height);
    for (int y = 0; y < wa.height; y++) {
        for (int x = 0; x < wa.width; x++) {
            unsigned long p = XGetPixel(img, x, y);
            putchar((int)channel(p, wa.visual->red_mask));
            putchar((int)channel(p, wa.visual->green_mask));
            putchar((int)channel(p, wa.visual->blue_mask));
        }
    }
    XDestroyImage(img);
    XCloseDisplay(d);
    return fflush(stdout) == 0 ? 0 : 1;
}
