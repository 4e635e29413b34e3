#include "console/app/x11_windows.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <xcb/xcb.h>

namespace X11Windows {
namespace {

// The second argument of 0 lets the server create an atom it does not know yet, so XCB_ATOM_NONE
// comes back only when no reply arrives. Replies are allocated by xcb and freed here by the
// caller.
xcb_atom_t Atom(xcb_connection_t* Connection, const char* Name) {
    xcb_intern_atom_cookie_t Cookie =
        xcb_intern_atom(Connection, 0, static_cast<uint16_t>(std::strlen(Name)), Name);
    xcb_intern_atom_reply_t* Reply = xcb_intern_atom_reply(Connection, Cookie, nullptr);
    if (Reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t Result = Reply->atom;
    std::free(Reply);
    return Result;
}

// An empty result stands for several cases alike: the property is absent, has another type than
// Type, holds nothing, or the request failed.
QByteArray Property(xcb_connection_t* Connection, xcb_window_t Window, xcb_atom_t Name,
                    xcb_atom_t Type) {
    if (Name == XCB_ATOM_NONE) {
        return {};
    }
    // The length is counted in 32-bit units: 1 << 16 of them is 262,144 bytes, and a longer value
    // is cut there.
    xcb_get_property_cookie_t Cookie =
        xcb_get_property(Connection, 0, Window, Name, Type, 0, 1u << 16);
    xcb_get_property_reply_t* Reply = xcb_get_property_reply(Connection, Cookie, nullptr);
    if (Reply == nullptr) {
        return {};
    }
    QByteArray Value(static_cast<const char*>(xcb_get_property_value(Reply)),
                     xcb_get_property_value_length(Reply));
    std::free(Reply);
    return Value;
}

QList<xcb_window_t> TopLevelWindows(xcb_connection_t* Connection, xcb_window_t Root,
                                    xcb_atom_t ClientList) {
    QList<xcb_window_t> Windows;
    // With a window manager: the windows it manages. Without one: the children of the root.
    const QByteArray Managed = Property(Connection, Root, ClientList, XCB_ATOM_WINDOW);
    if (!Managed.isEmpty()) {
        // Each window id takes four bytes, copied out because the byte array promises no
        // alignment. The bound drops an incomplete tail: 10 bytes give two ids.
        for (qsizetype I = 0; I + 4 <= Managed.size(); I += 4) {
            xcb_window_t Window;
            std::memcpy(&Window, Managed.constData() + I, 4);
            Windows.append(Window);
        }
        return Windows;
    }
    xcb_query_tree_reply_t* Tree =
        xcb_query_tree_reply(Connection, xcb_query_tree(Connection, Root), nullptr);
    if (Tree == nullptr) {
        return Windows;
    }
    const xcb_window_t* Children = xcb_query_tree_children(Tree);
    for (int I = 0; I < xcb_query_tree_children_length(Tree); ++I) {
        Windows.append(Children[I]);
    }
    std::free(Tree);
    return Windows;
}

} // namespace

bool ActivateByTitle(const QString& Title) {
    if (std::getenv("DISPLAY") == nullptr) {
        return false;
    }
    int ScreenNumber = 0;
    xcb_connection_t* Connection = xcb_connect(nullptr, &ScreenNumber);
    if (Connection == nullptr || xcb_connection_has_error(Connection) != 0) {
        if (Connection != nullptr) {
            xcb_disconnect(Connection);
        }
        return false;
    }
    const xcb_atom_t NetWmName = Atom(Connection, "_NET_WM_NAME");
    const xcb_atom_t Utf8 = Atom(Connection, "UTF8_STRING");
    const xcb_atom_t ClientList = Atom(Connection, "_NET_CLIENT_LIST");
    const xcb_atom_t ActiveWindow = Atom(Connection, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t WmState = Atom(Connection, "WM_STATE");
    const QByteArray Wanted = Title.toUtf8();
    bool Found = false;
    for (xcb_screen_iterator_t It = xcb_setup_roots_iterator(xcb_get_setup(Connection));
         It.rem > 0 && !Found; xcb_screen_next(&It)) {
        const xcb_window_t Root = It.data->root;
        for (xcb_window_t Window : TopLevelWindows(Connection, Root, ClientList)) {
            QByteArray Name = Property(Connection, Window, NetWmName, Utf8);
            if (Name.isEmpty()) {
                Name = QString::fromLatin1(
                           Property(Connection, Window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
                           .toUtf8();
            }
            if (Name != Wanted) {
                continue;
            }
            // Minimised (iconic) or unmapped: map it again.
            const QByteArray State = Property(Connection, Window, WmState, WmState);
            quint32 StateValue = 0;
            if (State.size() >= 4) {
                std::memcpy(&StateValue, State.constData(), 4);
            }
            xcb_get_window_attributes_reply_t* Attributes = xcb_get_window_attributes_reply(
                Connection, xcb_get_window_attributes(Connection, Window), nullptr);
            const bool Viewable =
                Attributes != nullptr && Attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(Attributes);
            if (StateValue == 3 || !Viewable) {
                xcb_map_window(Connection, Window);
            }
            const uint32_t Above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(Connection, Window, XCB_CONFIG_WINDOW_STACK_MODE, &Above);
            if (ActiveWindow != XCB_ATOM_NONE) {
                xcb_client_message_event_t Message{};
                Message.response_type = XCB_CLIENT_MESSAGE;
                Message.format = 32;
                Message.window = Window;
                Message.type = ActiveWindow;
                Message.data.data32[0] = 2; // asked by a tool, not by the application itself
                xcb_send_event(Connection, 0, Root,
                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                               reinterpret_cast<const char*>(&Message));
            }
            Found = true;
            break;
        }
    }
    // A round trip before the connection goes: the server has then carried out every request
    // above (a client that disconnects right after sending can lose what it sent).
    std::free(xcb_get_input_focus_reply(Connection, xcb_get_input_focus(Connection), nullptr));
    xcb_disconnect(Connection);
    return Found;
}

std::optional<quint32> ServerTime(int TimeoutMs) {
    if (std::getenv("DISPLAY") == nullptr) {
        return std::nullopt;
    }
    int ScreenNumber = 0;
    xcb_connection_t* Connection = xcb_connect(nullptr, &ScreenNumber);
    if (Connection == nullptr || xcb_connection_has_error(Connection) != 0) {
        if (Connection != nullptr) {
            xcb_disconnect(Connection);
        }
        return std::nullopt;
    }
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data;
    const xcb_window_t Window = xcb_generate_id(Connection);
    const uint32_t Mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // An input-only window that is never mapped: nobody sees it, its connection's end
    // destroys it.
    xcb_create_window(Connection, XCB_COPY_FROM_PARENT, Window, Screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &Mask);
    xcb_change_property(Connection, XCB_PROP_MODE_APPEND, Window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, 0, nullptr);
    xcb_flush(Connection);
    std::optional<quint32> Time;
    QElapsedTimer Clock;
    Clock.start();
    while (!Time && xcb_connection_has_error(Connection) == 0 && Clock.elapsed() < TimeoutMs) {
        xcb_generic_event_t* Event = xcb_poll_for_event(Connection);
        if (Event == nullptr) {
            pollfd Wait{xcb_get_file_descriptor(Connection), POLLIN, 0};
            ::poll(&Wait, 1, static_cast<int>(std::max<qint64>(1, TimeoutMs - Clock.elapsed())));
            continue;
        }
        if ((Event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
            const auto* Notify = reinterpret_cast<const xcb_property_notify_event_t*>(Event);
            if (Notify->window == Window) {
                Time = Notify->time;
            }
        }
        std::free(Event);
    }
    xcb_disconnect(Connection);
    return Time;
}

} // namespace X11Windows
