#include "platform/x11/connection.hpp"
#include "platform/x11/local_objects.hpp"

#include "common/blocking_channel.hpp"
#include "platform/window/thread_queue.hpp"
#include "common/thread_name.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>
#include <variant>

namespace zanur::x11 {

namespace {

using Clock = std::chrono::steady_clock;

struct GetRequest {};
struct SetRequest {
    std::string text;
};
using Reply = std::variant<std::optional<clipboard::ClipboardText>, bool>;
struct Request {
    std::variant<GetRequest, SetRequest> what;
    blocking_channel<Reply>::Sender reply;
};

// A transfer in pieces to a requestor that asked for a text too large for one request.
struct Outgoing {
    Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    std::string data;
    std::size_t sent = 0;
    bool done = false;  // the final empty piece has been written
};

// The clipboard thread: it owns the connection and a hidden window, answers other programs'
// requests for the text it placed, and reads the text other programs placed.
class ClipboardThread {
public:
    ClipboardThread(std::unique_ptr<Connection> c, ClipboardOptions options) : c_(std::move(c)), options_(options) {
        Display* dpy = c_->display();
        XSetWindowAttributes attrs{};
        attrs.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(dpy, c_->root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                CWEventMask, &attrs);
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        utf8_ = atom("UTF8_STRING");
        text_plain_ = atom("text/plain;charset=utf-8");
        timestamp_ = atom("TIMESTAMP");
        incr_ = atom("INCR");
        transfer_ = atom("ZANUR_CLIPBOARD");
        sensitive_.push_back(atom(std::string(clipboard::SENSITIVE_FORMAT).c_str()));
        sensitive_.push_back(atom(std::string(clipboard::SENSITIVE_TARGET_X11).c_str()));
        // Pieces stay well under the largest request the server takes.
        const long max_request = XExtendedMaxRequestSize(dpy) ? XExtendedMaxRequestSize(dpy) : XMaxRequestSize(dpy);
        chunk_ = std::clamp<std::size_t>(static_cast<std::size_t>(max_request) * 4 / 2, 4096, 256 * 1024);
        XFlush(dpy);
    }

    ~ClipboardThread() { XDestroyWindow(c_->display(), window_); }

    void run(window::ThreadQueue& queue, blocking_channel<Request>::Receiver& requests) {
        for (;;) {
            drain_events();
            queue.wait(ConnectionNumber(c_->display()), std::nullopt);
            while (auto m = queue.take()) {
                if (*m == window::MSG_STOP) return;
                while (auto r = requests.try_recv()) handle(std::move(*r));
            }
        }
    }

private:
    Atom atom(const char* name) { return XInternAtom(c_->display(), name, False); }

    void handle(Request r) {
        Reply reply;
        if (auto* set = std::get_if<SetRequest>(&r.what))
            reply = set_text(std::move(set->text));
        else
            reply = get_text();
        (void)r.reply.send(std::move(reply));
    }

    // Handles every event already received or buffered.
    void drain_events() {
        Display* dpy = c_->display();
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            handle_event(e);
        }
    }

