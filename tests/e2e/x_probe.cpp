// Looks at the top-level windows of an X display from outside the program under test.
//
//   x_probe wait <title> <milliseconds>   prints "width height count" of the mapped
//                                         top-level windows with that title once one is up
//   x_probe close <title>                 asks each such window to close (WM_DELETE_WINDOW)
//   x_probe shot <title> <file.png>       saves the first such window's pixels as PNG
//   x_probe click <title> <x> <y>         clicks the left button at x, y of that window
//   x_probe pixel <title> <x> <y>         prints the colour at x, y as "r g b"
//   x_probe column <title> <x> <y0> <y1>  prints the runs of one colour down the line
//                                         x from y0 to y1: "start length r g b" each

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

// Lets the unique_ptr close the connection on each return path of main. The deleter is not run for
// a null pointer, so a failed open needs no special case.
struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Prefers the UTF-8 _NET_WM_NAME property and falls back to the older WM_NAME through XFetchName.
// A window with neither yields an empty string.
std::string WindowTitle(Display* d, Window w) {
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length limit counts 32-bit units, so 1024 reads at most 4096 bytes. A missing property
    // still returns Success but leaves data null, hence the second test before the fallback.
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        // Assigned by count, as the length comes from the property and not from a terminator.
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
        // IsViewable requires the window and its ancestors to be mapped. A match is not searched
        // further, so a child repeating its parent's title is not counted twice; any other window,
        // such as a frame, is descended into.
        if (XGetWindowAttributes(d, children[i], &attributes) &&
            attributes.map_state == IsViewable && WindowTitle(d, children[i]) == title)
            out.push_back(children[i]);
        else
            Collect(d, children[i], title, out);
    }
    // Xlib allocates the child list and leaves it null when there are no children.
    if (children)
        XFree(children);
}

// Searches depth first below the root window, which is itself not tested. XQueryTree lists
// siblings from bottom to top, so among matching siblings front(), which the other commands use,
// is the lowest in the stack.
std::vector<Window> Find(Display* d, const std::string& title) {
    std::vector<Window> found;
    Collect(d, DefaultRootWindow(d), title, found);
    return found;
}

// Polls every 50 ms until the deadline, on the steady clock so that changes to the system time do
// not matter. The size printed is that of the first match, while the count covers every match.
// With 0 milliseconds the loop body never runs and the result is 1.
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

// Returns 0 once the requests are sent; it does not wait for the windows to go away, as the
// program decides how to answer.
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
        // With an empty event mask the X server delivers the event to the client that created the
        // window.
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
    // Pixels are read as 0xRRGGBB, and the alpha byte is set because Format_RGB32 expects 0xff
    // there: 0x336699 is stored as 0xff336699.
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            out.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xff000000u);
    XDestroyImage(image);
    return out.save(QString::fromLocal8Bit(file)) ? 0 : 1;
}

void SendButton(Display* d, Window w, int type, int x, int y) {
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.display = d;
    e.xbutton.window = w;
    e.xbutton.root = DefaultRootWindow(d);
    e.xbutton.subwindow = None;
    e.xbutton.time = CurrentTime;
    e.xbutton.x = x;
    e.xbutton.y = y;
    Window child = 0;
    // The event carries the position relative to the root window too, so x and y are translated
    // from the window's own coordinates.
    XTranslateCoordinates(d, w, e.xbutton.root, x, y, &e.xbutton.x_root, &e.xbutton.y_root, &child);
    // The state field describes the buttons just before the event: none held at the press, button
    // 1 held at the release.
    e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
    e.xbutton.button = Button1;
    e.xbutton.same_screen = True;
    XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    // Flushed for each event, so that the press goes out before the pause in Click and not
    // together with the release.
    XFlush(d);
}

int Click(Display* d, const std::string& title, int x, int y) {
    const std::vector<Window> found = Find(d, title);
    if (found.empty())
        return 1;
    SendButton(d, found.front(), ButtonPress, x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SendButton(d, found.front(), ButtonRelease, x, y);
    return 0;
}

int Pixel(Display* d, const std::string& title, int x, int y) {
    const std::vector<Window> found = Find(d, title);
    if (found.empty())
        return 1;
    // Only one pixel is fetched, so it sits at 0, 0 of the image whatever x and y were. A pixel of
    // 0x336699 prints "51 102 153".
    XImage* image = XGetImage(d, found.front(), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 1;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    std::printf("%lu %lu %lu\n", (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
    return 0;
}

// Covers y0 up to but not including y1; an empty or reversed range returns 1.
int Column(Display* d, const std::string& title, int x, int y0, int y1) {
    const std::vector<Window> found = Find(d, title);
    if (found.empty() || y1 <= y0)
        return 1;
    XImage* image =
        XGetImage(d, found.front(), x, y0, 1, static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (!image)
        return 1;
    int start = 0;
    unsigned long colour = XGetPixel(image, 0, 0);
    // Goes one step past the last pixel, where ~colour stands in as a value sure to differ, so the
    // final run is printed as well. With y0 = 10, y1 = 15 and pixels A A B B B, the change at y =
    // 2 prints start 10, length 2, and the extra step at y = 5 prints start 12, length 3.
    for (int y = 1; y <= y1 - y0; ++y) {
        const unsigned long p = y < y1 - y0 ? XGetPixel(image, 0, y) : ~colour;
        if (p != colour) {
            std::printf("%d %d %lu %lu %lu\n", y0 + start, y - start, (colour >> 16) & 0xff,
                        (colour >> 8) & 0xff, colour & 0xff);
            start = y;
            colour = p;
        }
    }
    XDestroyImage(image);
    return 0;
}

} // namespace

// Exit status 2 means bad arguments or no display; otherwise the status is the command's own, 0
// for success and 1 for failure.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: x_probe wait|close|shot|click|pixel <title> [ms|file|x y]\n");
        return 2;
    }
    // A null name makes Xlib take the display from the DISPLAY environment variable.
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
    if (command == "click" && argc > 4)
        return Click(display.get(), argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (command == "column" && argc > 5)
        return Column(display.get(), argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                      std::atoi(argv[5]));
    if (command == "pixel" && argc > 4)
        return Pixel(display.get(), argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    // Reached by an unknown command and by a known one with too few arguments, since the argc
    // tests above let it fall through.
    return 2;
}
