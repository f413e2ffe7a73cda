// xdnd_drop WINDOW-ID PATH — drops a file on an X window as a file manager does, by the XDND
// protocol: a source window of its own offers text/uri-list (enter, position), waits for the
// target's status, drops, hands the URI over when the target asks for the selection, and waits
// for the target to say it has finished. Exit status 0 once it has, 1 when the target did not
// answer within 10 seconds (or accepted nothing) or there is no display, 2 on a bad argument.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct atoms {
    Atom aware, enter, position, status, drop, finished, selection, copy, uri_list;
};

atoms intern(Display *d)
{
    auto a = [d](const char *name) { return XInternAtom(d, name, False); };
    return {a("XdndAware"), a("XdndEnter"), a("XdndPosition"), a("XdndStatus"), a("XdndDrop"),
            a("XdndFinished"), a("XdndSelection"), a("XdndActionCopy"), a("text/uri-list")};
}

void send(Display *d, Window to, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = to;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    long *l = ev.xclient.data.l;
    l[0] = l0, l[1] = l1, l[2] = l2, l[3] = l3, l[4] = l4;
    XSendEvent(d, to, False, NoEventMask, &ev);
    XFlush(d);
}

// file://PATH, the bytes outside the unreserved ones as %XX; a line of text/uri-list.
std::string uri_of(const char *path)
{
    std::string out = "file://";
    for (const unsigned char *p = (const unsigned char *)path; *p; p++) {
        if (isalnum(*p) || strchr("/-._~", *p)) {
            out += (char)*p;
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", *p);
            out += hex;
        }
    }
    return out + "\r\n";
}

// The selection asked for: the URI list written where the target asked, and it told so.
void answer(Display *d, const XSelectionRequestEvent &rq, const std::string &uri, Atom uri_list)
{
    XEvent reply = {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = rq.requestor;
    reply.xselection.selection = rq.selection;
    reply.xselection.target = rq.target;
    reply.xselection.time = rq.time;
    reply.xselection.property = None;
    if (rq.target == uri_list || rq.target == XA_STRING) {
        const Atom prop = rq.property != None ? rq.property : rq.target;
        XChangeProperty(d, rq.requestor, prop, rq.target, 8, PropModeReplace, (const unsigned char *)uri.data(),
                        (int)uri.size());
        reply.xselection.property = prop;
    }
    XSendEvent(d, rq.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

}  // namespace

int main(int argc, char **argv)
{
    char *end = nullptr;
    const unsigned long id = argc == 3 ? strtoul(argv[1], &end, 0) : 0;
    if (argc != 3 || !end || *end || id == 0) {
        fprintf(stderr, "usage: xdnd_drop WINDOW-ID PATH\n");
        return 2;
    }
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "xdnd_drop: cannot open the display\n");
        return 1;
    }
    const Window target = (Window)id;
    const atoms at = intern(d);
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, at.selection, source, CurrentTime);
    // The middle of the target, in the root's coordinates, as the pointer would be.
    XWindowAttributes wa;
    int x = 0, y = 0;
    Window child;
    if (XGetWindowAttributes(d, target, &wa))
        XTranslateCoordinates(d, target, DefaultRootWindow(d), wa.width / 2, wa.height / 2, &x, &y, &child);
    const std::string uri = uri_of(argv[2]);
    send(d, target, at.enter, (long)source, 5L << 24, (long)at.uri_list, 0, 0);
    send(d, target, at.position, (long)source, 0, ((long)x << 16) | (y & 0xFFFF), CurrentTime, (long)at.copy);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool dropped = false;
    while (std::chrono::steady_clock::now() < limit) {
        if (!XPending(d)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == SelectionRequest) {
            answer(d, ev.xselectionrequest, uri, at.uri_list);
        } else if (ev.type == ClientMessage && ev.xclient.message_type == at.status && !dropped) {
            if (!(ev.xclient.data.l[1] & 1)) {
                fprintf(stderr, "xdnd_drop: the target does not accept the drop\n");
                break;
            }
            send(d, target, at.drop, (long)source, 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (ev.type == ClientMessage && ev.xclient.message_type == at.finished) {
            XCloseDisplay(d);
            return 0;
        }
    }
    fprintf(stderr, "xdnd_drop: no %s from the target\n", dropped ? "XdndFinished" : "XdndStatus");
    XCloseDisplay(d);
    return 1;
}
