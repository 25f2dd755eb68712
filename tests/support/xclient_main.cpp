// A small plain-Xlib client for the X11 tests: opens the named windows it is given, draws
// the test pattern (xpattern.h) in them, and reports on standard output, one JSON object a
// line, when it is ready and every pointer, key, focus and clipboard event it receives. It
// takes commands, one JSON object a line, on standard input:
//   {"cmd": "sync"}          answers {"ev": "synced"} once every event the server had for it
//                            before has been reported
//   {"cmd": "copy", "text"[, "chunk"]}  owns CLIPBOARD with the text, handed over in pieces of
//                            "chunk" bytes (INCR) when given; answers {"ev": "copied"}
//   {"cmd": "paste"}         asks the CLIPBOARD's owner for UTF-8 text; answers
//                            {"ev": "paste", "text"} (without "text" when there is none)
//   {"cmd": "iconify", "win"}  asks the window manager to minimise the window
//
// Usage: DISPLAY=:N xclient '[{"name": "A", "title": "…", "x", "y", "w", "h"}, ...]'
// where a window may also have "title_type" (STRING, COMPOUND_TEXT or UTF8_STRING: the title
// is WM_NAME alone, of that type) and "class" (WM_CLASS's class, and no _NET_WM_PID).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "xpattern.h"

using Json = nlohmann::ordered_json;

namespace {

// One test window. `index` is its place in the layout and shifts its pattern, `drawn` holds back
// "ready" until the first full exposure has been painted, and `ic` stays null without an input
// method, which sends onKey down its fallback path.
struct Win {
  std::string name;
  int index = 0;
  Window id = 0;
  int w = 0, h = 0;
  bool drawn = false;
  XIC ic = nullptr;
};

Display* d = nullptr;
std::vector<Win> wins;
Window helper = 0;  // owns the clipboard and receives pasted text
// Handed out on request until the next "copy" replaces it; a transfer in pieces reads from it by
// offset.
std::string copied;
size_t chunk = 0;  // 0: the whole text at once
// A transfer in pieces: the next piece goes when the requestor deletes the last one.
struct Incr {
  Window requestor = 0;
  Atom property = 0;
  size_t offset = 0;
  bool active = false;
} incr;
Atom aClipboard, aUtf8, aTargets, aPaste, aIncr;
// Pixel values by colour bits: 1 is red, 2 green, 4 blue. main fills the table before a window
// exists, and draw indexes it with the same bits.
unsigned long colours[8];

// Text that is not valid UTF-8 is written with replacement characters, where the default handler
// would throw. The flush matters because standard output is a pipe and the test waits for single
// lines.
void say(const Json& j) {
  std::cout << j.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n" << std::flush;
}

Win* find(Window w) {
  for (Win& x : wins)
    if (x.id == w) return &x;
  return nullptr;
}

// Asks patternColor for the top left pixel of each block and fills the whole block with it. In
// window 0 the block at (64, 32) gives 2 + 3 + 0 = 5, red and blue, so colours[5]. Blocks that
// reach past the window's edge are clipped by the server.
void draw(Win& w) {
  GC gc = XCreateGC(d, w.id, 0, nullptr);
  for (int y = 0; y < w.h; y += zelk::testing::kPatternBlock) {
    for (int x = 0; x < w.w; x += zelk::testing::kPatternBlock) {
      auto c = zelk::testing::patternColor(w.index, x, y);
      XSetForeground(d, gc, colours[(c[0] ? 1 : 0) | (c[1] ? 2 : 0) | (c[2] ? 4 : 0)]);
      XFillRectangle(d, w.id, gc, x, y, zelk::testing::kPatternBlock, zelk::testing::kPatternBlock);
    }
  }
  XFreeGC(d, gc);
  w.drawn = true;
}

// UTF-8 of a keysym without an input method: Latin-1 and Unicode keysyms.
std::string keysymText(KeySym ks) {
  // Latin-1 keysyms equal their code point, and Unicode keysyms carry it in the low 24 bits:
  // 0x01000416 gives 0x416, written as the two bytes D0 96. Other keysyms, Return among them,
  // leave 0 and yield no text.
  unsigned long cp = 0;
  if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff)) cp = ks;
  if ((ks & 0xff000000) == 0x01000000) cp = ks & 0xffffff;
  if (cp == 0) return "";
  std::string out;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xc0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += char(0xe0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3f));
    out += char(0x80 | (cp & 0x3f));
  } else {
    out += char(0xf0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3f));
    out += char(0x80 | ((cp >> 6) & 0x3f));
    out += char(0x80 | (cp & 0x3f));
  }
  return out;
}