    // Waits for an event `match` accepts, serving every other event meanwhile.
    template <class Match>
    std::optional<XEvent> wait_event(Match match, Clock::time_point deadline) {
        Display* dpy = c_->display();
        for (;;) {
            while (XPending(dpy)) {
                XEvent e;
                XNextEvent(dpy, &e);
                if (match(e)) return e;
                handle_event(e);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        }
    }

    // A server timestamp, from a property change of our own window (the selection rules ask
    // owners not to claim with "current time").
    Time server_time() {
        Display* dpy = c_->display();
        unsigned char nothing = 0;
        XChangeProperty(dpy, window_, transfer_, XA_STRING, 8, PropModeAppend, &nothing, 0);
        XFlush(dpy);
        auto e = wait_event(
            [&](const XEvent& ev) {
                return ev.type == PropertyNotify && ev.xproperty.window == window_ && ev.xproperty.atom == transfer_;
            },
            Clock::now() + options_.owner_timeout);
        return e ? e->xproperty.time : CurrentTime;
    }

    bool set_text(std::string text) {
        Display* dpy = c_->display();
        const Time t = server_time();
        owned_ = std::move(text);
        XSetSelectionOwner(dpy, clipboard_, window_, t);
        if (XGetSelectionOwner(dpy, clipboard_) != window_) {
            owned_.reset();
            return false;
        }
        owned_since_ = t;
        return true;
    }

    std::optional<clipboard::ClipboardText> get_text() {
        Display* dpy = c_->display();
        const Window owner = XGetSelectionOwner(dpy, clipboard_);
        if (owner == None) return std::nullopt;
        if (owner == window_ && owned_) return clipboard::ClipboardText{clipboard::text_from_utf8_bytes(*owned_), false};

        const Clock::time_point deadline = Clock::now() + options_.owner_timeout;
        const std::optional<std::string> targets = convert(targets_, deadline);
        if (!targets) return std::nullopt;
        std::vector<Atom> offered(targets->size() / sizeof(Atom));
        std::memcpy(offered.data(), targets->data(), offered.size() * sizeof(Atom));
        const bool has_utf8 = std::find(offered.begin(), offered.end(), utf8_) != offered.end();
        if (!has_utf8) return std::nullopt;  // no text, for example only a picture
        const bool sensitive = std::any_of(offered.begin(), offered.end(), [&](Atom a) {
            return std::find(sensitive_.begin(), sensitive_.end(), a) != sensitive_.end();
        });
        const std::optional<std::string> bytes = convert(utf8_, deadline);
        if (!bytes) return std::nullopt;
        return clipboard::ClipboardText{clipboard::text_from_utf8_bytes(*bytes), sensitive};
    }

    // Asks the owner for `target` into our property and reads it, in pieces when the owner sends
    // it so. For TARGETS the result holds the atoms as this client's `Atom` values.
    std::optional<std::string> convert(Atom target, Clock::time_point deadline) {
        Display* dpy = c_->display();
        XDeleteProperty(dpy, window_, transfer_);
        XConvertSelection(dpy, clipboard_, target, transfer_, window_, CurrentTime);
        XFlush(dpy);
        auto notify = wait_event(
            [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                       e.xselection.selection == clipboard_;
            },
            deadline);
        if (!notify || notify->xselection.property == None) return std::nullopt;

        Atom type = None;
        std::string data;
        if (!read_property(type, data, true)) return std::nullopt;
        if (type != incr_) return data;

        // In pieces: each new value is one piece, an empty one ends the transfer.
        std::string whole;
        for (;;) {
            auto e = wait_event(
                [&](const XEvent& ev) {
                    return ev.type == PropertyNotify && ev.xproperty.window == window_ &&
                           ev.xproperty.atom == transfer_ && ev.xproperty.state == PropertyNewValue;
                },
                deadline);
            if (!e) return std::nullopt;
            std::string piece;
            if (!read_property(type, piece, true)) return std::nullopt;
            if (piece.empty()) return whole;
            whole += piece;
        }
    }

    // Reads (and deletes) our transfer property; 32-bit items come back as longs, as Xlib gives them.
    bool read_property(Atom& type, std::string& out, bool remove) {
        Display* dpy = c_->display();
        out.clear();
        long offset = 0;
        for (;;) {
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            ErrorTrap trap(dpy);
            const int rc = XGetWindowProperty(dpy, window_, transfer_, offset, 1 << 20, False, AnyPropertyType, &type,
                                              &format, &items, &after, &value);
            if (rc != Success || trap.failed()) {
                if (value) XFree(value);
                return false;
            }
            const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
            if (value) {
                out.append(reinterpret_cast<const char*>(value), items * unit);
                XFree(value);
            }
            if (after == 0) break;
            offset += static_cast<long>(items * (format / 8) / 4);
        }
        if (remove) {
            XDeleteProperty(dpy, window_, transfer_);
            XFlush(dpy);
        }
        return true;
    }

    void handle_event(const XEvent& e) {
        switch (e.type) {
            case SelectionRequest: answer(e.xselectionrequest); break;
            case SelectionClear:
                if (e.xselectionclear.selection == clipboard_) owned_.reset();
                break;
            case PropertyNotify:
                if (e.xproperty.state == PropertyDelete) resume_outgoing(e.xproperty.window, e.xproperty.atom);
                break;
            default: break;
        }
    }

    void answer(const XSelectionRequestEvent& req) {
        Display* dpy = c_->display();
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        // Old clients name no property: the target's name is used.
        const Atom property = req.property == None ? req.target : req.property;
        reply.property = None;
        if (req.selection == clipboard_ && owned_) {
            ErrorTrap trap(dpy);
            if (req.target == targets_) {
                const Atom offered[] = {targets_, timestamp_, utf8_, text_plain_};
                XChangeProperty(dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 4);
                reply.property = property;
            } else if (req.target == timestamp_) {
                const long t = static_cast<long>(owned_since_);
                XChangeProperty(dpy, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&t), 1);
                reply.property = property;
            } else if (req.target == utf8_ || req.target == text_plain_) {
                if (owned_->size() <= chunk_) {
                    XChangeProperty(dpy, req.requestor, property, req.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(owned_->data()),
                                    static_cast<int>(owned_->size()));
                } else {
                    start_outgoing(req.requestor, property, req.target);
                }
                reply.property = property;
            }
            if (trap.failed()) reply.property = None;  // the requestor went away
        }
        ErrorTrap trap(dpy);
        XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(dpy);
        (void)trap.failed();
    }

