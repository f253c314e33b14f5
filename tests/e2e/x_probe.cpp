// Looks at the top-level windows of an X display from outside the program under test.
//
//   x_probe wait <title> <milliseconds>   prints "width height count" of the mapped
//                                         top-level windows with that title once one is up
//   x_probe close <title>                 asks each such window to close (WM_DELETE_WINDOW)
//   x_probe shot <title> <file.png>       saves the first such window's pixels as PNG

#include <QImage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

std::string WindowTitle(Display* d, Window w) {
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// Top-level client windows with the title, also below a window manager's frames.
void Collect(Display* d, Window w, const std::string& title, std::vector<Window>& out) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
        return;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, children[i], &attributes) &&
            attributes.map_state == IsViewable && WindowTitle(d, children[i]) == title)
            out.push_back(children[i]);
        else
            Collect(d, children[i], title, out);
    }
    if (children)
        XFree(children);
}

std::vector<Window> Find(Display* d, const std::string& title) {
    std::vector<Window> found;
    Collect(d, DefaultRootWindow(d), title, found);
    return found;
}

int Wait(Display* d, const std::string& title, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        const std::vector<Window> found = Find(d, title);
        if (!found.empty()) {
            XWindowAttributes a{};
            XGetWindowAttributes(d, found.front(), &a);
            std::printf("%d %d %zu\n", a.width, a.height, found.size());
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "x_probe: no window titled %s\n", title.c_str());
    return 1;
}

int Close(Display* d, const std::string& title) {
    const std::vector<Window> found = Find(d, title);
    if (found.empty())
        return 1;
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    for (Window w : found) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(deleteWindow);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
    }
    XFlush(d);
    return 0;
}

int Shot(Display* d, const std::string& title, const char* file) {
    const std::vector<Window> found = Find(d, title);
    if (found.empty())
        return 1;
    XWindowAttributes a{};
    XGetWindowAttributes(d, found.front(), &a);
    XImage* image = XGetImage(d, found.front(), 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image)
        return 1;
    QImage out(a.width, a.height, QImage::Format_RGB32);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            out.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xff000000u);
    XDestroyImage(image);
    return out.save(QString::fromLocal8Bit(file)) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: x_probe wait|close|shot <title> [ms|file]\n");
        return 2;
    }
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "x_probe: cannot open the display\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "wait")
        return Wait(display.get(), argv[2], argc > 3 ? std::atoi(argv[3]) : 10000);
    if (command == "close")
        return Close(display.get(), argv[2]);
    if (command == "shot" && argc > 3)
        return Shot(display.get(), argv[2], argv[3]);
    return 2;
}