void onKey(XKeyEvent& e, Win& w) {
  char buf[64] = {};
  KeySym ks = NoSymbol;
  std::string text;
  // Xutf8LookupString is defined for key presses only, so releases go through XLookupString even
  // when the window has an input context.
  if (w.ic != nullptr && e.type == KeyPress) {
    Status st = 0;
    int n = Xutf8LookupString(w.ic, &e, buf, sizeof buf - 1, &ks, &st);
    // Other statuses mean that `buf` holds no text: an arrow key, for one, gives a keysym alone.
    if (st == XLookupChars || st == XLookupBoth) text.assign(buf, size_t(n > 0 ? n : 0));
  } else {
    XLookupString(&e, buf, sizeof buf - 1, &ks, nullptr);
    text = keysymText(ks);
  }
  const char* name = XKeysymToString(ks);
  // The keysym without modifiers: Shift with the A key reports keysym "A" and base "a".
  const char* base = XKeysymToString(XLookupKeysym(&e, 0));
  say({{"ev", "key"},
       {"win", w.name},
       {"press", e.type == KeyPress},
       {"keysym", name ? name : ""},
       {"base", base ? base : ""},
       {"text", text},
       {"state", e.state}});
}

// Answers another client that wants the clipboard. The data goes into the requestor's property
// first and the notification follows, as the requestor reads the property as soon as it is told.
void onSelectionRequest(XSelectionRequestEvent& r) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.time = r.time;
  // None means refused. It stays so for a target other than TARGETS and UTF8_STRING; the branches
  // that store data put the property's name here.
  reply.xselection.property = None;
  if (r.target == aTargets) {
    // Xlib takes format 32 data as an array of longs, which Atom matches, also where a long has 64
    // bits.
    Atom list[] = {aTargets, aUtf8};
    XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list), 2);
    reply.xselection.property = r.property;
  } else if (r.target == aUtf8 && chunk > 0) {
    // Deletions must be watched before the INCR property is written, or the requestor could delete
    // it unseen and the transfer would not start. The event mask belongs to this connection, so
    // the requestor's own selection is unaffected.
    XSelectInput(d, r.requestor, PropertyChangeMask);
    long size = long(copied.size());
    XChangeProperty(d, r.requestor, r.property, aIncr, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    // There is one transfer at a time; a new request in pieces replaces the state of the last.
    incr = {r.requestor, r.property, 0, true};
    reply.xselection.property = r.property;
  } else if (r.target == aUtf8) {
    XChangeProperty(d, r.requestor, r.property, aUtf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(copied.data()), int(copied.size()));
    reply.xselection.property = r.property;
  }
  XSendEvent(d, r.requestor, False, NoEventMask, &reply);
  XFlush(d);
}

// Sends the next piece after each deletion, the first one after that of the INCR announcement
// itself. Ten bytes with a chunk of 4 go as 4, 4, 2 and 0 bytes. Pieces are cut by bytes, so a
// character may be split between two.
void onPropertyDeleted(XPropertyEvent& p) {
  if (!incr.active || p.window != incr.requestor || p.atom != incr.property ||
      p.state != PropertyDelete)
    return;
  const size_t n = std::min(chunk, copied.size() - incr.offset);
  XChangeProperty(d, incr.requestor, incr.property, aUtf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(copied.data() + incr.offset), int(n));
  incr.offset += n;
  if (n == 0) {
    incr.active = false;  // the empty piece ends it
    XSelectInput(d, incr.requestor, NoEventMask);
  }
  XFlush(d);
}