    void start_outgoing(Window requestor, Atom property, Atom type) {
        Display* dpy = c_->display();
        XSelectInput(dpy, requestor, PropertyChangeMask);
        const long size = static_cast<long>(owned_->size());
        XChangeProperty(dpy, requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        outgoing_[{requestor, property}] = Outgoing{requestor, property, type, *owned_, 0, false};
    }

    // The requestor took the last piece (deleted the property): the next one, then an empty end.
    void resume_outgoing(Window requestor, Atom property) {
        const auto it = outgoing_.find({requestor, property});
        if (it == outgoing_.end()) return;
        Outgoing& o = it->second;
        Display* dpy = c_->display();
        ErrorTrap trap(dpy);
        if (o.done) {
            XSelectInput(dpy, requestor, NoEventMask);
            outgoing_.erase(it);
        } else {
            const std::size_t n = std::min(chunk_, o.data.size() - o.sent);
            XChangeProperty(dpy, requestor, property, o.type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(o.data.data() + o.sent), static_cast<int>(n));
            o.sent += n;
            o.done = n == 0;
        }
        if (trap.failed()) outgoing_.erase({requestor, property});
    }

    std::unique_ptr<Connection> c_;
    ClipboardOptions options_;
    Window window_ = 0;
    Atom clipboard_, targets_, utf8_, text_plain_, timestamp_, incr_, transfer_;
    std::vector<Atom> sensitive_;
    std::size_t chunk_ = 65536;
    std::optional<std::string> owned_;
    Time owned_since_ = CurrentTime;
    std::map<std::pair<Window, Atom>, Outgoing> outgoing_;
};

class X11Clipboard final : public clipboard::Clipboard {
public:
    X11Clipboard(std::unique_ptr<Connection> c, ClipboardOptions options) : options_(options) {
        auto [tx, rx] = blocking_channel<Request>::channel();
        requests_.emplace(std::move(tx));
        auto [id_tx, id_rx] = blocking_channel<std::uint32_t>::channel();
        thread_ = std::thread([c = std::move(c), rx = std::move(rx), id_tx = std::move(id_tx), options]() mutable {
            zanur::name_this_thread("zanur-clipboard");
            window::ThreadQueue queue;
            ClipboardThread worker(std::move(c), options);
            (void)id_tx.send(queue.id());
            worker.run(queue, rx);
        });
        // The thread reports as soon as its queue exists; it does no waiting before that.
        if (auto id = id_rx.recv()) queue_id_ = *id;
    }

    ~X11Clipboard() override {
        (void)window::post_thread_message(queue_id_, window::MSG_STOP);
        thread_.join();
    }

    std::optional<clipboard::ClipboardText> get_text() override {
        auto r = ask(GetRequest{});
        if (!r) return std::nullopt;
        return std::get<std::optional<clipboard::ClipboardText>>(*r);
    }

    bool set_text(std::string_view text) override {
        auto r = ask(SetRequest{std::string(text)});
        return r && std::get<bool>(*r);
    }

private:
    std::optional<Reply> ask(std::variant<GetRequest, SetRequest> what) {
        auto [tx, rx] = blocking_channel<Reply>::channel();
        if (!requests_->send(Request{std::move(what), std::move(tx)}).ok()) return std::nullopt;
        if (!window::post_thread_message(queue_id_, window::MSG_WAKE)) return std::nullopt;
        // Two owner waits at most, and some slack for the thread itself.
        auto r = rx.recv_for(options_.owner_timeout * 2 + std::chrono::seconds(1));
        if (!r.ok()) return std::nullopt;
        return std::move(*r);
    }

    ClipboardOptions options_;
    std::optional<blocking_channel<Request>::Sender> requests_;
    std::thread thread_;
    std::uint32_t queue_id_ = 0;
};

}  // namespace

std::unique_ptr<clipboard::Clipboard> new_clipboard(const std::string& display, ClipboardOptions options) {
    auto c = Connection::open(display);
    if (!c) return nullptr;
    return std::make_unique<X11Clipboard>(std::move(c), options);
}

}  // namespace zanur::x11