void onSelectionNotify(XSelectionEvent& s) {
  if (s.requestor != helper) return;
  Json j{{"ev", "paste"}};
  // None means that the selection has no owner or that the owner refused; the answer then goes out
  // without "text".
  if (s.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 64 MiB are read in one call. True deletes the
    // property once it has been read in full.
    if (XGetWindowProperty(d, helper, s.property, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                           &n, &after, &data) == Success &&
        data != nullptr) {
      j["text"] = std::string(reinterpret_cast<char*>(data), n);
    }
    if (data != nullptr) XFree(data);
  }
  say(j);
}

// `text` (UTF-8) as a text property of `type`, converted by Xlib; the value is the caller's
// to XFree.
XTextProperty encoded(const std::string& text, const std::string& type) {
  const XICCEncodingStyle style = type == "STRING"          ? XStringStyle
                                  : type == "COMPOUND_TEXT" ? XCompoundTextStyle
                                                            : XUTF8StringStyle;
  char* list[] = {const_cast<char*>(text.c_str())};
  XTextProperty p{};
  if (Xutf8TextListToTextProperty(d, list, 1, style, &p) != Success) {
    std::fprintf(stderr, "xclient: %s does not convert to %s\n", text.c_str(), type.c_str());
    std::exit(1);
  }
  return p;
}

// Runs every command but "sync", which main handles itself because its answer must wait until the
// event queue is empty. An unknown command is ignored without an answer.
void command(const Json& c) {
  const std::string cmd = c.value("cmd", "");
  if (cmd == "copy") {
    // Text and chunk are set before ownership is claimed, so a request that follows at once finds
    // the new ones.
    copied = c.value("text", "");
    chunk = c.value("chunk", size_t(0));
    XSetSelectionOwner(d, aClipboard, helper, CurrentTime);
    XSync(d, False);
    say({{"ev", "copied"}, {"owner", XGetSelectionOwner(d, aClipboard) == helper}});
  } else if (cmd == "paste") {
    // Nothing is answered here: the owner's reply arrives as a SelectionNotify event, and
    // onSelectionNotify reports it.
    XConvertSelection(d, aClipboard, aUtf8, aPaste, helper, CurrentTime);
    XFlush(d);
  } else if (cmd == "iconify") {
    for (Win& w : wins)
      if (w.name == c.value("win", "")) XIconifyWindow(d, w.id, DefaultScreen(d));
    XFlush(d);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xclient '[{\"name\", \"title\", \"x\", \"y\", \"w\", \"h\"}]'\n");
    return 2;
  }
  std::setlocale(LC_ALL, "C.UTF-8");
  XSetLocaleModifiers("@im=none");
  d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "xclient: no display\n");
    return 1;
  }
  aClipboard = XInternAtom(d, "CLIPBOARD", False);
  aUtf8 = XInternAtom(d, "UTF8_STRING", False);
  aTargets = XInternAtom(d, "TARGETS", False);
  aPaste = XInternAtom(d, "XCLIENT_PASTE", False);
  aIncr = XInternAtom(d, "INCR", False);
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom netPid = XInternAtom(d, "_NET_WM_PID", False);
  const int screen = DefaultScreen(d);
  for (int k = 0; k < 8; k++) {
    XColor c{};
    c.red = k & 1 ? 0xffff : 0;
    c.green = k & 2 ? 0xffff : 0;
    c.blue = k & 4 ? 0xffff : 0;
    XAllocColor(d, DefaultColormap(d, screen), &c);
    colours[k] = c.pixel;
  }
  XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
  helper = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, helper, PropertyChangeMask);

  const Json layout = Json::parse(argv[1]);
  for (const Json& s : layout) {
    Win w;
    w.name = s.value("name", "");
    w.index = int(wins.size());
    w.w = s.value("w", 200);
    w.h = s.value("h", 150);
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(d, screen);
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
    w.id =
        XCreateWindow(d, DefaultRootWindow(d), s.value("x", 0), s.value("y", 0), w.w, w.h, 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
    const std::string title = s.value("title", w.name), titleType = s.value("title_type", "");
    if (titleType.empty()) {
      XStoreName(d, w.id, title.c_str());
      XChangeProperty(d, w.id, netName, aUtf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    } else {
      XTextProperty name = encoded(title, titleType);
      XSetWMName(d, w.id, &name);
      XFree(name.value);
    }
    const std::string wmClass = s.value("class", "");
    if (wmClass.empty()) {
      long pid = long(getpid());
      XChangeProperty(d, w.id, netPid, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
      XClassHint cls{const_cast<char*>("xclient"), const_cast<char*>("ZelkXClient")};
      XSetClassHint(d, w.id, &cls);
    } else {
      XTextProperty latin1 = encoded(wmClass, "STRING");
      XClassHint cls{const_cast<char*>("xclient"), reinterpret_cast<char*>(latin1.value)};
      XSetClassHint(d, w.id, &cls);
      XFree(latin1.value);
    }
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d, w.id, &hints);
    // Placed where asked, also under a window manager.
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = s.value("x", 0);
    size.y = s.value("y", 0);
    size.width = w.w;
    size.height = w.h;
    XSetWMNormalHints(d, w.id, &size);
    if (im != nullptr) {
      w.ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w.id,
                       nullptr);
    }
    XMapWindow(d, w.id);
    wins.push_back(w);
  }
  XFlush(d);

  bool ready = false, syncPending = false;
  std::string in;
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (XFilterEvent(&e, None)) continue;
      if (e.type == MappingNotify) {
        XRefreshKeyboardMapping(&e.xmapping);
        continue;
      }
      if (e.type == SelectionRequest) onSelectionRequest(e.xselectionrequest);
      if (e.type == SelectionNotify) onSelectionNotify(e.xselection);
      if (e.type == SelectionClear) say({{"ev", "lost"}});
      if (e.type == PropertyNotify) onPropertyDeleted(e.xproperty);
      Win* w = find(e.xany.window);
      if (w == nullptr) continue;
      switch (e.type) {
        case Expose:
          if (e.xexpose.count == 0) draw(*w);
          break;
        case ButtonPress:
        case ButtonRelease:
          say({{"ev", "button"},
               {"win", w->name},
               {"press", e.type == ButtonPress},
               {"button", e.xbutton.button},
               {"x", e.xbutton.x},
               {"y", e.xbutton.y},
               {"rx", e.xbutton.x_root},
               {"ry", e.xbutton.y_root},
               {"time", e.xbutton.time}});
          break;
        case MotionNotify:
          say({{"ev", "motion"},
               {"win", w->name},
               {"x", e.xmotion.x},
               {"y", e.xmotion.y},
               {"rx", e.xmotion.x_root},
               {"ry", e.xmotion.y_root},
               {"state", e.xmotion.state}});
          break;
        case KeyPress:
        case KeyRelease:
          onKey(e.xkey, *w);
          break;
        case FocusIn:
        case FocusOut:
          if (e.xfocus.detail != NotifyPointer)
            say({{"ev", "focus"}, {"win", w->name}, {"in", e.type == FocusIn}});
          break;
      }
    }
    if (!ready) {
      bool all = true;
      for (const Win& w : wins) all = all && w.drawn;
      if (all) {
        XSync(d, False);
        Json ids = Json::object();
        for (const Win& w : wins) ids[w.name] = w.id;
        say({{"ev", "ready"}, {"windows", ids}});
        ready = true;
      }
    }
    if (syncPending && XPending(d) == 0) {
      say({{"ev", "synced"}});
      syncPending = false;
    }
    pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
    if (XPending(d) > 0) continue;
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) {
      char buf[4096];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) return 0;  // the test is done with us
      in.append(buf, size_t(n));
      size_t nl;
      while ((nl = in.find('\n')) != std::string::npos) {
        Json c = Json::parse(in.substr(0, nl), nullptr, false);
        in.erase(0, nl + 1);
        if (c.is_discarded()) continue;
        if (c.value("cmd", "") == "sync") {
          XSync(d, False);  // the server's events for us are in the queue after this
          syncPending = true;
        } else {
          command(c);
        }
      }
    }
    if (p[0].revents & (POLLHUP | POLLERR)) return 1;
  }
}
